/*
 * Opens, creates, lists and removes files relative to a folder descriptor instead of by full path.
 * A relative path is first walked to its folder one component at a time; the last name is then
 * checked by plain_name, opened with kOpenFlags, and kept only if keep_regular accepts the opened
 * object. Fd closes descriptors on early returns, while a descriptor passed in as an int stays
 * open and remains the caller's. Failures become text through explain or os_error, so errno has to
 * be read before another system call can overwrite it.
 */
#include "platform/fs/file_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/fs/os_error.h"

namespace qm::fsys {
namespace fs = std::filesystem;
namespace {

std::unexpected<std::string> fail(std::string cause) { return std::unexpected(std::move(cause)); }

// One plain component: a name inside a folder, never a way out of it.
bool plain_name(std::string_view name) {
  // A NUL is refused because the system calls take c_str() and would stop there: a name of "a",
  // NUL, "b" would act on "a".
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The clearer cause of a failed open of `name`: a link that was not followed or a file that is
// not a regular one says so; anything else is the system's message.
std::string explain(int dir, const std::string& name, int err) {
  struct stat st{};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return "symbolic link not followed";
    // For the listed codes the system's message is the real cause, so it is kept. Opening a
    // directory for writing fails with EISDIR, which is not listed, and so yields "not a regular
    // file (directory)".
    if (!S_ISREG(st.st_mode) && err != ENOENT && err != EACCES && err != EPERM && err != ENOTDIR)
      return "not a regular file (" + std::string(kind_name(st.st_mode)) + ")";
  }
  return os_error(err);
}

// Keeps what was opened only when it is a regular file, then makes reads and writes block
// again as a file's do.
Result<Fd> keep_regular(Fd fd) {
  // The check is made on the open descriptor, not the name, so it describes the very object held
  // even if the name is replaced meanwhile.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file (" + std::string(kind_name(st.st_mode)) + ")");
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error(errno));
  return fd;
}

// O_NONBLOCK keeps the open from waiting on a named pipe, O_NOCTTY keeps a terminal from becoming
// the controlling one, and O_CLOEXEC keeps the descriptor out of executed programs.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

std::string_view kind_name(mode_t mode) {
  if (S_ISREG(mode)) return "regular file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "unknown file type";
}

Result<Fd> open_folder(const fs::path& dir) {
  // An O_PATH descriptor serves as a base for the *at calls but cannot be read, which is why
  // list_folder opens the folder again with O_RDONLY.
  Fd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  return fd;
}

namespace {

Result<Fd> walk_folders(int base, const fs::path& rel, bool create) {
  if (rel.is_absolute()) return fail("not a relative path");
  // Opening "." gives cur a descriptor of its own, so replacing cur below never closes the
  // caller's base, and an empty rel simply returns this one.
  Fd cur(::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return fail(os_error(errno));
  for (const auto& part : rel) {
    const std::string name = part.string();
    // A trailing slash yields an empty component, so "a/./b/" visits only a and b.
    if (name.empty() || name == ".") continue;
    if (!plain_name(name)) return fail("parent-directory component refused");
    // EEXIST does not prove that a folder is there; the open that follows rejects a file or a link
    // of that name.
    if (create && ::mkdirat(cur.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return fail(os_error(errno));
    // O_PATH with O_NOFOLLOW would hand back the link itself; O_DIRECTORY turns that into
    // an error, so a link here is never crossed.
    Fd next(::openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // Saved first, because fstatat may overwrite errno.
      int err = errno;
      struct stat st{};
      if (::fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail("symbolic link not followed");
      return fail(os_error(err));
    }
    cur = std::move(next);
  }
  return cur;
}

}  // namespace

Result<Fd> open_folder_at(int base, const fs::path& rel) { return walk_folders(base, rel, false); }

Result<Fd> make_folders_at(int base, const fs::path& rel) { return walk_folders(base, rel, true); }

Result<Fd> open_folder_nofollow(const fs::path& dir) {
  if (!dir.is_absolute()) return fail("not an absolute path");
  auto root = open_folder("/");
  if (!root) return root;
  return open_folder_at(root->get(), dir.relative_path());
}

Result<Fd> open_regular_read(int dir, std::string_view name_view) {
  if (!plain_name(name_view)) return fail("not a plain file name");
  const std::string name(name_view);
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | kOpenFlags));
  if (!fd) return fail(explain(dir, name, errno));
  return keep_regular(std::move(fd));
}

Result<Fd> open_regular_write(int dir, std::string_view name_view, WriteMode mode) {
  if (!plain_name(name_view)) return fail("not a plain file name");
  const std::string name(name_view);
  const int flags = (mode.read ? O_RDWR : O_WRONLY) | kOpenFlags | (mode.append ? O_APPEND : 0);
  Fd fd;
  // Nothing is opened here; setting ENOENT with fd still empty leads straight into the creating
  // branch below. An existing file then fails there with EEXIST.
  if (mode.exclusive) errno = ENOENT;
  else fd = Fd(::openat(dir, name.c_str(), flags));
  if (!fd && errno == ENOENT && (mode.create || mode.exclusive)) {
    // Absent: create it exclusively, so a link put in its place meanwhile is refused too.
    fd = Fd(::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, 0644));
  }
  if (!fd) return fail(explain(dir, name, errno));
  auto kept = keep_regular(std::move(fd));
  if (!kept) return kept;
  // Done on the checked descriptor, as O_TRUNC in the open flags would act before keep_regular had
  // looked at the file.
  if (mode.truncate && ::ftruncate(kept->get(), 0) != 0) return fail(os_error(errno));
  return kept;
}

Result<Fd> create_new(int dir, std::string_view name_view) {
  if (!plain_name(name_view)) return fail("not a plain file name");
  const std::string name(name_view);
  // O_EXCL fails on an existing name of whatever kind, and explain then tells a link or a folder
  // from a plain "File exists".
  Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0644));
  if (!fd) return fail(explain(dir, name, errno));
  return keep_regular(std::move(fd));
}

