/*
 * Cleans up attachments in two passes, first database rows and then files on disk. The file pass
 * reads the rows that are still live after the row pass, so a file whose row was just tombstoned
 * can go in the same run if it is old enough. Both passes spare recent items, and a failure in the
 * first does not stop the second.
 */
#include "src/blob_sync/attachment_gc.h"

#include <chrono>
#include <exception>

#include "platform/log/log.h"
#include "platform/time/rfc3339.h"
#include "src/blob_sync/listing.h"
#include "src/db/sqlite/soft_delete.h"

namespace qm::blob_sync {
namespace fs = std::filesystem;

namespace {

// A live link of a live message keeps the row; a link of a deleted message does not.
constexpr std::string_view kUnlinkedCondition =
    "deleted_at IS NULL AND created_at < ?2 AND NOT EXISTS (\n"
    "SELECT 1 FROM message_attachments ma\n"
    "JOIN messages m ON m.id = ma.message_id\n"
    "WHERE ma.attachment_id = files.id\n"
    "AND ma.deleted_at IS NULL AND m.deleted_at IS NULL)";

}  // namespace

// The cutoff is bound as ?2, the parameter the condition compares with created_at. That comparison
// is between texts, which is why the cutoff must have the stored form.
sync::SyncResult<std::size_t> tombstone_unlinked_files(db::Pool& synced, const std::string& cutoff) {
  try {
    const std::string sql = db::build_soft_delete_sql("files", kUnlinkedCondition);
    return static_cast<std::size_t>(synced.execute(sql, qm::now_rfc3339(), cutoff));
  } catch (const std::exception& e) {
    return std::unexpected(sync::SyncError::msg(e.what()));
  }
}

// For example "a/b/x.png" adds "x.png". Paths that differ only in their folders share one entry,
// which errs towards keeping the file.
void collect_referenced_file_names(const std::vector<std::string>& storage_paths,
                                   std::unordered_set<std::string>& names) {
  for (const auto& p : storage_paths) {
    std::string name = fs::path(p).filename().string();
    if (name.empty() || name == "." || name == ".." || !is_utf8(name)) continue;
    names.insert(std::move(name));
  }
}

sync::SyncResult<std::size_t> remove_unreferenced_blobs(db::Pool& synced, const fs::path& attachments_dir,
                                                        std::int64_t min_age_secs, std::stop_token stop) {
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> paths;
  try {
    for (const auto& row : synced.query("SELECT storage_path FROM files WHERE deleted_at IS NULL AND storage_path != ''"))
      paths.push_back(row.get<std::string>(0));
  } catch (const std::exception& e) {
    // Returning here matters: going on with an empty list would make every stored file look
    // unreferenced.
    return std::unexpected(sync::SyncError::msg(e.what()));
  }
  std::unordered_set<std::string> referenced;
  collect_referenced_file_names(paths, referenced);

  auto listing = list_with_ages(attachments_dir, "files");
  if (!listing) return std::size_t{0};
  std::size_t removed = 0;
  for (const auto& e : listing->entries) {
    if (stop.stop_requested()) break;
    // Names that are not UTF-8 never enter the referenced set, so such a file cannot be shown to
    // be unused and stays.
    if (!e.regular || !is_utf8(e.name) || referenced.contains(e.name)) continue;
    const auto age = age_seconds(now, e.modified);
    // An unknown age counts as too young. With a minimum of 3600, a file aged 3599 s stays and one
    // aged 3600 s goes.
    if (!age || *age < min_age_secs) continue;
    if (std::error_code ec = remove_listed(*listing, e.name)) {
      log::warn(kAttachmentGcTarget, "🧹 [attachment_gc] Could not remove {}: {}", (listing->path / e.name).string(),
                ec.message());
      continue;
    }
    ++removed;
  }
  return removed;
}

// The cutoff lies 86400 s back and the comparison is strict, so a row created 23 hours ago stays
// and one created 25 hours ago is eligible.
void run_attachment_gc(db::Pool& synced, const fs::path& attachments_dir, std::stop_token stop) {
  if (stop.stop_requested()) return;
  const std::string cutoff =
      qm::format_rfc3339(std::chrono::system_clock::now() - std::chrono::seconds(kUnlinkedRowMinAgeSecs));
  if (auto r = tombstone_unlinked_files(synced, cutoff); !r)
    log::warn(kAttachmentGcTarget, "🧹 [attachment_gc] Unlinked file pass failed: {}", r.error().full());
  else if (*r > 0)
    log::info(kAttachmentGcTarget, "🧹 [attachment_gc] Tombstoned {} unlinked file row(s)", *r);

  if (stop.stop_requested()) return;
  if (auto r = remove_unreferenced_blobs(synced, attachments_dir, kStoredFileMinAgeSecs, stop); !r)
    log::warn(kAttachmentGcTarget, "🧹 [attachment_gc] Blob pass failed: {}", r.error().full());
  else if (*r > 0)
    log::info(kAttachmentGcTarget, "🧹 [attachment_gc] Removed {} unreferenced blob(s)", *r);
}

}  // namespace qm::blob_sync
