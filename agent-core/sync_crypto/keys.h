#pragma once
// The content key of a sync group, its passphrase key slot (Argon2id over the passphrase,
// AES-256-GCM around the key), the per-purpose key derivations (HKDF-Expand over HMAC-SHA-256)
// and the content hash (BLAKE3) that names attachment files and blobs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/sync_crypto/error.h"
#include "platform/crypto/bytes.h"

namespace qm::sync_crypto {

using Bytes = qm::crypto::Bytes;
using ByteView = qm::crypto::ByteView;
using Key32 = std::array<std::uint8_t, 32>;
using Nonce12 = std::array<std::uint8_t, 12>;
using Salt16 = std::array<std::uint8_t, 16>;

struct KdfCosts {
  std::uint32_t memory_kib = 65536;
  std::uint32_t passes = 3;
  std::uint32_t lanes = 1;
};
inline constexpr KdfCosts kDefaultCosts{65536, 3, 1};

// Costs a slot read from the container may ask for. The format only bounds them from below; a
// foreign or damaged slot could otherwise demand terabytes of memory or endless passes.
inline constexpr std::uint32_t kMaxMemoryKib = 1u << 20;  // 1 GiB
inline constexpr std::uint32_t kMaxPasses = 10;
inline constexpr std::uint32_t kMaxLanes = 16;

inline constexpr std::size_t kSlotPayloadSize = 60;  // nonce, sealed key, tag

struct KeySlot {
  Salt16 salt{};
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  Bytes payload;
  KdfCosts costs() const { return {memory_kib, passes, lanes}; }
  bool operator==(const KeySlot&) const = default;
};

struct SyncCryptoState {
  std::optional<KeySlot> slot;
  Key32 content_key{};
  bool sticky_flag = true;
  bool operator==(const SyncCryptoState&) const = default;
};

// Twelve words of the fixed list joined by single blanks (96 random bits).
std::string generate_passphrase();
// The word of a list index (0..255); the list is fixed.
std::string_view passphrase_word(std::uint8_t index);

Result<SyncCryptoState> new_passphrase_slot(std::string_view passphrase);
Result<SyncCryptoState> new_passphrase_slot_with(std::string_view passphrase, const KdfCosts& costs);
Result<KeySlot> wrap_content_key(const Key32& content_key, std::string_view passphrase,
                                 const KdfCosts& costs);
Result<Key32> unwrap_content_key(const KeySlot& slot, std::string_view passphrase);
// Checks the costs (too small, then above this device's caps) before any memory is taken.
Result<void> check_kdf_costs(const KdfCosts& costs);
Result<Key32> derive_slot_kek(std::string_view passphrase, const Salt16& salt, const KdfCosts& costs);

// HKDF-Expand (RFC 5869) with HMAC-SHA-256, the key used directly as the pseudorandom key.
Bytes hkdf_expand(ByteView prk, ByteView info, std::size_t length);

Key32 derive_snapshot_key(const Key32& content_key);
Key32 derive_blob_single_key(const Key32& content_key);
Key32 derive_blob_stream_key(const Key32& content_key);
Nonce12 derive_blob_nonce(const Key32& blob_single_key, std::string_view content_hash);
Key32 derive_stream_key(const Key32& parent_key, ByteView stream_id);

// AES-256-GCM: ciphertext followed by the 16-byte tag.
Bytes aead_seal(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView aad);
Result<Bytes> aead_open(const Key32& key, const Nonce12& nonce, ByteView sealed, ByteView aad);

// Lower-case hex BLAKE3 digest (64 characters).
std::string content_hash(ByteView data);
inline std::string content_hash(std::string_view text) { return content_hash(qm::crypto::as_bytes(text)); }
// True for exactly 64 lower-case hexadecimal characters: the only texts used to name files.
bool is_content_hash(std::string_view text);

}  // namespace qm::sync_crypto