Result<Fd> create_temporary(int dir, std::string_view prefix, std::string& name_out) {
  // The eight random bytes become 16 hex digits after the prefix. Only a name collision is
  // retried, at most eight tries in all; another error returns at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint8_t random[8];
    crypto::fill_random(random);
    std::string name = std::string(prefix) + crypto::hex_encode(random);
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0644));
    if (fd) {
      name_out = std::move(name);
      return keep_regular(std::move(fd));
    }
    if (errno != EEXIST) return fail(os_error(errno));
  }
  return fail(os_error(EEXIST));
}

// The view given to sink is valid only during that call, since the next read reuses the buffer. If
// a read fails midway, sink has already received the earlier chunks.
Result<void> read_chunks(int fd, const std::function<void(std::string_view)>& sink) {
  constexpr std::size_t kChunk = 64 * 1024;
  auto buf = std::make_unique<char[]>(kChunk);
  while (true) {
    ssize_t n = ::read(fd, buf.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) return {};
    sink(std::string_view(buf.get(), static_cast<std::size_t>(n)));
  }
}

Result<std::string> read_to_string(int fd) {
  std::string out;
  struct stat st{};
  // The size is only a hint for reserving memory: reading goes on to the end, so a file that
  // grows, or a failed fstat, still gives the whole content.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  auto done = read_chunks(fd, [&](std::string_view chunk) { out.append(chunk); });
  if (!done) return fail(done.error());
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // write may take fewer bytes than asked: if it takes 4 of 10, the loop goes on with the other
    // 6. After an error, part of the data may already be written.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> remove_at(int dir, std::string_view name_view, bool recursive) {
  if (!plain_name(name_view)) return fail("not a plain file name");
  const std::string name(name_view);
  struct stat st{};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error(errno));
  // The stat did not follow links, so a link to a folder also lands here and only the link is
  // removed.
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) return fail(os_error(errno));
    return {};
  }
  if (recursive) {
    // The listing is complete and closed before anything is deleted, so removals cannot disturb
    // it. The first failure ends the work, leaving the entries not yet reached in place.
    auto entries = list_folder(dir, name);
    if (!entries) return fail(entries.error());
    Fd sub(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return fail(explain(dir, name, errno));
    for (const auto& e : *entries) {
      if (auto r = remove_at(sub.get(), e.name, true); !r) return r;
    }
  }
  // AT_REMOVEDIR fails on a folder that still has entries; this is what limits the non-recursive
  // form to empty folders.
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return fail(os_error(errno));
  return {};
}

Result<std::vector<Entry>> list_folder(int dir, std::string_view name_view) {
  // An empty name lists dir itself.
  const std::string name(name_view.empty() ? "." : name_view);
  if (name != "." && !plain_name(name)) return fail("not a plain file name");
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(explain(dir, name, errno));
  // On success the stream owns fd and closedir closes it. On failure fd still belongs to this
  // function and is closed by hand below, with errno saved first.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), &::closedir);
  if (!listing) {
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  std::vector<Entry> out;
  // readdir returns null both at the end and on error, and only errno tells them apart, so it must
  // be zero before each call.
  errno = 0;
  while (dirent* e = ::readdir(listing.get())) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st{};
    if (::fstatat(::dirfd(listing.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {  // removed while listed
        errno = 0;
        continue;
      }
      return fail(os_error(errno));
    }
    out.push_back({std::string(n), st.st_mode});
    errno = 0;
  }
  if (errno != 0) return fail(os_error(errno));
  return out;
}

Result<Fd> open_regular_below(const fs::path& root, const fs::path& rel) {
  // For root "/data" and rel "a/b.txt", "/data" is opened as given, "a" is walked without
  // following links, and "b.txt" is opened in it. A rel of "a/" has no file name and is refused.
  if (rel.is_absolute() || !rel.has_filename()) return fail("not a relative file path");
  auto top = open_folder(root);
  if (!top) return fail(top.error());
  auto folder = open_folder_at(top->get(), rel.parent_path());
  if (!folder) return fail(folder.error());
  return open_regular_read(folder->get(), rel.filename().string());
}

Result<std::string> read_regular_below(const fs::path& root, const fs::path& rel) {
  auto file = open_regular_below(root, rel);
  if (!file) return fail(file.error());
  return read_to_string(file->get());
}

}  // namespace qm::fsys
