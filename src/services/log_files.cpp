/*
 * Lists the log files of a folder and shrinks or deletes them to save space. Both retention rules
 * start from list_log_files and work on that snapshot, so each step allows for files that change
 * or vanish afterwards. Trimming goes through cut_to_tail with the logger's file writes paused,
 * while the total cap removes whole files, oldest first. Both report the bytes freed.
 */
#include "src/services/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs/os_error.h"
#include "src/services/logger.h"
#include "src/services/utf8_check.h"

namespace qm::services {
namespace fs = std::filesystem;
namespace {

using fsys::os_error;

// The debug format adds quotes and escapes control characters, so an odd file name cannot break a
// log line.
std::string quoted(const fs::path& p) { return fmt::format("{:?}", p.string()); }

bool is_log_name(const std::string& name) {
  return (name.starts_with("quillmere-backend") || name.starts_with("quillmere-frontend")) &&
         check_utf8(name).has_value();
}

// Replaces the file's content with its last kLogKeptTail bytes, on the same inode.
std::expected<void, std::string> cut_to_tail(const fs::path& path) {
  // The entry was a plain file when listed; if a link or a pipe has taken its place since, it
  // is refused here rather than followed out of the folder or waited on.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error(errno));
  // The error number is passed by value, so the close cannot overwrite it before it is reported.
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(os_error(err));
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errno);
  // O_NOFOLLOW refuses only links; pipes, devices and folders that could be opened are turned away
  // here.
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  auto size = static_cast<std::uint64_t>(st.st_size);
  // The file may have shrunk since it was listed; at 1 MiB or less there is nothing to cut, and
  // the offset below would wrap.
  if (size <= kLogKeptTail) {
    ::close(fd);
    return {};
  }
  std::string tail(kLogKeptTail, '\0');
  size_t got = 0;
  while (got < tail.size()) {
    // For a 100 MiB file reading starts at 99 MiB. pread may return less than asked, so the loop
    // continues from what it already has.
    ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got,
                        static_cast<off_t>(size - kLogKeptTail + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    // End of file before the tail is complete means the file was shortened meanwhile; giving up
    // here leaves it unmodified.
    if (n == 0) return fail(EIO);
    got += static_cast<size_t>(n);
  }
  size_t put = 0;
  while (put < tail.size()) {
    ssize_t n = ::pwrite(fd, tail.data() + put, tail.size() - put, static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    put += static_cast<size_t>(n);
  }
  // Truncation comes last, once the whole tail is at the front; doing it earlier could lose the
  // tail if a write failed.
  if (::ftruncate(fd, static_cast<off_t>(kLogKeptTail)) != 0) return fail(errno);
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace

std::expected<std::vector<LogFileEntry>, std::string> list_log_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<LogFileEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    std::string name = it->path().filename().string();
    if (!is_log_name(name)) continue;
    struct stat st{};
    // lstat describes a link itself rather than its target, so links fail the plain-file test
    // below.
    if (::lstat(it->path().c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // removed since the directory was read
      return std::unexpected(os_error(errno));
    }
    if (!S_ISREG(st.st_mode)) continue;
    LogFileEntry e;
    e.path = it->path();
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    out.push_back(std::move(e));
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop; this check
  // tells that from a complete listing.
  if (ec) return std::unexpected(ec.message());
  return out;
}

std::expected<std::uint64_t, std::string> trim_oversized_log_files(const fs::path& folder) {
  auto files = list_log_files(folder);
  if (!files) return std::unexpected(files.error());
  std::uint64_t freed = 0;
  for (const auto& f : *files) {
    if (f.size <= kLogTrimThreshold) continue;
    std::expected<void, std::string> cut;
    // The logger appends to today's file; pausing it keeps records written during the cut from
    // landing between the read of the tail and the truncation.
    log::with_file_writes_paused([&] { cut = cut_to_tail(f.path); });
    // The first failure ends the pass, but files cut before it stay cut.
    if (!cut) return std::unexpected(cut.error());
    // The listed size is above 64 MiB here, so the subtraction cannot wrap.
    freed += f.size - kLogKeptTail;
    log::warn(log::kLogsCommandsTarget, "Log trim: {} shrunk from {} to {} bytes", quoted(f.path),
              f.size, kLogKeptTail);
  }
  return freed;
}

std::expected<std::uint64_t, std::string> enforce_log_total_cap(const fs::path& folder,
                                                                std::uint64_t cap_bytes) {
  auto files = list_log_files(folder);
  if (!files) return std::unexpected(files.error());
  std::uint64_t total = 0;
  for (const auto& f : *files) total += f.size;
  if (cap_bytes == 0 || total <= cap_bytes) return 0;
  std::uint64_t excess = total - cap_bytes;
  auto now = std::chrono::system_clock::now();
  std::vector<const LogFileEntry*> candidates;
  for (const auto& f : *files) {
    // A modification time in the future, as after a clock change, gives no usable age, so the file
    // is kept.
    if (f.modified > now) continue;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - f.modified).count();
    // Young files count towards the total but are not candidates, so the folder can stay above the
    // cap.
    if (age >= kLogMinAgeSeconds) candidates.push_back(&f);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const LogFileEntry* a, const LogFileEntry* b) {
                     return a->modified < b->modified;
                   });
  std::uint64_t freed = 0;
  for (const LogFileEntry* f : candidates) {
    if (excess == 0) break;
    std::error_code ec;
    fs::remove(f->path, ec);
    if (ec) {
      log::warn(log::kLogsCommandsTarget, "Log retention failed to remove {}: {}",
                quoted(f->path), ec.message());
      // The excess is left as it was, so the next oldest file is tried in its place.
      continue;
    }
    freed += f->size;
    // Stops at zero because the sizes are unsigned. With 10 MiB of excess, files of 4 and 8 MiB
    // take it to 6 and then 0, freeing 12.
    excess = f->size >= excess ? 0 : excess - f->size;
    log::info(log::kLogsCommandsTarget, "Log retention removed {}", quoted(f->path));
  }
  return freed;
}

}  // namespace qm::services
