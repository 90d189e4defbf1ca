#pragma once
// The file search behind the glob tool: the files under a root that match a glob pattern,
// newest first, at most 1000 of them, with a count line.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "agent-core/tools/files/frame.h"
#include "agent-core/tools/search/grep.h"
#include "platform/json/strict.h"
#include "platform/runtime/cancel.h"

namespace qm::tools::search {

struct GlobArgs {
  std::string pattern;
  std::optional<std::string> path;

  static constexpr std::string_view json_name = "GlobArgs";
  static GlobArgs read_json(json::Record& r);
};

inline constexpr std::size_t kGlobMaxDepth = 20;
inline constexpr std::size_t kGlobMaxFiles = 100000;
inline constexpr std::size_t kGlobListed = 1000;

// The answer, or the message of a failure ("Directory not found: {root}", "Failed to walk
// directory: {error}"). Files in sensitive locations (`sensitive`, judged at their real
// location as grep judges them) are not listed: their names alone tell what keys and data the
// user has. `threads` 0 picks a few. A stop of `cancel` ends the walk early.
std::expected<std::string, std::string> run_glob_search(const file_tools::FileAccess& fs, const std::string& pattern,
                                                        const std::string& root, unsigned threads = 0,
                                                        const SensitiveFilterLoader& sensitive = {},
                                                        const rt::CancellationToken& cancel = rt::CancellationToken());

}  // namespace qm::tools::search
