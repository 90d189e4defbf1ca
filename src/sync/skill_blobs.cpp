/*
 * Adapts the sync format's blob decryption to the opener interface of the skills, so that they can
 * read encrypted blobs without knowing the sync error types. A context pairs the engine's
 * container folder and content key with that adapter.
 */
#include "src/sync/skill_blobs.h"

#include <memory>

#include "agent-core/sync_crypto/stream.h"

namespace qm::sync {

namespace {

class SyncBlobOpener final : public skills::BlobOpener {
 public:
  std::expected<std::string, skills::BlobOpenError> open(const std::array<std::uint8_t, 32>& content_key,
                                                         std::string_view expected_hash,
                                                         std::string_view blob) const override {
    auto plain = sync_crypto::decrypt_blob_file(content_key, expected_hash, qm::crypto::as_bytes(blob));
    if (plain) return std::string(plain->begin(), plain->end());
    using Kind = skills::BlobOpenError::Kind;
    const auto& e = plain.error();
    // Corrupt and HashMismatch keep their meaning across the two enums; the remaining kinds
    // collapse to Other, where only the message tells them apart.
    const Kind kind = e.kind == sync_crypto::ErrorKind::Corrupt        ? Kind::Corrupt
                      : e.kind == sync_crypto::ErrorKind::HashMismatch ? Kind::HashMismatch
                                                                        : Kind::Other;
    return std::unexpected(skills::BlobOpenError{kind, e.message()});
  }
};

}  // namespace

skills::BlobStoreContext skill_blob_context(const BlobStoreContext& ctx) {
  // The opener has no fields and open is const, so one instance serves all contexts.
  static const auto opener = std::make_shared<const SyncBlobOpener>();
  return skills::BlobStoreContext{ctx.container_dir, ctx.content_key, opener};
}

std::optional<skills::BlobStoreContext> skill_blob_context(state::SyncEngineSlot& slot) {
  auto ctx = get_blob_store_context(slot);
  if (!ctx) return std::nullopt;
  return skill_blob_context(*ctx);
}

}  // namespace qm::sync
