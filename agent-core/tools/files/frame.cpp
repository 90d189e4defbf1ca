/*
 * Carries out the disk access, path resolution and error wording shared by the file tools.
 * LocalFileAccess works directly on POSIX calls and std::filesystem, and returns failures as text
 * in an IoResult instead of throwing them. Its write goes through replace_file, which fills a
 * temporary file, sets owner and mode on it, syncs it and only then renames it over the target.
 * resolve_links serves two callers: replace_file, to write through a link, and
 * protected_write_block, to judge where a write would land. LocalFileAccess holds no state; the
 * one value kept between calls is the default mode for new files.
 */
#include "agent-core/tools/files/frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/core.h>

#include "platform/crypto/random.h"
#include "platform/crypto/base64.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8_lossy.h"

namespace qm::file_tools {
namespace {

std::string os_error(int err) { return std::strerror(err); }

// The mode a new file gets from open(..., 0666) under the process's umask, read without
// changing the umask (which would race with other threads).
unsigned default_new_file_mode() {
  // Computed on the first call and kept for the life of the process, so a later umask change is
  // not picked up.
  static const unsigned mode = [] {
    // Stays in force when the status file cannot be opened, has no Umask line or holds a value
    // that does not parse.
    unsigned mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) {
        try {
          // The text after the six characters of "Umask:" is read as octal; stoul skips the
          // whitespace before the digits.
          mask = static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
        } catch (const std::exception&) {
        }
        break;
      }
    }
    // With a umask of 022 this gives 0644, with 077 it gives 0600.
    return 0666u & ~mask;
  }();
  return mode;
}

// write may accept only part of the bytes, so the view shrinks by what was taken until it is
// empty. A signal that interrupts the call leads to a retry, not a failure. Empty input succeeds
// without a system call.
IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::shared_ptr<const FileAccess> new_local_file_access() { return std::make_shared<LocalFileAccess>(); }

IoResult<std::unique_ptr<std::istream>> LocalFileAccess::open(const fs::path& path) const {
  auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
  // The stream itself carries no cause, so the text comes from errno, with ENOENT standing in when
  // errno is zero.
  if (!*in) return std::unexpected(os_error(errno ? errno : ENOENT));
  return std::unique_ptr<std::istream>(std::move(in));
}

IoResult<std::string> LocalFileAccess::read(const fs::path& path) const {
  // Non-blocking, so a named pipe answers at once instead of holding the call; a regular
  // file reads as usual.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    // Checked before the append, so the buffer never grows past the limit; a file of exactly
    // kMaxFileReadBytes is still accepted. Counting the bytes that arrive, not the size from stat,
    // also covers files that report no size or grow during the read.
    if (out.size() + static_cast<std::size_t>(n) > kMaxFileReadBytes) {
      ::close(fd);
      return std::unexpected(fmt::format("File too large: over {} bytes, the most one call reads from a file",
                                         kMaxFileReadBytes));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

IoResult<void> replace_file(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode) {
  fs::path target = path;
  std::error_code ec;
  // rename replaces a link itself, not the file it names, so a link is resolved first and the
  // temporary file is then made in the folder of the real target.
  if (fs::is_symlink(fs::symlink_status(path, ec))) target = resolve_links(path);
  struct stat st {};
  bool existed = ::stat(target.c_str(), &st) == 0;
  // The mask 07777 drops the file type bits of st_mode and keeps the permissions with setuid,
  // setgid and sticky. An explicit mode wins over the existing file's.
  unsigned final_mode = mode ? *mode : existed ? (st.st_mode & 07777) : default_new_file_mode();

  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // An unpredictable name beside the target: the rename stays on one file system, and
  // O_EXCL refuses anything planted under that name.
  fs::path temp;
  int fd = -1;
  // Only a name that is already taken leads to another try, eight at most; any other error ends
  // the call at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = folder / fmt::format(".{}.{}.tmp", target.filename().string(), crypto::hex_encode(crypto::random_bytes(6)));
    // Mode 0600 keeps the content private to the owner until the final mode is set below.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  }
  if (fd < 0) return std::unexpected(os_error(EEXIST));
  // For failures while fd is still open. The error is passed by value, so close and unlink cannot
  // change it.
  auto fail = [&](int err) -> IoResult<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_error(err));
  };
  if (auto w = write_all(fd, bytes); !w) {
    ::close(fd);
    ::unlink(temp.c_str());
    return w;
  }
  if (existed) {
    // Keeping the owner only works for a privileged process; otherwise the writer owns it.
    [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
  }
  // Must follow fchown, since a change of owner can clear the setuid and setgid bits.
  if (::fchmod(fd, final_mode) != 0) return fail(errno);
  // The data reaches the disk before the rename, so that after a crash the target's name does not
  // point to content that was never stored.
  if (::fsync(fd) != 0) return fail(errno);
  // The descriptor must not be closed a second time after a failed close, so this path and the
  // next remove the temporary file without calling fail.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(err));
  }
  return {};
}

