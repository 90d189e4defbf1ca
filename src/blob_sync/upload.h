#pragma once
// Uploading local files as encrypted blobs into the container's "blobs" folder, and sweeping the
// temporary files that interrupted writes leave there. Both do blocking file work on the
// caller's thread and take no locks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "agent-core/sync/error.h"
#include "agent-core/sync_crypto/keys.h"

namespace qm::blob_sync {

inline constexpr std::string_view kLogTarget = "quillmere_desktop_lib::blob_sync";

inline constexpr std::uint64_t kMaxBlobSourceBytes = 268435456;  // 256 MiB; this size is uploaded
inline constexpr int kMaxConsecutiveWriteFailures = 5;
inline constexpr std::int64_t kStaleTempSecs = 3600;

// One local file offered to the container.
struct PendingBlob {
  std::string storage_path;  // a label for log lines only
  std::filesystem::path local_path;
  std::string content_hash;  // expected BLAKE3 hex of the file
};

// Writes one encrypted blob `bytes` under the name `hash` in the open "blobs" folder `dir`:
// a new file of its own exclusive temporary name ("{hash}.tmp-{uuid v7}") renamed over the
// final name; the temporary file is removed when either step fails. Gives the system's error.
using BlobWriter = std::function<std::error_code(int dir, const std::string& hash, std::string_view bytes)>;
std::error_code write_blob_file(int dir, const std::string& hash, std::string_view bytes);

// Creates "blobs" in the container ("provision {path}" on failure, before any item), then uploads
// each item whose blob is missing, in order. Files that cannot be read, are over the cap, do not
// hash to their content hash (or name no valid hash) or do not encrypt are skipped with a
// warning. A write failure is counted; five in a row, or one the container reports as congested
// (EDEADLK), stop the call and leave the rest to a later pass. Gives the number uploaded.
// With `replace_existing` a blob already in the folder is sealed again and replaced: after a
// change of key, blobs under the old key carry the right names but cannot be opened.
sync::SyncResult<std::size_t> upload_pending_blobs(const std::filesystem::path& container,
                                                   std::vector<PendingBlob> items,
                                                   const sync_crypto::Key32& content_key,
                                                   bool replace_existing = false);
sync::SyncResult<std::size_t> upload_pending_blobs(const std::filesystem::path& container,
                                                   std::vector<PendingBlob> items,
                                                   const sync_crypto::Key32& content_key,
                                                   const BlobWriter& writer, bool replace_existing = false);

// Removes the regular files of "blobs" whose name is valid UTF-8, holds ".tmp-" and whose
// last-write time is more than an hour old. Gives how many; a folder that cannot be listed is 0.
std::size_t sweep_stale_blob_temp_files(const std::filesystem::path& container);

}  // namespace qm::blob_sync
