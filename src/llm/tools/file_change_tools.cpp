/*
 * Builds the edit and write tools from settings made by one function: workspace, optional file
 * history and a check on write paths.
 */
#include "src/llm/tools/file_change_tools.h"

#include <memory>

#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/tools/files/edit_tool.h"
#include "agent-core/tools/files/write_tool.h"

namespace qm::llm {
namespace {

file_tools::ChangeToolSettings settings_of(const AgentConfig& config) {
  file_tools::ChangeToolSettings s;
  s.workspace = config.project_root;
  // Without a history directory the field keeps its default.
  if (config.file_history_dir) s.history = file_tools::file_history_turn(*config.file_history_dir);
  // The hook's second argument is left unnamed because the decision rests on the path alone.
  s.protected_write = [](const std::string& path, const std::optional<std::filesystem::path>&) {
    return permission::check_protected_write_path(path);
  };
  return s;
}

}  // namespace

agent::ToolHandle build_edit_tool(const AgentConfig& config) {
  return std::make_shared<file_tools::EditTool>(settings_of(config));
}

agent::ToolHandle build_write_tool(const AgentConfig& config) {
  return std::make_shared<file_tools::WriteTool>(settings_of(config));
}

}  // namespace qm::llm
