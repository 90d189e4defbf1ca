#pragma once
// What the file tools (read, write, edit, grep, glob) share: the file-access layer through
// which every tool touches the disk, the reading of a call's JSON arguments, the path helpers,
// the protected-path seam of the write tools, and the common error texts.
//
// A relative path the model gives is taken against the conversation's working folder
// (resolve_tool_path), never against the process's current folder, which is no place the user
// chose: a call without a working folder must give an absolute path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/agent/tool.h"
#include "platform/json/strict.h"
#include "platform/runtime/cancel.h"

namespace qm::file_tools {

namespace fs = std::filesystem;

// An operation of the file-access layer: its value, or the operating system's error text.
template <class T>
using IoResult = std::expected<T, std::string>;

struct FileMetadata {
  std::uint64_t len = 0;
  std::optional<fs::file_time_type> modified;
  bool is_dir = false;   // a folder (links followed)
  bool is_file = false;  // a regular file (links followed); pipes and devices are neither
};

// The most bytes any file tool reads from one file in one call. A read stops there, so no
// file (a huge log, /proc/self/pagemap, a file that grows while it is read) can take more
// memory or time than that.
inline constexpr std::uint64_t kMaxFileReadBytes = std::uint64_t{256} << 20;

// Input of the walk: limits, include globs and file-type names (the glob and grep tools say
// how they are applied), and the stop that ends it early.
struct WalkRequest {
  std::optional<std::size_t> max_depth;
  std::optional<std::size_t> max_files;
  std::vector<std::string> include_globs;
  std::vector<std::string> type_names;
  rt::CancellationToken cancel;
};

class FileAccess {
 public:
  virtual ~FileAccess() = default;
  virtual IoResult<std::unique_ptr<std::istream>> open(const fs::path& path) const = 0;
  // The whole file; a file of more than kMaxFileReadBytes is refused.
  virtual IoResult<std::string> read(const fs::path& path) const = 0;
  // Replaces the file's whole content (creating it when missing).
  virtual IoResult<void> write(const fs::path& path, std::string_view bytes) const = 0;
  virtual IoResult<void> set_executable(const fs::path& path) const = 0;
  virtual IoResult<void> create_dir_all(const fs::path& path) const = 0;
  virtual IoResult<void> remove_file(const fs::path& path) const = 0;
  virtual IoResult<FileMetadata> metadata(const fs::path& path) const = 0;
  // True exactly when metadata would succeed.
  virtual bool exists(const fs::path& path) const = 0;
  virtual IoResult<fs::path> canonicalize(const fs::path& path) const = 0;
  // The regular files under `root`, in walk order.
  virtual IoResult<std::vector<fs::path>> walk(const fs::path& root, const WalkRequest& request) const = 0;
};

// The real file system. No state: every tool record takes its own handle.
class LocalFileAccess final : public FileAccess {
 public:
  IoResult<std::unique_ptr<std::istream>> open(const fs::path& path) const override;
  IoResult<std::string> read(const fs::path& path) const override;
  // Written to a temporary file beside the target and renamed over it, so a failed or
  // interrupted write never leaves the user's file half written. The target's permissions are
  // kept; a link is written through to the file it names.
  IoResult<void> write(const fs::path& path, std::string_view bytes) const override;
  // Adds execute permission wherever read permission is granted.
  IoResult<void> set_executable(const fs::path& path) const override;
  IoResult<void> create_dir_all(const fs::path& path) const override;
  IoResult<void> remove_file(const fs::path& path) const override;
  IoResult<FileMetadata> metadata(const fs::path& path) const override;
  bool exists(const fs::path& path) const override;
  IoResult<fs::path> canonicalize(const fs::path& path) const override;
  IoResult<std::vector<fs::path>> walk(const fs::path& root, const WalkRequest& request) const override;
};

std::shared_ptr<const FileAccess> new_local_file_access();

// The walk behind LocalFileAccess::walk (walk.cpp).
IoResult<std::vector<fs::path>> walk_files(const fs::path& root, const WalkRequest& request);

// Replaces `path` with `bytes` through a temporary file in the same folder and a rename. The
// new file takes `mode` when given, else the replaced file's mode, else the default mode of a
// new file. A link as the last component is followed to the file it names.
IoResult<void> replace_file(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode = {});

// ---- arguments -----------------------------------------------------------------------------

inline constexpr std::string_view kArgsErrorPrefix = "failed to parse tool arguments: ";

// Reads a call's arguments into the tool's record. Arguments whose text was not JSON reach a
// tool as a string holding that text, which is parsed here so that the model sees the reader's
// message. A null argument is read as an empty object when that succeeds (a tool whose fields
// are all optional then runs with defaults); otherwise the message is that of the first read.
template <class T>
std::expected<T, agent::ToolError> parse_tool_args(const agent::Json& args) {
  std::string first;
  try {
    if (args.is_string()) return json::read_text<T>(args.get_ref<const std::string&>());
    return json::read<T>(args);
  } catch (const std::exception& e) {
    first = e.what();
  }
  if (args.is_null()) {
    try {
      return json::read<T>(agent::Json::object());
    } catch (const std::exception&) {
      // The retry's own failure is dropped: the first message says what was wrong.
    }
  }
  return std::unexpected(agent::ToolError{std::string(kArgsErrorPrefix) + first});
}

// A copy of a JSON value whose objects list their keys in ascending byte order, the order in
// which the tool schemas are given to providers.
agent::Json sorted_keys(const agent::Json& value);

// ---- paths ---------------------------------------------------------------------------------

// `path` made absolute against the process's current folder, with "." and ".." resolved
// lexically; links are not resolved. Empty: "cannot make an empty path absolute".
IoResult<fs::path> make_absolute(const fs::path& path);

// A tool's path against the conversation's working folder: an absolute path stays; a relative
// one is joined to `root`, and refused (relative_path_refusal) when there is none. An empty path
// stays empty.
IoResult<fs::path> resolve_tool_path(std::string_view path, const std::optional<fs::path>& root);
// "Relative path {path} cannot be used: this conversation has no working directory. Give an
// absolute path, or set the conversation's working directory."
std::string relative_path_refusal(std::string_view path);

// `path` with every link resolved: the canonical form of its longest existing prefix joined
// with the rest, lexically normalised. Used to judge a target by where a write would land.
fs::path resolve_links(const fs::path& path);

// The lossy text of a path (invalid UTF-8 becomes U+FFFD).
std::string path_text(const fs::path& path);

// ---- protected paths -----------------------------------------------------------------------

// The path policy's check of a write target: the block message, or none. Filled by the turn
// from the permission layer; the tools hold it in their settings.
using ProtectedWriteCheck =
    std::function<std::optional<std::string>(const std::string& path, const std::optional<fs::path>& workspace)>;

// Asks `check` about the target as given, then about where the write would really land once
// links are resolved, so that a link cannot carry a write into a protected place. None when
// `check` is empty.
std::optional<std::string> protected_write_block(const ProtectedWriteCheck& check, const std::string& path,
                                                 const std::optional<fs::path>& workspace);

// ---- text and errors ------------------------------------------------------------------------

// Why `bytes` is not strict UTF-8: "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I"; none when it is valid.
std::optional<std::string> utf8_error(std::string_view bytes);

// Lossy UTF-8: each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

inline constexpr std::string_view kOsDeniedHint =
    "the OS denied access to this path (macOS privacy/TCC or file permissions). Do not retry the same path: ask "
    "the user to grant the app access in System Settings > Privacy & Security (Files and Folders or Full Disk "
    "Access), or have the file copied into an accessible folder first";

// A read failure as the model sees it: a denial by the operating system carries the hint
// after the message (on a line of its own); any other failure is the message alone.
agent::ToolError read_error_with_os_hint(const std::string& message);

}  // namespace qm::file_tools
