/*
 * Prepares the blobs that a sync pass needs in the container. It copies the container path and key
 * out of the engine slot, turns attachment rows and skill manifests into lists of pending blobs,
 * and hands each list to the shared upload routine. Paths from the database are checked before
 * they become local paths. A process-wide flag carries the request to seal everything again from
 * one pass to a later one.
 */
#include "src/blob_sync/before_sync.h"

#include <algorithm>
#include <exception>

#include "agent-core/sync/engine.h"
#include "agent-core/sync_crypto/formats.h"
#include "platform/log/log.h"
#include "src/db/catalog/skills.h"
#include "src/services/safe_path.h"
#include "src/services/storage.h"
#include "src/skills/skill_md.h"
#include "src/sync_slot/artifact.h"
#include "src/sync_slot/slot_lock.h"

namespace qm::blob_sync {
namespace fs = std::filesystem;

namespace {

// A database or decoding failure of a query, as the step's error.
sync::SyncError query_error(const std::exception& e) { return sync::SyncError::msg(e.what()); }

}  // namespace

// The lock ends with this function, so sweeping and uploading work on the copies without holding
// the slot. A container without a content key means that the open engine has no key state; the
// caller can then still sweep but not upload.
BlobStoreView read_blob_store_view(state::SyncEngineSlot& slot) {
  BlobStoreView view;
  sync::SlotLock lock(slot);
  if (lock.poisoned()) {
    view.poisoned = true;
    return view;
  }
  if (!lock.engine()) return view;
  view.container = lock.engine()->container_dir();
  if (const auto& cs = lock.engine()->crypto_state()) {
    view.content_key = cs->content_key;
    view.key_slot = cs->slot;
  }
  return view;
}

bool artifact_sealed_for_another_key(const fs::path& container, const std::optional<sync_crypto::KeySlot>& ours) {
  return ours && sync::artifact_sealed_for_other_slot(container, *ours);
}

// Each item pairs the path as stored in the row with the resolved local path and the recorded
// hash. Rows with the same hash are not merged here.
std::vector<PendingBlob> attachment_candidates(db::Connection& synced, const fs::path& attachments_dir) {
  std::vector<PendingBlob> out;
  for (const auto& row : synced.query("SELECT storage_path, content_hash FROM files WHERE deleted_at IS NULL "
                                      "AND content_hash IS NOT NULL AND storage_path IS NOT NULL")) {
    auto storage_path = row.get<std::string>(0);
    auto content_hash = row.get<std::string>(1);
    // Synced rows are outside input: only a stored file inside the attachments folder is read.
    auto local = services::resolve_inside(attachments_dir, storage_path);
    if (!local) continue;
    out.push_back(PendingBlob{std::move(storage_path), std::move(*local), std::move(content_hash)});
  }
  return out;
}

// Walks the path one separator at a time. "docs//a/./b.md" yields "docs", "", "a", "." and "b.md";
// the empty part and the later "." are skipped, and the path is accepted. "./a" is refused because
// its "." comes first.
bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  bool first = true;
  bool any = false;
  std::size_t pos = 0;
  // The bound includes path.size() so that a trailing separator yields one last empty part. For
  // "a/" pos goes 0, 2, 3 and the loop ends.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (first) return false;
      continue;
    }
    first = false;
    if (!services::is_plain_component(part)) return false;
    any = true;
  }
  return any;
}

// Works from the manifest, which ties each hash to a file path; the separate hash list of the
// fetch is not needed here.
std::vector<PendingBlob> skill_candidates(db::Connection& synced, const fs::path& user_skills_dir) {
  std::vector<PendingBlob> out;
  for (const auto& [skill, hashes] : catalog::fetch_synced_user_skills(synced)) {
    if (!skills::is_valid_skill_dir_name(skill.path)) continue;
    const fs::path folder = user_skills_dir / skill.path;
    for (const auto& file : skill.files_manifest) {
      // The check has to come before the join below: joining an absolute path with operator/ would
      // discard the skill's folder, and ".." would climb out of it.
      if (!is_plain_relative_path(file.path)) continue;
      out.push_back(PendingBlob{skill.path + "/" + file.path, folder / file.path, file.hash});
    }
  }
  return out;
}