IoResult<void> LocalFileAccess::write(const fs::path& path, std::string_view bytes) const {
  return replace_file(path, bytes);
}

IoResult<void> LocalFileAccess::set_executable(const fs::path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  mode_t mode = st.st_mode & 07777;
  // Shifting the read bits right by two lands them on the execute bits of the same class: 0644
  // becomes 0755, and 0640 becomes 0750 with nothing for others.
  mode |= (mode & 0444) >> 2;
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(os_error(errno));
  return {};
}

IoResult<void> LocalFileAccess::create_dir_all(const fs::path& path) const {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

IoResult<void> LocalFileAccess::remove_file(const fs::path& path) const {
  // unlink removes a link itself, not the file it names.
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

IoResult<FileMetadata> LocalFileAccess::metadata(const fs::path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  FileMetadata m;
  m.len = static_cast<std::uint64_t>(st.st_size);
  m.is_dir = S_ISDIR(st.st_mode);
  m.is_file = S_ISREG(st.st_mode);
  // From the same status: a second stat per file (fs::last_write_time) was half of what a glob
  // over many files spends in the kernel. The conversion is the one last_write_time makes.
  const std::chrono::sys_time<std::chrono::nanoseconds> written{std::chrono::seconds{st.st_mtim.tv_sec} +
                                                                std::chrono::nanoseconds{st.st_mtim.tv_nsec}};
  m.modified = std::chrono::file_clock::from_sys(written);
  return m;
}

bool LocalFileAccess::exists(const fs::path& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

IoResult<fs::path> LocalFileAccess::canonicalize(const fs::path& path) const {
  std::error_code ec;
  // Every component must exist here, unlike in resolve_links, which accepts a missing tail.
  fs::path p = fs::canonical(path, ec);
  if (ec) return std::unexpected(ec.message());
  return p;
}

IoResult<std::vector<fs::path>> LocalFileAccess::walk(const fs::path& root, const WalkRequest& request) const {
  return walk_files(root, request);
}

// Recurses through arrays and objects. Array items keep their order, since it carries meaning;
// other values come back unchanged.
agent::Json sorted_keys(const agent::Json& value) {
  if (value.is_array()) {
    agent::Json out = agent::Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  agent::Json out = agent::Json::object();
  for (const auto& key : keys) out[key] = sorted_keys(value.at(key));
  return out;
}

IoResult<fs::path> make_absolute(const fs::path& path) {
  if (path.empty()) return std::unexpected(std::string("cannot make an empty path absolute"));
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path normal = abs.lexically_normal();
  // "a/b/" and "a/b" name one file.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

IoResult<fs::path> resolve_tool_path(std::string_view path, const std::optional<fs::path>& root) {
  fs::path p{std::string(path)};
  // An empty path names nothing, here or under the root: it stays empty, and opening it fails.
  if (p.is_absolute() || p.empty()) return p;
  if (!root || root->empty()) return std::unexpected(relative_path_refusal(path));
  // Joined only, not normalised: "../x" under "/w" gives "/w/../x".
  return *root / p;
}

std::string relative_path_refusal(std::string_view path) {
  return fmt::format(
      "Relative path {} cannot be used: this conversation has no working directory. Give an absolute path, or set "
      "the conversation's working directory.",
      path);
}

fs::path resolve_links(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  // weakly_canonical resolves the links of the existing prefix and keeps the rest.
  fs::path out = fs::weakly_canonical(abs, ec);
  // Failing to resolve, as with links that form a loop, yields the lexically cleaned absolute
  // path, so callers get a path and not an error.
  if (ec) return abs.lexically_normal();
  return out.lexically_normal();
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::optional<std::string> protected_write_block(const ProtectedWriteCheck& check, const std::string& path,
                                                 const std::optional<fs::path>& workspace) {
  if (!check) return std::nullopt;
  if (auto block = check(path, workspace)) return block;
  std::string resolved = path_text(resolve_links(fs::path(path)));
  // The second check runs only when resolving changed the text. If "/w/out" links to "/etc/hosts",
  // the policy is asked about both; a block on the first ends the call early.
  if (resolved != path) return check(resolved, workspace);
  return std::nullopt;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const text::Utf8Step step = text::utf8_step(bytes, i);
    // A length of zero marks a bad sequence at i. Two valid ASCII bytes followed by a character
    // cut off by the end of the input report index 2 as incomplete.
    if (step.length == 0) {
      if (step.truncated) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.covered, i);
    }
    i += step.length;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) { return text::utf8_lossy(bytes); }

agent::ToolError read_error_with_os_hint(const std::string& message) {
  // Lowered only for the search, because system texts such as "Permission denied" start with a
  // capital; the model gets the message in its own case.
  std::string lower = text::ascii_lower(message);
  for (std::string_view denial : {"operation not permitted", "permission denied", "read-only file system"}) {
    if (lower.find(denial) != std::string::npos) return agent::ToolError{message + "\n\n" + std::string(kOsDeniedHint)};
  }
  return agent::ToolError{message};
}

}  // namespace qm::file_tools
