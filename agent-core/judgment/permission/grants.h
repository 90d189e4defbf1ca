#pragma once
// What an approval can cover (its grant scope), the text keys that remember it, and the
// matching the classifier uses. For bash the scope is the command's families: the command word
// with its subcommand for programs such as git or npm ("git status"), the bare word otherwise.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::permission {

using GrantSet = std::set<std::string>;

struct BashScope {
  std::vector<std::string> bases;  // the command families
  bool operator==(const BashScope&) const = default;
};
struct ToolScope {
  std::string tool;
  bool operator==(const ToolScope&) const = default;
};
struct ServerToolScope {
  std::string server;
  std::string tool;
  bool operator==(const ServerToolScope&) const = default;
};
struct DirectoryScope {
  std::string tool;
  std::filesystem::path dir;
  bool operator==(const DirectoryScope&) const = default;
};
using GrantScope = std::variant<BashScope, ToolScope, ServerToolScope, DirectoryScope>;

// The sorted, de-duplicated families of every segment; none when one cannot be told.
std::optional<std::vector<std::string>> command_families(std::string_view command);

// The scope of an answer "for this session".
std::optional<GrantScope> session_grant_scope(std::string_view tool, const nlohmann::json& arguments);
// The scope of an answer "remembered on this device": the folder of a written file, else the
// session scope.
std::optional<GrantScope> remembered_grant_scope(std::string_view tool, const nlohmann::json& arguments);

std::vector<std::string> grant_keys(const GrantScope& scope);
void add_grant_keys(GrantSet& grants, const GrantScope& scope);
// {"bases": [...], "kind": "bash"} and the like, keys in ascending order.
nlohmann::json grant_scope_json(const GrantScope& scope);

std::vector<std::string> path_grant_keys(const std::filesystem::path& path);
bool path_grant_matches(const GrantSet& grants, const std::filesystem::path& path);
bool mcp_grant_matches(const GrantSet& grants, std::string_view server, std::string_view tool);
bool command_families_granted(const GrantSet& grants, std::string_view command);

}  // namespace qm::permission
