#pragma once
// The fixed labels that every key derivation and every sealing of sync mixes in, one per
// purpose. They are part of the stored formats: changing any one of them makes every snapshot,
// blob and key slot already written unreadable. Never change them once data exists.
#include <string_view>

namespace qm::sync_crypto::labels {

// Associated data when sealing and opening the content key in a passphrase slot.
inline constexpr std::string_view kSlot = "quillmere-sync-slot-v1-ad";
// Start of the derivation input of a per-stream chunk key (followed by the stream id).
inline constexpr std::string_view kStreamKey = "quillmere-sync-stream-key-v1";
// Derivation input of the single-shot blob key.
inline constexpr std::string_view kBlobSingle = "quillmere-sync-blob-single-v1";
// Derivation input of the stream blob key.
inline constexpr std::string_view kBlobStream = "quillmere-sync-blob-stream-v1";
// Start of the derivation input of a single-shot blob nonce (followed by the content hash).
inline constexpr std::string_view kBlobNonce = "quillmere-sync-blob-nonce-v1";
// Derivation input of the snapshot key.
inline constexpr std::string_view kSnapshot = "quillmere-sync-snapshot-v1";
// The context of snapshot chunk streams.
inline constexpr std::string_view kSnapshotContext = "qm-snapshot";
// Start of the associated data of every chunk.
inline constexpr std::string_view kChunk = "quillmere-sync-chunk-v1";

static_assert(kSlot.size() == 25);
static_assert(kStreamKey.size() == 28);
static_assert(kBlobSingle.size() == 29);
static_assert(kBlobStream.size() == 29);
static_assert(kBlobNonce.size() == 28);
static_assert(kSnapshot.size() == 26);
static_assert(kSnapshotContext.size() == 11);
static_assert(kChunk.size() == 23);

}  // namespace qm::sync_crypto::labels
