#pragma once
// The text branch: numbered lines of a window chosen by offset and limit, under the content-tag
// header that the edit tool checks against.
//
// A file of at most kTaggedTextBytes is read whole, checked and tagged. A larger one is
// streamed: lines are counted until the window, the window's lines are kept (each cut at
// kLineCutBytes), and reading stops after them, so memory holds the window and not the file.
// No read goes past kMaxFileReadBytes of one file.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

#include "agent-core/tools/read/files.h"
#include "agent-core/tools/read/read_args.h"

namespace qm::agent::read {

inline constexpr std::size_t kBinarySniffBytes = 8192;
inline constexpr std::uint64_t kDefaultLineLimit = 2000;
inline constexpr std::size_t kLineCutBytes = 2000;
// The content registry's tag limit: a file up to it is read whole and tagged.
inline constexpr std::uint64_t kTaggedTextBytes = 4194304;
// The most result text a streamed window gathers; a larger window ends early with the footer
// that says where to go on.
inline constexpr std::size_t kStreamedWindowBytes = 8u << 20;

// The refusal of bytes that are no text (a NUL byte within the first kBinarySniffBytes), naming
// where they came from: a path as the model wrote it, or a fetched page's address.
std::string binary_refusal(std::string_view source);

// Reads the open file `fd` (status `st`, a regular file), reached as `path`.
std::expected<std::string, std::string> read_text_file(const ReadFiles& files, int fd, const struct stat& st,
                                                       const std::filesystem::path& path, const ReadArgs& args);

// The numbered window of already decoded content (no header), with its footers; `shown` gets
// the number of lines written and `total` the number of lines.
std::string number_lines(std::string_view content, std::optional<std::int64_t> offset,
                         std::optional<std::uint64_t> limit, std::size_t* shown = nullptr,
                         std::size_t* total = nullptr);

}  // namespace qm::agent::read
