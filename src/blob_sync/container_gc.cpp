/*
 * Deletes container blobs that neither a live file row nor a synced user skill refers to. It
 * gathers the referenced hashes first, then lists the blob folder and removes what is unmatched
 * and old enough. A failed query or listing ends the run with an error before anything is removed.
 */
#include "src/blob_sync/container_gc.h"

#include <exception>

#include "platform/log/log.h"
#include "src/blob_sync/listing.h"
#include "src/blob_sync/names.h"
#include "src/blob_sync/upload.h"
#include "src/db/catalog/skills.h"

namespace qm::blob_sync {
namespace fs = std::filesystem;

// A hash counts as referenced if either source names it, so a blob shared by an attachment and a
// skill stays until both have let it go.
HashSet referenced_blob_hashes(db::Connection& synced) {
  HashSet set;
  for (const auto& row :
       synced.query("SELECT DISTINCT content_hash FROM files WHERE deleted_at IS NULL AND content_hash IS NOT NULL"))
    set.insert(row.get<std::string>(0));
  for (const auto& [skill, hashes] : catalog::fetch_synced_user_skills(synced))
    for (const auto& h : hashes) set.insert(h);
  return set;
}

sync::SyncResult<std::size_t> gc_container_blobs(db::Pool& synced, const fs::path& container,
                                                 std::int64_t min_age_secs) {
  HashSet referenced;
  try {
    referenced = referenced_blob_hashes(*synced.acquire());
  } catch (const std::exception& e) {
    return std::unexpected(sync::SyncError::msg(e.what()));
  }
  auto listing = list_with_ages(container, kBlobsFolder);
  if (!listing)
    return std::unexpected(
        sync::SyncError::msg(listing.error().message()).context("list " + (container / kBlobsFolder).string()));

  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  for (const auto& e : listing->entries) {
    if (!e.regular || !is_utf8(e.name)) continue;
    if (referenced.contains(blob_file_key(e.name))) continue;
    const auto age = age_seconds(now, e.modified);
    // Uploads run ahead of the sync itself, so another device's new blob can be here before its
    // row reaches this database. The minimum age protects it meanwhile, and an unknown age also
    // keeps the file.
    if (!age || *age < min_age_secs) continue;
    if (std::error_code ec = remove_listed(*listing, e.name)) {
      log::warn(kLogTarget, "Blob GC could not remove {}: {}", (listing->path / e.name).string(), ec.message());
      // A file that cannot be removed is left out of the count and does not stop the scan.
      continue;
    }
    ++removed;
  }
  if (removed > 0) log::info(kLogTarget, "Blob GC removed {} orphan(s)", removed);
  return removed;
}

}  // namespace qm::blob_sync
