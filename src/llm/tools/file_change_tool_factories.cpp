/*
 * Builds the edit and write tools from settings made by one function: workspace, optional file
 * history, a check on write paths and a check on what results may show. The two checks capture
 * nothing, so they do not depend on the configuration staying alive.
 */
#include "src/llm/tools/file_change_tool_factories.h"

#include <sys/stat.h>

#include <memory>

#include "agent-core/judgment/permission/linked_files.h"
#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/tools/files/edit_tool.h"
#include "agent-core/tools/files/write_tool.h"

namespace qm::llm {
namespace {

file_tools::ChangeToolSettings settings_of(const AgentConfig& config) {
  file_tools::ChangeToolSettings s;
  s.workspace = config.project_root;
  if (config.file_history_dir) s.history = file_tools::file_history_turn(*config.file_history_dir);
  s.protected_write = [](const std::string& path, const std::optional<std::filesystem::path>&) {
    return permission::check_protected_write_path(path);
  };
  // What the read tool refuses, by name or as another name of a refused file, the edit and
  // write results never show.
  s.read_block = [](const std::string& path,
                    const std::optional<std::filesystem::path>& workspace) -> std::optional<std::string> {
    // The name is judged first because that needs no file: a refused name stays refused even if
    // nothing exists there.
    if (auto reason = permission::read_block_reason(path)) return reason;
    struct stat st{};
    // stat follows links, so `st` describes the target. When it fails, as for a file not yet
    // created, there is no file to compare.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return permission::linked_read_block(st, path, workspace);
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
