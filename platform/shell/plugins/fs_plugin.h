#pragma once
// The file-system plug-in's commands, confined to its scope. Arguments are camelCase JSON
// objects: {"path": ..., "options": {"baseDir": "appdata", "recursive": true, ...}}; the
// write commands also take raw bytes with the path in the "path" header (percent-encoded).
//
//   exists, stat, lstat, size, read_dir, read_file, read_text_file,
//   mkdir, create, write_file, write_text_file, remove, rename, copy_file, truncate
//
// No command leaves the scope through a link: every path is checked as written and at its
// real place; folders are opened one component at a time following no link; files are opened
// without following a last link and without blocking, and only regular files are read or
// written ("not a regular file (named pipe)", "symbolic link not followed"). A link inside
// that leads to a file inside reads and writes that file; lstat, remove and rename act on
// the link itself. Whole-file writes and copies go through a new temporary file beside the
// target, renamed over it.
//
// What a page holds open, each under a numeric id ("rid") that only that page can use:
//   open {path, options: {read, write, append, truncate, create, createNew}} -> rid
//     (a regular file, opened as the other commands open it; with no mode given, for reading)
//   read {rid, len} -> the bytes read, as an array of numbers (empty at the end of the file)
//   write {rid, data} (or raw bytes with the rid in the "rid" header) -> bytes written
//   seek {rid, offset, whence: 0 start, 1 current, 2 end} -> the new position
//   fstat {rid} -> as stat;  ftruncate {rid, len} -> null
//   read_text_file_lines {path} -> rid of a line stream over the file
//   read_text_file_lines_next {rid} -> {"lines": [...], "done": bool}; the stream closes when
//     done ("\n" and "\r\n" end a line)
//   watch {path or paths, options: {recursive}} -> rid; events "fs-watch" reach the page:
//     {"id": rid, "kind": "create"|"modify"|"attrib"|"remove"|"rename"|"overflow", "path"}
//   unwatch {rid} -> null
// A page's handles and watches close when the shell reports the page gone, or one by one
// through the shell's resources|close {rid}.
//
// Paths the user picked in a file dialog are usable by the page that asked, outside the scope
// too, each for what its dialog was for and for nothing below it (grant_picked):
//   open: exists, stat, size, read_file, read_text_file and read_dir of the picked path, for as
//     long as the page lives;
//   save: one whole-file write (write_file or write_text_file) of the picked path; the write
//     spends it, so a second write needs a second pick.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/jobs.h"
#include "platform/shell/ipc.h"
#include "platform/shell/plugins/fs_scope.h"
#include "platform/shell/plugins/fs_watch.h"

namespace qm::shell::fsplugin {

// Files open at once in one page (open and read_text_file_lines together).
inline constexpr std::size_t kMaxHandlesPerPage = 64;
// Watches at once in one page (each may cover several paths; see kMaxWatchedPathsPerPage).
inline constexpr std::size_t kMaxWatchesPerPage = 16;
// Pages holding handles or watches at once (a headless client names its own pages).
inline constexpr std::size_t kMaxPages = 32;
// The most one read answers; a larger len is read in several calls.
inline constexpr std::uint64_t kMaxReadBytes = 8 * 1024 * 1024;
// The most one read_text_file_lines_next answers, and the longest line a stream reads.
inline constexpr std::size_t kMaxLinesPerReply = 1000;
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;
inline constexpr const char* kWatchEvent = "fs-watch";

// Sends an event to one page.
using PageEmitter = std::function<void(const std::string& page, std::string_view event, std::string payload_json)>;

class Plugin {
 public:
  // Watch readers are jobs of `jobs`, which the program's exit cancels.
  explicit Plugin(Scope scope, PageEmitter emit = {}, rt::JobGroup& jobs = rt::app_jobs());
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // `command` is the bare name ("read_text_file"). Never throws; errors come back as text.
  ipc::Response invoke(std::string_view command, const ipc::Request& request);
  // resources|close {rid}: closes one handle or watch of the request's page.
  ipc::Response close(const ipc::Request& request);
  // Closes every handle and watch of `page`, and forgets the paths it was given.
  void close_page(const std::string& page);

  enum class PickedUse { Read, Write };
  // The answer of a file dialog the page `page` opened: `paths` become usable by it for `use`
  // as above. Their real place is taken now: a link put in their way later is refused.
  void grant_picked(const std::string& page, const std::vector<std::string>& paths, PickedUse use);

  const Scope& scope() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace qm::shell::fsplugin
