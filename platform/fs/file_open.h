#pragma once
// Opening files so that a path cannot lead anywhere it should not. A last component that is a
// link is never followed (O_NOFOLLOW), opening never blocks (a named pipe or a device answers
// at once), and anything but a regular file is refused. Folders are opened one component at a
// time, following no link, so a link planted in a folder is never crossed. Files are created
// with O_EXCL where a new file is meant. Reads are streamed in chunks.
//
// Errors are the cause as text: the system's message ("No such file or directory"), or
// "not a regular file (named pipe)", "symbolic link not followed".

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::fsys {

// Owns one file descriptor; closes it on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

template <class T>
using Result = std::expected<T, std::string>;

// What a file-type mode names, for error texts: "directory", "named pipe", "socket",
// "character device", "block device", "symbolic link", "regular file".
std::string_view kind_name(mode_t mode);

// The folder at `dir`, as a handle for the *at calls. The path is taken as the caller gives
// it (links in it are followed): it is the trusted root under which the other calls work.
Result<Fd> open_folder(const std::filesystem::path& dir);

// The folder `rel` below `base`, walked one component at a time without following any link.
// `rel` is relative, without ".."; an empty `rel` or "." names `base` itself.
Result<Fd> open_folder_at(int base, const std::filesystem::path& rel);

// As open_folder_at, creating each missing folder on the way (mode 0777 before the umask);
// one that exists must be a real folder, not a link to one.
Result<Fd> make_folders_at(int base, const std::filesystem::path& rel);

// An absolute folder path whose every component must be a real folder (no link anywhere);
// the form for a path that was made canonical just before.
Result<Fd> open_folder_nofollow(const std::filesystem::path& dir);

// The regular file `name` in folder `dir`, opened for reading.
Result<Fd> open_regular_read(int dir, std::string_view name);

struct WriteMode {
  bool append = false;    // every write goes to the end
  bool create = true;     // create the file when absent (exclusively: never through a link)
  bool truncate = false;  // empty it once it is known to be a regular file
  bool read = false;      // open it for reading too
  bool exclusive = false; // it must not exist yet: created anew, never opened
};
// The regular file `name` in folder `dir`, opened for writing.
Result<Fd> open_regular_write(int dir, std::string_view name, WriteMode mode);

// A new file `name` in `dir` that did not exist before (O_EXCL), mode 0644 before the umask.
Result<Fd> create_new(int dir, std::string_view name);

// A new file beside the others in `dir` with an unpredictable name starting with `prefix`;
// `name_out` receives the name. For writing a file whole and renaming it into place.
Result<Fd> create_temporary(int dir, std::string_view prefix, std::string& name_out);

// Reads `fd` to its end in chunks of up to 64 KiB, handing each to `sink`.
Result<void> read_chunks(int fd, const std::function<void(std::string_view)>& sink);

// Reads `fd` to its end into one string, sized from the file's length up front.
Result<std::string> read_to_string(int fd);

// Writes all of `bytes`.
Result<void> write_all(int fd, std::string_view bytes);

// Removes `name` in `dir`: a file or link itself, or a folder with everything below it
// (`recursive`) or only when empty. Links inside are removed, never followed.
Result<void> remove_at(int dir, std::string_view name, bool recursive);

struct Entry {
  std::string name;
  mode_t mode = 0;  // the entry's own type: a link is a link, not what it leads to
};
// The entries of the folder `name` in `dir` (without "." and ".."), in the order the system
// lists them. `name` must be a folder itself, not a link to one.
Result<std::vector<Entry>> list_folder(int dir, std::string_view name);

// Opens the regular file `rel` below the folder `root` for reading: links in `rel` are not
// followed, nothing but a regular file is opened.
Result<Fd> open_regular_below(const std::filesystem::path& root, const std::filesystem::path& rel);

// Reads the regular file `rel` below the folder `root` whole, opened as open_regular_below does.
Result<std::string> read_regular_below(const std::filesystem::path& root,
                                       const std::filesystem::path& rel);

}  // namespace qm::fsys
