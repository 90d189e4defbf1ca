#pragma once
// Building a synced user skill's folder from the encrypted blobs in the sync container: every
// blob is read and checked before anything is written, the files go into a staging folder
// beside the target, and one rename puts the folder in place.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "src/db/catalog/skills.h"
#include "src/db/sqlite/init.h"
#include "src/skills/roots.h"

namespace qm::skills {

struct SkillReconcileReport {
  std::uint64_t waiting = 0;  // synced skills whose files are not on this device after the pass
  bool changed = false;       // the pass changed the skills table or a skill folder
  // A blob refused as foreign to the content key. No blob sets it: a refused blob waits like
  // any other that fails to decrypt, and key changes are the sync pass's business.
  bool locked = false;
};

// Why a blob could not be opened.
struct BlobOpenError {
  enum class Kind { Corrupt, HashMismatch, Other } kind = Kind::Other;
  std::string text;  // the error's display text
};

// Decrypts one blob file and checks its plaintext against the expected content hash. The sync
// engine implements it; tests use plain blobs.
class BlobOpener {
 public:
  virtual ~BlobOpener() = default;
  virtual std::expected<std::string, BlobOpenError> open(const std::array<std::uint8_t, 32>& content_key,
                                                         std::string_view expected_hash,
                                                         std::string_view blob) const = 0;
};

// A copy of the open sync engine's container folder and content key.
struct BlobStoreContext {
  std::filesystem::path container;
  std::array<std::uint8_t, 32> content_key{};
  std::shared_ptr<const BlobOpener> opener;
};

enum class SkillFetchOutcome { Fetched, Waiting };

class SkillFetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// 64 lower-case hex digits: the only hash that may name a blob file.
bool is_content_hash(std::string_view hash);
// A manifest path: non-empty, "/"-separated plain names, none empty or beginning with ".".
bool is_safe_manifest_path(std::string_view path);

// Throws SkillFetchError for the writing and installing failures.
SkillFetchOutcome fetch_skill_files(const SkillRoots& roots, const std::filesystem::path& target,
                                    const catalog::Skill& row, const BlobStoreContext& blobs);

void materialize_synced_skill(const std::optional<BlobStoreContext>& blobs, const db::DbPools& pools,
                              const SkillRoots& roots, const catalog::Skill& row, SkillReconcileReport& report);

}  // namespace qm::skills
