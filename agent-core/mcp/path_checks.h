#pragma once
// Screens the texts a call hands to a server (tool arguments, resource URIs, prompt
// arguments) for paths the user's files must be kept from. The policy itself is not here: the
// caller injects the one policy the whole program judges paths by (with its link resolution),
// so a tool's argument is refused exactly where the file tools would refuse the path.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/mcp/client.h"

namespace qm::mcp {

inline constexpr std::size_t kPathArgumentLimit = 4096;

struct McpPathPolicy {
  // The reason a path may not be read, or none.
  std::function<std::optional<std::string>(const std::filesystem::path&)> read_block_reason;
  // The reason a path may not be written, or none.
  std::function<std::optional<std::string>(const std::filesystem::path&)> protected_write_reason;
  // The user's home folder for "~/", when known.
  std::optional<std::filesystem::path> home;
};

// The program's one path policy (the file tools' and the permission gate's): what it refuses
// to read, its protected write places, both judged on the written path and on where its links
// lead, and the home folder the system reports.
McpPathPolicy gate_path_policy();

// The block reason for one string argument that looks like a path, or none.
std::optional<std::string> check_path_argument(std::string_view text, const McpPathPolicy& policy);
// Every string in the arguments, through arrays and object values in document order; the first
// reason found.
std::optional<std::string> check_tool_arguments(const Json& arguments, const McpPathPolicy& policy);
std::optional<std::string> check_resource_uri(std::string_view uri, const McpPathPolicy& policy);
// The values in the order of their names; the first reason found.
std::optional<std::string> check_prompt_arguments(const std::map<std::string, std::string>& arguments,
                                                  const McpPathPolicy& policy);

}  // namespace qm::mcp
