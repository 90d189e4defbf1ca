#include "src/llm/tools/search_tool_factories.h"

#include "agent-core/tools/search/search_tools.h"
#include "src/services/logger.h"

namespace qm::llm {
namespace {

constexpr std::string_view kSearchToolsLogTarget = "quillmere_desktop_lib::llm::agent_builder";

tools::search::SearchToolSettings settings_for(const std::optional<std::string>& working_dir, const AgentConfig& config) {
  tools::search::SearchToolSettings s;
  s.working_dir = working_dir;
  s.workspace = config.project_root;
  return s;
}

}  // namespace

agent::ToolHandle build_grep_tool(const AgentConfig& config) {
  if (config.grep_working_dir)
    qm::log::info(kSearchToolsLogTarget, "🔎 Grep tool configured with working directory: {}", *config.grep_working_dir);
  return tools::search::new_grep_tool(settings_for(config.grep_working_dir, config));
}

agent::ToolHandle build_glob_tool(const AgentConfig& config) {
  if (config.glob_working_dir)
    qm::log::info(kSearchToolsLogTarget, "📂 Glob tool configured with working directory: {}", *config.glob_working_dir);
  return tools::search::new_glob_tool(settings_for(config.glob_working_dir, config));
}

}  // namespace qm::llm
