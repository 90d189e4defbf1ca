#pragma once
// Chunk streams (independently sealed 64 KiB chunks bound to their stream, position and
// finality), the snapshot payload, the blob file format, and the zstd framing of snapshots.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent-core/sync_crypto/keys.h"

namespace qm::sync_crypto {

inline constexpr std::size_t kChunkSize = 65536;
inline constexpr std::size_t kMaxSealedChunk = kChunkSize + 16;
inline constexpr std::size_t kSingleShotBlobMax = 4u * 1024 * 1024;
inline constexpr std::uint32_t kKeyVersion = 1;
inline constexpr std::string_view kBlobMagic = "QMBLOBEC";
inline constexpr int kZstdLevel = 3;

Bytes chunk_associated_data(ByteView context, std::uint32_t key_version, std::uint32_t counter,
                            bool final_chunk);

Result<Bytes> encrypt_chunk_stream(const Key32& parent_key, ByteView stream_id, ByteView context,
                                   std::uint32_t key_version, ByteView plaintext);
Result<Bytes> decrypt_chunk_stream(const Key32& parent_key, ByteView stream_id, ByteView context,
                                   std::uint32_t key_version, ByteView stream);

Result<Bytes> encrypt_snapshot_payload(const Key32& content_key, const Salt16& stream_id, ByteView plaintext);
Result<Bytes> decrypt_snapshot_payload(const Key32& content_key, const Salt16& stream_id, ByteView payload);

Result<Bytes> encrypt_blob_file(const Key32& content_key, std::string_view hash, ByteView plaintext);
Result<Bytes> decrypt_blob_file(const Key32& content_key, std::string_view expected_hash, ByteView blob);

// "[7b, 22, 69, 64]": the first four bytes (fewer when the data is shorter).
std::string first_bytes_list(ByteView data);

// zstd at level 3, one frame. Failures are texts from the library (or "incomplete frame" when
// the input ends inside a frame).
std::expected<Bytes, std::string> zstd_compress(ByteView plain, int level = kZstdLevel);
std::expected<Bytes, std::string> zstd_decompress(ByteView frame);
// Compresses a file into memory, reading it in pieces (the plain file is never held whole).
std::expected<Bytes, std::string> zstd_compress_file_to_memory(const std::filesystem::path& in,
                                                                int level = kZstdLevel);
// Streams between files (never holding a whole file): compress `in` into `out`, decompress a
// buffer or a file into `out`. `out` is created or truncated.
std::expected<void, std::string> zstd_compress_file(const std::filesystem::path& in,
                                                    const std::filesystem::path& out, int level = kZstdLevel);
std::expected<void, std::string> zstd_decompress_to_file(ByteView frame, const std::filesystem::path& out);
std::expected<void, std::string> zstd_decompress_file(const std::filesystem::path& in,
                                                      const std::filesystem::path& out);

}  // namespace qm::sync_crypto