sync::SyncResult<std::size_t> upload_attachment_blobs(db::Pool& synced, const fs::path& container,
                                                      const fs::path& attachments_dir,
                                                      const sync_crypto::Key32& content_key,
                                                      bool replace_existing) {
  std::vector<PendingBlob> items;
  try {
    // The list is complete before the upload starts, and what acquire() returns is a temporary
    // that ends with this statement, so it is not held during the file work.
    items = attachment_candidates(*synced.acquire(), attachments_dir);
  } catch (const std::exception& e) {
    return std::unexpected(query_error(e));
  }
  return upload_pending_blobs(container, std::move(items), content_key, replace_existing);
}

sync::SyncResult<std::size_t> upload_skill_blobs(db::Pool& synced, const fs::path& container,
                                                 const skills::SkillRoots& roots,
                                                 const sync_crypto::Key32& content_key,
                                                 bool replace_existing) {
  std::vector<PendingBlob> items;
  try {
    items = skill_candidates(*synced.acquire(), roots.user);
  } catch (const std::exception& e) {
    return std::unexpected(query_error(e));
  }
  return upload_pending_blobs(container, std::move(items), content_key, replace_existing);
}

// The function-local static gives all callers the same flag and is initialised once, even when
// threads race to the first call.
std::atomic<bool>& reseal_blobs_requested() {
  static std::atomic<bool> requested{false};
  return requested;
}

void upload_blobs_before_sync(AppHandle& app, state::SyncEngineSlot& slot, db::Pool& synced) {
  (void)app;  // the folders come from the process's own resolvers
  const BlobStoreView view = read_blob_store_view(slot);
  if (view.poisoned) {
    log::warn(kSyncLogTarget, "sync engine poisoned; skipping blob upload");
    return;
  }
  std::optional<fs::path> attachments;
  // Without an attachments folder only the attachment upload is left out; the sweep and the skill
  // upload still take place.
  if (auto dir = services::get_attachments_dir()) attachments = std::move(*dir);

  // Sweeping needs no key, so it comes before the key check and also happens for an engine without
  // a key state.
  if (view.container) {
    if (std::size_t swept = sweep_stale_blob_temp_files(*view.container); swept > 0)
      log::info(kSyncLogTarget, "Swept {} stale blob temp file(s) from the container", swept);
  }
  if (!view.container || !view.content_key) return;
  // Another group's artifact means the key held here is no longer the container's key (the
  // engine cycle that follows locks this device, and says so). Blobs sealed under it now would
  // stay in the container under their hashes, and the same files would never be uploaded again
  // under the key the group reads them with.
  if (artifact_sealed_for_another_key(*view.container, view.key_slot)) {
    log::info(kLogTarget, "Blob upload skipped: the cloud artifact is sealed for another sync key");
    return;
  }

  // The flag is taken before the work rather than cleared after it, so a request raised during the
  // uploads survives for the next pass.
  const bool reseal = reseal_blobs_requested().exchange(false);
  bool resealed = true;
  if (attachments) {
    if (auto r = upload_attachment_blobs(synced, *view.container, *attachments, *view.content_key, reseal); !r) {
      log::warn(kSyncLogTarget, "Blob upload before sync failed: {}", r.error().full());
      // The skill upload still runs after this failure; the result is only remembered for the
      // flag.
      resealed = false;
    }
  }
  auto roots = skills::resolve_skill_roots();
  if (!roots) {
    log::warn(kSyncLogTarget, "Skill roots unavailable: {}", roots.error());
    if (reseal) reseal_blobs_requested().store(true);
    return;
  }
  if (auto r = upload_skill_blobs(synced, *view.container, *roots, *view.content_key, reseal); !r) {
    log::warn(kSyncLogTarget, "Skill blob upload before sync failed: {}", r.error().full());
    resealed = false;
  }
  // One flag stands for both uploads: if the attachments succeed and the skills fail, the next
  // pass seals both sets again.
  if (reseal && !resealed) reseal_blobs_requested().store(true);
}

}  // namespace qm::blob_sync
