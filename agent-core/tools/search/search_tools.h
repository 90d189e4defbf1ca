#pragma once
// The model's grep and glob tools: their definitions, and a call that reads the arguments,
// picks and checks the search root, and runs the search on the search executor under a time
// limit (30 seconds for grep, 15 for glob) that is a deadline on the search's token.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/agent/tool.h"
#include "agent-core/tools/files/frame.h"
#include "agent-core/tools/search/search_policy.h"

namespace qm::tools::search {

// What one turn gives its grep or glob tool.
struct SearchToolSettings {
  std::optional<std::string> working_dir;          // the default root
  std::optional<std::filesystem::path> workspace;  // handed to the root check
  std::shared_ptr<const file_tools::FileAccess> fs = file_tools::new_local_file_access();
  SearchPolicy policy = default_search_policy();
  std::chrono::milliseconds time_limit{0};  // 0: the tool's own limit
};

agent::ToolHandle new_grep_tool(SearchToolSettings settings);
agent::ToolHandle new_glob_tool(SearchToolSettings settings);

// The texts the model reads.
std::string grep_tool_description();
agent::ToolSchema grep_tool_parameters(const std::optional<std::string>& working_dir);
std::string glob_tool_description();
agent::ToolSchema glob_tool_parameters(const std::optional<std::string>& working_dir);

}  // namespace qm::tools::search
