/*
 * Restores a conversation's attachment files from encrypted container blobs.
 * fetch_conversation_blobs copies the container path and key out of the engine slot under its
 * lock, then hands them to fetch_blobs_for_conversation, which does the slow work without that
 * lock. That function groups the live rows by content hash, gives each hash one status, and
 * decrypts what is missing into the "files" folder. The rows are pointed at the new files only
 * after all the file work, so an error return from the loop leaves them unchanged.
 */
#include "src/blob_sync/fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <optional>

#include "agent-core/sync/engine.h"
#include "agent-core/sync_crypto/stream.h"
#include "platform/fs/file_open.h"
#include "platform/log/log.h"
#include "platform/time/rfc3339.h"
#include "src/blob_sync/listing.h"
#include "src/blob_sync/names.h"
#include "src/blob_sync/upload.h"
#include "src/services/attachment_blobs.h"
#include "src/services/safe_path.h"
#include "src/services/storage.h"
#include "src/sync_slot/slot_lock.h"

namespace qm::blob_sync {
namespace fs = std::filesystem;

namespace {

// One `files` row behind a hash. `file_size` is consulted only when the container blob cannot be
// opened.
struct GroupRow {
  std::string storage_path;
  std::string mime_type;
  std::int64_t file_size = 0;
};

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// True when one of the group's storage paths names an existing regular file inside the folder
// (a link at the name does not count).
bool has_local_copy(const fs::path& attachments_dir, const std::vector<GroupRow>& rows) {
  for (const auto& r : rows) {
    auto p = services::resolve_inside(attachments_dir, r.storage_path);
    if (!p) continue;
    std::error_code ec;
    // symlink_status judges the name itself, and with `ec` given a missing file yields another
    // type instead of throwing.
    if (fs::symlink_status(*p, ec).type() == fs::file_type::regular) return true;
  }
  return false;
}

// The extension of the first usable storage path that has one, else the first MIME type's.
std::string pick_extension(const fs::path& attachments_dir, const std::vector<GroupRow>& rows) {
  for (const auto& r : rows) {
    if (!services::resolve_inside(attachments_dir, r.storage_path)) continue;
    // The extension keeps its dot and case: "files/a.PNG" gives ".PNG".
    std::string ext = fs::path(r.storage_path).extension().string();
    if (!ext.empty() && is_utf8(ext)) return ext;
  }
  // front() needs at least one row, which holds because a group is created only when a row is
  // about to be added to it.
  return std::string(services::mime_to_extension(rows.front().mime_type));
}

// The container blob, opened without following a link; only a regular file counts.
struct OpenedBlob {
  fsys::Fd fd;
  std::optional<std::uint64_t> size;
};
OpenedBlob open_blob(const fs::path& path) {
  OpenedBlob b;
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the fstat below then
  // turns the pipe away.
  b.fd = fsys::Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!b.fd) return b;
  struct stat st{};
  if (::fstat(b.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // Dropping the descriptor keeps the two fields in step: both are set, or neither is.
    b.fd = fsys::Fd();
    return b;
  }
  b.size = static_cast<std::uint64_t>(st.st_size);
  return b;
}

// Reads at most `cap` + 1 bytes, so a file that grew past the cap is seen without holding it all.
std::optional<std::string> read_capped(int fd, std::uint64_t cap) {
  std::string out;
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // An over-cap text is returned like a complete one, so the caller must compare its size with
    // the cap. The test follows each append of up to 65536 bytes.
    if (out.size() > cap) return out;
  }
}

// Writes `bytes` to a new file of its own name beside `name` in `dir` and renames it over `name`;
// the temporary file is removed when anything fails.
std::optional<std::string> write_replacing(int dir, const std::string& tmp_prefix, const std::string& name,
                                           std::string_view bytes) {
  std::string tmp;
  auto fd = fsys::create_temporary(dir, tmp_prefix, tmp);
  if (!fd) return fd.error();
  if (auto w = fsys::write_all(fd->get(), bytes); !w) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return w.error();
  }
  // A delayed write error can surface at close, so the rename runs only after a successful one.
  // release() gives up ownership first, or the descriptor would be closed twice.
  if (::close(fd->release()) != 0 || ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    // Saved before unlinkat, which may overwrite errno.
    const int err = errno;
    ::unlinkat(dir, tmp.c_str(), 0);
    return errno_text(err);
  }
  return std::nullopt;
}

