/*
 * Lists a folder for the collectors and removes entries from it, working through one open
 * descriptor. list_with_ages keeps that descriptor in the listing, and remove_listed resolves
 * names against it, so removals reach the listed folder even if its path has since been renamed or
 * replaced.
 */
#include "src/blob_sync/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/services/utf8_check.h"

namespace qm::blob_sync {
namespace fs = std::filesystem;

// Call it right after the failing call, before anything else can change errno.
std::error_code last_os_error() { return {errno, std::system_category()}; }

std::expected<FolderListing, std::error_code> list_with_ages(const fs::path& root, std::string_view sub) {
  fsys::Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return std::unexpected(last_os_error());
  const std::string name(sub);
  fsys::Fd dir(::openat(top.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(last_os_error());
  // The stream gets its own descriptor, so the listing's one stays open for the removals.
  int stream_fd = ::dup(dir.get());
  if (stream_fd < 0) return std::unexpected(last_os_error());
  DIR* stream = ::fdopendir(stream_fd);
  if (!stream) {
    // Taken before close can change errno. A failed fdopendir leaves `stream_fd` to this function;
    // after a success closedir closes it.
    auto ec = last_os_error();
    ::close(stream_fd);
    return std::unexpected(ec);
  }
  FolderListing out;
  out.path = root / name;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(stream);
    if (!e) break;
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    struct stat st{};
    // The entry's own type and time; a link is never followed.
    if (::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ListedEntry entry;
    entry.name = std::string(n);
    entry.regular = S_ISREG(st.st_mode);
    // Joins both parts of the timestamp and cuts it to the system clock's tick.
    entry.modified = SysTime(std::chrono::duration_cast<SysTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    out.entries.push_back(std::move(entry));
  }
  ::closedir(stream);
  out.dir = std::move(dir);
  return out;
}

std::optional<std::int64_t> age_seconds(SysTime now, SysTime modified) {
  if (modified > now) return std::nullopt;
  // Fractions are dropped: 1.9 seconds give 1, and equal times give 0.
  return std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
}

std::error_code remove_listed(const FolderListing& listing, const std::string& name) {
  // Without AT_REMOVEDIR a folder is refused; a link would be removed itself, never followed.
  if (::unlinkat(listing.dir.get(), name.c_str(), 0) != 0) return last_os_error();
  return {};
}

bool is_utf8(std::string_view text) { return services::check_utf8(text).has_value(); }

}  // namespace qm::blob_sync
