#pragma once
// The artifact header in front of a published snapshot ("QMSNPENC") and the serialisation of a
// device's key state ("QMCRYPTOST"), with the moves of the key slot between them. All integers
// are little-endian.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/sync_crypto/keys.h"

namespace qm::sync_crypto {

inline constexpr std::string_view kArtifactMagic = "QMSNPENC";
inline constexpr std::string_view kStateMagic = "QMCRYPTOST";
inline constexpr std::uint8_t kStateVersion = 2;
inline constexpr std::size_t kMaxSyncVersionLen = 512;
inline constexpr std::size_t kMaxSlots = 64;
inline constexpr std::size_t kMaxSlotPayload = 4096;
inline constexpr std::size_t kMaxHeaderProbe = 262144;

// Reads that either give the next bytes and advance, or fail with Truncated and stay put.
class ByteCursor {
 public:
  explicit ByteCursor(ByteView data) : data_(data) {}
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  Result<std::uint8_t> read_u8();
  Result<std::uint16_t> read_u16_le();
  Result<std::uint32_t> read_u32_le();
  Result<std::uint64_t> read_u64_le();
  Result<ByteView> read_bytes(std::size_t n);
  template <std::size_t N>
  Result<std::array<std::uint8_t, N>> read_array() {
    auto b = read_bytes(N);
    if (!b) return std::unexpected(b.error());
    std::array<std::uint8_t, N> a{};
    std::copy(b->begin(), b->end(), a.begin());
    return a;
  }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

struct ArtifactHeader {
  std::string sync_version;
  std::vector<KeySlot> slots;
  std::uint64_t schema_version = 0;
  Salt16 stream_id{};
  std::uint32_t key_version = 1;
  bool sticky_flag = false;
  bool operator==(const ArtifactHeader&) const = default;
};

struct ParsedHeader {
  ArtifactHeader header;
  std::size_t length = 0;  // where the snapshot stream begins
};

Result<ParsedHeader> parse_artifact_header(ByteView data);
Result<ArtifactHeader> read_artifact_header(const std::filesystem::path& path);
Bytes encode_artifact_header(const ArtifactHeader& h);
Bytes encode_artifact(const ArtifactHeader& h, ByteView payload);
Result<ArtifactHeader> build_publish_header(const SyncCryptoState& state, std::string_view sync_version,
                                            std::uint64_t schema_version);
Result<SyncCryptoState> unwrap_artifact_slot(const ArtifactHeader& h, std::string_view passphrase,
                                             bool sticky_flag);
bool adopt_state_key_slot(SyncCryptoState& state, const ArtifactHeader& h);

Result<SyncCryptoState> parse_crypto_state(ByteView data);
Bytes encode_crypto_state(const SyncCryptoState& state);

// The key-state file: the serialisation in standard base64, sealed by the device's master-key
// sealer (the application hands in its own). Opening accepts only sealed text whose inner
// base64 is canonical; a file that holds the serialisation in the clear is refused
// (`is_cleartext_key_state` tells the caller to treat it as no key state at all).
using Sealer = std::function<std::expected<std::string, std::string>(const std::string&)>;
std::expected<std::string, std::string> seal_key_state_file(const SyncCryptoState& state, const Sealer& seal);
bool is_cleartext_key_state(std::string_view file_text);
Result<SyncCryptoState> open_key_state_file(std::string_view file_text, const Sealer& open);

}  // namespace qm::sync_crypto