// The "files" folder of the attachments folder, created when missing; the folders below the
// attachments folder are entered without following a link.
std::expected<fsys::Fd, std::string> open_files_folder(const fs::path& attachments_dir) {
  std::error_code ec;
  fs::create_directories(attachments_dir, ec);
  if (ec) return std::unexpected(ec.message());
  auto top = fsys::open_folder(attachments_dir);
  if (!top) return std::unexpected(top.error());
  return fsys::make_folders_at(top->get(), "files");
}

}  // namespace

sync::SyncResult<std::vector<BlobFetchResult>> fetch_blobs_for_conversation(
    db::Pool& synced, const fs::path& container, const sync_crypto::Key32& content_key,
    const fs::path& attachments_dir, const std::string& conversation_id) {
  std::map<std::string, std::vector<GroupRow>> groups;
  // The map iterates in hash order, so this list keeps the order of first appearance. Rows with
  // hashes B, A, B give the order B, A, with two rows in B's group.
  std::vector<std::string> order;
  try {
    // Newest messages come first, so the call's limits are spent on the most recent attachments.
    for (const auto& row : synced.query(
             "SELECT f.content_hash, f.storage_path, f.mime_type, f.file_size FROM message_attachments ma "
             "JOIN messages m ON m.id = ma.message_id JOIN files f ON f.id = ma.attachment_id "
             "WHERE m.conversation_id = ?1 AND ma.deleted_at IS NULL AND m.deleted_at IS NULL "
             "AND f.deleted_at IS NULL AND f.content_hash IS NOT NULL AND f.content_hash != '' "
             "ORDER BY m.created_at DESC, ma.display_order ASC, f.created_at ASC",
             conversation_id)) {
      auto hash = row.get<std::string>(0);
      auto [it, inserted] = groups.try_emplace(hash);
      if (inserted) order.push_back(hash);
      it->second.push_back(GroupRow{row.get<std::string>(1), row.get<std::string>(2), row.get<std::int64_t>(3)});
    }
  } catch (const std::exception& e) {
    return std::unexpected(sync::SyncError::msg(e.what()));
  }

  std::vector<BlobFetchResult> results;
  results.reserve(order.size());
  std::vector<std::pair<std::string, std::string>> updates;  // hash, storage path
  // Both limits shrink only after a successful fetch; "cached", "gone" and "skipped" items cost
  // nothing.
  std::size_t remaining = MAX_FETCH_BLOBS_PER_CALL;
  std::uint64_t budget = MAX_FETCH_BYTES_PER_CALL;
  // Opened at the first blob that has to be written, so a call that writes nothing creates no
  // folder.
  fsys::Fd files_dir;

  for (const auto& hash : order) {
    const auto& rows = groups[hash];
    auto record = [&](const char* status) { results.push_back({hash, status}); };
    if (has_local_copy(attachments_dir, rows)) {
      record("cached");
      continue;
    }
    // A synced row's hash names a file only when it is a content hash.
    if (!sync_crypto::is_content_hash(hash)) {
      record("gone");
      continue;
    }
    OpenedBlob blob = open_blob(container / kBlobsFolder / hash);
    std::uint64_t size = 0;
    if (blob.size) {
      size = *blob.size;
    } else {
      // Without an openable blob the largest recorded size stands in: rows of 300 and 500 bytes
      // give 500. Starting at 0 keeps a negative size from turning into a huge unsigned one.
      std::int64_t largest = 0;
      for (const auto& r : rows) largest = std::max(largest, r.file_size);
      size = static_cast<std::uint64_t>(largest);
    }
    // This comes before the "gone" test, so a missing blob can also be "skipped". The loop goes
    // on, because a smaller blob may still fit: after 30000000 bytes, 22428800 remain, so one of
    // 25000000 is skipped and a later one of 5000000 is fetched.
    if (remaining == 0 || size > budget) {
      record("skipped");
      continue;
    }
    if (!blob.fd) {
      record("gone");
      continue;
    }
    auto bytes = read_capped(blob.fd.get(), MAX_BLOB_FILE_BYTES);
    if (!bytes) {
      record("gone");
      continue;
    }
    // The size at opening already fitted the smaller byte budget, so this catches a file that grew
    // afterwards.
    if (bytes->size() > MAX_BLOB_FILE_BYTES) {
      log::warn(kLogTarget, "Blob {} exceeds the {} byte cap", hash, MAX_BLOB_FILE_BYTES);
      record("gone");
      continue;
    }
    auto plain = sync_crypto::decrypt_blob_file(content_key, hash, qm::crypto::as_bytes(*bytes));
    if (!plain) {
      // The error kind changes only the log text; either way the blob is "gone" and the loop
      // continues.
      if (plain.error().kind == sync_crypto::ErrorKind::Corrupt)
        log::warn(kLogTarget, "Blob {} is undecodable under the current key", hash);
      else
        log::warn(kLogTarget, "Blob {} failed to decrypt; not materializing: {}", hash, plain.error().message());
      record("gone");
      continue;
    }

    const std::string rel = services::blob_relative_path(hash, pick_extension(attachments_dir, rows));
    const fs::path target = attachments_dir / rel;
    if (!files_dir) {
      auto dir = open_files_folder(attachments_dir);
      if (!dir)
        return std::unexpected(
            sync::SyncError::msg(dir.error()).context("provision " + target.parent_path().string()));
      files_dir = std::move(*dir);
    }
    // Only the file name is used, relative to the open "files" folder, so `rel` is right only
    // while blob_relative_path puts the file directly in that folder.
    const std::string name = target.filename().string();
    const std::string_view data(reinterpret_cast<const char*>(plain->data()), plain->size());
    // Unlike a bad blob, a failed local write ends the whole call.
    if (auto err = write_replacing(files_dir.get(), hash + ".tmp-fetching.", name, data))
      return std::unexpected(sync::SyncError::msg(*err).context("materialize blob " + hash));

    // Queued only after the rename, so no row is pointed at a file that was not written.
    updates.emplace_back(hash, rel);
    record("fetched");
    --remaining;
    // Charged with the container file's size, not the decrypted one. The test above ensured `size`
    // <= `budget`, so the unsigned subtraction cannot wrap.
    budget -= size;
  }

  try {
    // Each update reaches every live row of the hash, also those of other conversations. Rows that
    // already hold the path are left alone and keep their `updated_at`.
    for (const auto& [hash, rel] : updates)
      synced.execute(
          "UPDATE files SET storage_path = ?1, updated_at = ?2 WHERE content_hash = ?3 AND deleted_at IS NULL "
          "AND storage_path != ?4",
          rel, qm::now_rfc3339(), hash, rel);
  } catch (const std::exception& e) {
    return std::unexpected(sync::SyncError::msg(e.what()));
  }
  return results;
}

std::expected<std::vector<BlobFetchResult>, std::string> fetch_conversation_blobs(
    state::SyncEngineSlot& slot, db::Pool& synced, const std::string& conversation_id) {
  fs::path container;
  sync_crypto::Key32 key{};
  {
    sync::SlotLock lock(slot);
    if (lock.poisoned()) return std::unexpected(std::string(sync::kPoisonedText));
    if (!lock.engine()) return std::vector<BlobFetchResult>{};
    container = lock.engine()->container_dir();
    // `cs` refers into the engine, so the key has to be copied before the lock's scope ends.
    const auto& cs = lock.engine()->crypto_state();
    if (!cs) return std::vector<BlobFetchResult>{};
    key = cs->content_key;
  }
  auto attachments = services::get_attachments_dir();
  if (!attachments) return std::unexpected(attachments.error());
  auto r = fetch_blobs_for_conversation(synced, container, key, *attachments, conversation_id);
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

}  // namespace qm::blob_sync
