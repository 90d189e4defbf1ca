/*
 * Installs a synced skill's files from encrypted blobs into the user's skill folder.
 * materialize_synced_skill screens the row, fetch_skill_files decrypts every blob in memory and
 * builds a staging folder, and a rename puts that in place before the local state is recorded.
 * Content that is not available yet yields Waiting, while file system failures throw
 * SkillFetchError.
 */
#include "src/skills/materialize.h"

#include <fstream>
#include <vector>

#include "platform/ids/uuid.h"
#include "platform/log/log.h"
#include "platform/text/debug_quote.h"
#include "src/db/sqlite/db.h"
#include "src/skills/skill_md.h"

namespace qm::skills {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMaterializeTarget = "quillmere_desktop_lib::skills::reconcile";

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return out;
}

// `contents` runs parallel to the manifest: contents[i] holds the bytes of files_manifest[i], so
// it needs at least as many entries.
void write_staging(const fs::path& staging, const catalog::Skill& row, const std::vector<std::string>& contents) {
  std::error_code ec;
  fs::create_directory(staging, ec);
  if (ec) throw SkillFetchError("create " + staging.string() + ": " + ec.message());
  for (std::size_t i = 0; i < row.files_manifest.size(); ++i) {
    const std::string& rel = row.files_manifest[i].path;
    // Tested before the join, since an absolute `rel` would replace `staging` altogether.
    if (!is_safe_manifest_path(rel))
      throw SkillFetchError("unsafe skill file path: " + text::debug_quote(rel, text::NulEscape::BackslashZero, text::UnicodeEscape::NonPrintable));
    const fs::path file = staging / rel;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw SkillFetchError("create " + file.parent_path().string() + ": " + ec.message());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents[i].data(), static_cast<std::streamsize>(contents[i].size()));
    // Closing flushes the buffer, so the test below catches a failed open, write or flush alike.
    out.close();
    if (!out) throw SkillFetchError("write " + file.string() + ": failed");
  }
}

}  // namespace

bool is_content_hash(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// For "a/b.md" it tests "a", drops two characters, then tests "b.md" and finds no further slash.
// Each part must pass is_valid_skill_dir_name, file names included.
bool is_safe_manifest_path(std::string_view path) {
  if (path.empty()) return false;
  while (true) {
    auto slash = path.find('/');
    if (!is_valid_skill_dir_name(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

SkillFetchOutcome fetch_skill_files(const SkillRoots& roots, const fs::path& target, const catalog::Skill& row,
                                    const BlobStoreContext& blobs) {
  // Everything is decrypted before the disk is changed, so each Waiting return leaves an installed
  // skill as it was.
  std::vector<std::string> contents;
  contents.reserve(row.files_manifest.size());
  for (const auto& entry : row.files_manifest) {
    // A hash is used as a file name only in its own form; anything else is a blob that is
    // not there.
    if (!is_content_hash(entry.hash)) return SkillFetchOutcome::Waiting;
    auto blob = read_file(blobs.container / "blobs" / entry.hash);
    if (!blob) return SkillFetchOutcome::Waiting;
    if (!blobs.opener) return SkillFetchOutcome::Waiting;
    auto plain = blobs.opener->open(blobs.content_key, entry.hash, *blob);
    if (!plain) {
      qm::log::warn(kMaterializeTarget, "Skill blob {} failed to decrypt: {}", entry.hash, plain.error().text);
      return SkillFetchOutcome::Waiting;
    }
    contents.push_back(std::move(*plain));
  }

  const fs::path parent = target.parent_path();
  if (parent.empty()) throw SkillFetchError("skill dir has no parent");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw SkillFetchError("create " + parent.string() + ": " + ec.message());
  // Staging sits beside the target so that the rename stays within one parent folder and the skill
  // appears there complete.
  const fs::path staging = parent / (".incoming-" + qm::uuid_v7());
  try {
    write_staging(staging, row, contents);
  } catch (...) {
    // Errors go to `ec`, so a failed cleanup does not replace the exception being rethrown.
    fs::remove_all(staging, ec);
    throw;
  }
  // The status of the name itself is taken, so even a dangling link counts as present. The old
  // skill must move away first because a rename cannot replace a folder that has content.
  if (fs::exists(fs::symlink_status(target, ec))) {
    auto moved = move_skill_to_trash(roots, target);
    if (!moved) throw SkillFetchError(moved.error());
  }
  fs::rename(staging, target, ec);
  if (ec) throw SkillFetchError("install skill into " + target.string() + ": " + ec.message());
  return SkillFetchOutcome::Fetched;
}

void materialize_synced_skill(const std::optional<BlobStoreContext>& blobs, const db::DbPools& pools,
                              const SkillRoots& roots, const catalog::Skill& row, SkillReconcileReport& report) {
  if (!blobs || !row.content_hash || row.files_manifest.empty()) {
    ++report.waiting;
    return;
  }
  // An unusable path is logged but not counted as waiting.
  if (!is_valid_skill_dir_name(row.path)) {
    qm::log::warn(kMaterializeTarget, "⚠️ [skills] '{}' has an unusable path {}", row.name,
                  text::debug_quote(row.path, text::NulEscape::BackslashZero, text::UnicodeEscape::NonPrintable));
    return;
  }
  const std::string hash = *row.content_hash;
  if (fetch_skill_files(roots, roots.user / row.path, row, *blobs) == SkillFetchOutcome::Waiting) {
    ++report.waiting;
    return;
  }
  qm::log::info(kMaterializeTarget, "[skills] Fetched '{}' from sync", row.name);
  // Reached only once the files are in place: a waiting fetch has returned above, and a
  // SkillFetchError passes to the caller with no state written.
  catalog::upsert_skill_local_state(*pools.local->acquire(), row.id, hash);
  report.changed = true;
}

}  // namespace qm::skills
