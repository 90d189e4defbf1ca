#pragma once
// The file-system plug-in's scope: path patterns that begin with a base-directory variable
// ("$APPDATA", "$APPDATA/*", "$APPDATA/**"). The variable alone names the folder itself, "*"
// matches within one path component, "**" matches any number of components.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::shell::fsplugin {

struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // Variable ("$APPDATA") to folder. A pattern whose variable is not here admits nothing.
  std::map<std::string, std::string> variables;
  // Single paths admitted as they stand (absolute, normalised), besides the patterns: nothing
  // below them and no wildcard in them.
  std::vector<std::filesystem::path> exact;
};

// Whether `path` (absolute, already normalised) is admitted: some allow pattern matches it or
// it is one of the exact paths, and no deny pattern matches it.
bool admits(const Scope& scope, const std::filesystem::path& path);

// Resolves a path the page sent (optionally relative to a base-directory token such as
// "appdata") and checks it against the scope, both as written and with its links followed.
// Without `follow_last` a last component that is a link counts as itself (for commands that
// act on the link: lstat, remove, rename), so only its folder's real place is checked.
// Refusal: "forbidden path: <path as given>".
std::optional<std::string> resolve(const Scope& scope, std::string_view given,
                                   std::string_view base_dir, std::filesystem::path& out,
                                   bool follow_last = true);

}  // namespace qm::shell::fsplugin
