#pragma once
// The content search behind the grep tool: its arguments, and one search over a file or a
// folder tree with the three output modes ("content", "files_with_matches", "count"), the
// per-file and total caps, paging with skip, the 50000-byte answer bound and the footers
// that tell the model how to go on.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/tools/files/frame.h"
#include "platform/json/strict.h"
#include "platform/runtime/cancel.h"

namespace qm::tools::search {

struct GrepArgs {
  std::string pattern;
  std::optional<std::string> path;
  std::optional<std::string> glob;
  std::optional<std::string> file_type;
  std::optional<bool> case_insensitive;
  std::optional<bool> multiline;
  std::optional<std::uint64_t> context_lines;
  std::optional<std::uint64_t> before_context;
  std::optional<std::uint64_t> after_context;
  std::optional<std::uint64_t> skip;
  std::optional<std::uint64_t> head_limit;
  std::optional<std::string> output_mode;
  std::optional<bool> line_numbers;

  static constexpr std::string_view json_name = "GrepArgs";
  static GrepArgs read_json(json::Record& r);
};

// The path policy's test of walked files: called once per folder search for a snapshot, which
// is true for a file (the canonical root joined with its path below the root) in a sensitive
// location. Empty: no file is left out.
using SensitiveFilter = std::function<bool(const std::string&)>;
using SensitiveFilterLoader = std::function<SensitiveFilter()>;

// The path policy's test of an opened file by its identity (a second name of a read-blocked
// file): the "Read blocked: ..." reason, or none. Made once per search, for its root; called
// from several threads.
using LinkedFilter = std::function<std::optional<std::string>(const struct stat&, const std::string& path)>;
using LinkedFilterLoader = std::function<LinkedFilter(const std::string& root)>;

// One search; the answer text, or the message of a failure ("Invalid regex pattern: ...",
// "Path not found: ...", "Failed to walk search path: ...", "Not a regular file: ...",
// "... is on a pseudo-filesystem ..."). The files whose lines were shown are recorded in the
// content registry. `threads` 0 picks a few. A stop of `cancel` ends the walk and the search
// of every file early; what was found by then is answered.
std::expected<std::string, std::string> run_grep_search(const file_tools::FileAccess& fs, const GrepArgs& args,
                                                        const std::string& root,
                                                        const SensitiveFilterLoader& sensitive = {},
                                                        unsigned threads = 0,
                                                        const rt::CancellationToken& cancel = rt::CancellationToken(),
                                                        const LinkedFilterLoader& linked = {});

// Constants of the search. A walked file above kGrepLargeFile is only named; a file named as
// the root is searched up to the byte cap of every file read.
inline constexpr std::size_t kGrepAnswerLimit = 50000;
inline constexpr std::uint64_t kGrepLargeFile = 4194304;

}  // namespace qm::tools::search
