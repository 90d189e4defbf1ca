#pragma once
// The attachment collector, run once per start: tombstones the `files` rows that no live
// message links to any more once they are a day old, then removes the stored files of the
// attachments folder's "files" folder that no live row names once they are an hour old.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <stop_token>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent-core/sync/error.h"
#include "src/db/sqlite/db.h"

namespace qm::blob_sync {

inline constexpr std::string_view kAttachmentGcTarget = "quillmere_desktop_lib::attachment_gc";
inline constexpr std::int64_t kUnlinkedRowMinAgeSecs = 86400;
inline constexpr std::int64_t kStoredFileMinAgeSecs = 3600;

// Soft-deletes (with the wipe rule of `files`) the live rows created before `cutoff` (an
// RFC 3339 text in the stored form) that no live link of a live message names.
sync::SyncResult<std::size_t> tombstone_unlinked_files(db::Pool& synced, const std::string& cutoff);

// Adds the last path component of each storage path to `names` (none for a path without one or
// one that is not UTF-8).
void collect_referenced_file_names(const std::vector<std::string>& storage_paths,
                                   std::unordered_set<std::string>& names);

// Removes the regular files of `attachments_dir`/"files" whose name no live row's storage path
// ends in and whose last-write time is at least `min_age_secs` old. A folder that cannot be
// listed gives 0; the storage-path query's failure is the error.
// A stop request ends the scan where it is.
sync::SyncResult<std::size_t> remove_unreferenced_blobs(db::Pool& synced, const std::filesystem::path& attachments_dir,
                                                        std::int64_t min_age_secs, std::stop_token stop = {});

// Both passes, one after the other; reports only through the log. A stop request (the
// application's exit) skips what has not begun.
void run_attachment_gc(db::Pool& synced, const std::filesystem::path& attachments_dir, std::stop_token stop = {});

}  // namespace qm::blob_sync
