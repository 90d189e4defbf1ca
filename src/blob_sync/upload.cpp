/*
 * Encrypts local files into the container's "blobs" folder and clears out old temporary files
 * there. Each item passes a chain of checks (valid hash, not yet present, readable, within the
 * cap, matching digest) before it is sealed and given to the writer. The default writer,
 * write_blob_file, fills a temporary name and renames it, so the final name never shows a
 * half-written blob. sweep_stale_blob_temp_files recognises leftovers by the marker in that
 * temporary name.
 */
#include "src/blob_sync/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "agent-core/sync_crypto/stream.h"
#include "platform/fs/file_open.h"
#include "platform/fs/os_error.h"
#include "platform/ids/uuid.h"
#include "platform/log/log.h"
#include "src/blob_sync/listing.h"
#include "src/blob_sync/names.h"

namespace qm::blob_sync {
namespace fs = std::filesystem;

namespace {

std::error_code write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The local file whole, or the reason it cannot be read. The last component is not followed
// when it is a link, and only a regular file is read (a pipe cannot hold the pass).
std::expected<fsys::Fd, std::string> open_source(const fs::path& path, std::uint64_t& size) {
  fsys::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(std::error_code(errno, std::system_category()).message());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error().message());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Whether "blobs" already holds the item (its metadata can be read; a link counts as present
// and is never followed).
bool present(int dir, const std::string& hash) {
  struct stat st{};
  return ::fstatat(dir, hash.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::error_code write_blob_file(int dir, const std::string& hash, std::string_view bytes) {
  // The uuid keeps two writers of one hash apart, and the marker lets the sweep and blob_file_key
  // recognise the file.
  const std::string tmp = hash + std::string(kTmpMarker) + qm::uuid_v7();
  fsys::Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return last_os_error();
  std::error_code ec = write_whole(fd.get(), bytes);
  // Each step runs only if the ones before it succeeded, so `ec` holds the first error, and it is
  // stored before unlinkat can change errno.
  if (!ec && ::close(fd.release()) != 0) ec = last_os_error();
  if (!ec && ::renameat(dir, tmp.c_str(), dir, hash.c_str()) != 0) ec = last_os_error();
  if (ec) ::unlinkat(dir, tmp.c_str(), 0);
  return ec;
}

sync::SyncResult<std::size_t> upload_pending_blobs(const fs::path& container, std::vector<PendingBlob> items,
                                                   const sync_crypto::Key32& content_key, bool replace_existing) {
  return upload_pending_blobs(container, std::move(items), content_key, write_blob_file, replace_existing);
}

sync::SyncResult<std::size_t> upload_pending_blobs(const fs::path& container, std::vector<PendingBlob> items,
                                                   const sync_crypto::Key32& content_key,
                                                   const BlobWriter& writer, bool replace_existing) {
  const fs::path blobs = container / kBlobsFolder;
  std::error_code ec;
  fs::create_directories(blobs, ec);
  fsys::Fd dir;
  if (!ec) {
    fsys::Fd top(::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The container itself may be reached through a link, but "blobs" may not be one.
    if (top) dir = fsys::Fd(::openat(top.get(), std::string(kBlobsFolder).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) ec = last_os_error();
  }
  if (ec) return std::unexpected(sync::SyncError::msg(ec.message()).context("provision " + blobs.string()));

  std::size_t uploaded = 0;
  // Counts writer failures in a row. Skipped items neither raise nor reset it: two failures, an
  // unreadable source and another failure make 3, and a success sets it back to 0.
  int failures = 0;
  for (const auto& item : items) {
    // Only a valid hash names a file; any other text cannot be this file's digest either.
    if (!sync_crypto::is_content_hash(item.content_hash)) {
      log::warn(kLogTarget, "Blob source {} does not match its content hash; skipped", item.storage_path);
      continue;
    }
    // Tested before the source is opened, so an item already in the container costs one metadata
    // lookup and no reading or hashing.
    if (!replace_existing && present(dir.get(), item.content_hash)) continue;
    std::uint64_t size = 0;
    auto fd = open_source(item.local_path, size);
    if (!fd) {
      log::warn(kLogTarget, "Blob source {} unreadable, skipped: {}", item.storage_path, fd.error());
      continue;
    }
    // Turns away a large file before any of it is read; the size is tested again after reading
    // because the file may have grown.
    if (size > kMaxBlobSourceBytes) {
      log::warn(kLogTarget, "Blob source {} is {} bytes, above the {} byte cap; skipped", item.storage_path, size,
                kMaxBlobSourceBytes);
      continue;
    }
    auto bytes = fsys::read_to_string(fd->get());
    if (!bytes || bytes->size() > kMaxBlobSourceBytes) {
      log::warn(kLogTarget, "Blob source {} unreadable, skipped: {}", item.storage_path,
                bytes ? std::string("it grew while being read") : bytes.error());
      continue;
    }
    // Hashes the same bytes that are sealed below, so a file changed since its hash was recorded
    // is not stored under the old name.
    if (sync_crypto::content_hash(std::string_view(*bytes)) != item.content_hash) {
      log::warn(kLogTarget, "Blob source {} does not match its content hash; skipped", item.storage_path);
      continue;
    }
    auto sealed = sync_crypto::encrypt_blob_file(content_key, item.content_hash, qm::crypto::as_bytes(*bytes));
    if (!sealed) {
      log::warn(kLogTarget, "Blob {} failed to encrypt; skipped: {}", item.content_hash, sealed.error().message());
      continue;
    }
    // A view into `sealed`, valid only while that lives; a writer must not keep it after
    // returning.
    const std::string_view out(reinterpret_cast<const char*>(sealed->data()), sealed->size());
    if (std::error_code wec = writer(dir.get(), item.content_hash, out); !wec) {
      ++uploaded;
      failures = 0;
      continue;
    } else {
      log::warn(kLogTarget, "Blob {} not uploaded: {}", item.content_hash, wec.message());
      ++failures;
      // Congestion ends the call at its first occurrence, without waiting for the failure limit.
      if (fsys::is_resource_deadlock(wec)) {
        log::warn(kLogTarget, "Container congested (EDEADLK); deferring {} blob upload(s) to a later pass",
                  items.size() - uploaded);
        break;
      }
      if (failures >= kMaxConsecutiveWriteFailures) {
        log::warn(kLogTarget, "{} consecutive blob write failures; deferring the rest to a later pass", failures);
        break;
      }
    }
  }
  if (uploaded > 0) log::info(kLogTarget, "Uploaded {} new blob(s) to the container", uploaded);
  // Skipped items and an early stop still count as success; the caller sees them only as a lower
  // number.
  return uploaded;
}

std::size_t sweep_stale_blob_temp_files(const fs::path& container) {
  auto listing = list_with_ages(container, kBlobsFolder);
  if (!listing) return 0;
  const auto now = std::chrono::system_clock::now();
  const auto cutoff = now - std::chrono::seconds(kStaleTempSecs);
  std::size_t removed = 0;
  for (const auto& e : listing->entries) {
    if (!e.regular || !is_utf8(e.name) || e.name.find(kTmpMarker) == std::string::npos) continue;
    // A file exactly 3600 seconds old, or dated in the future, is kept, since it may belong to a
    // write still running.
    if (e.modified >= cutoff) continue;
    // An empty error code means the file was removed. Failures are passed over without a log line
    // and are not counted.
    if (!remove_listed(*listing, e.name)) ++removed;
  }
  return removed;
}

}  // namespace qm::blob_sync
