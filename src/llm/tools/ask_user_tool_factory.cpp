/*
 * Wraps the configuration's handler in the ask_user tool; without a handler the result is a null
 * handle that callers must check for.
 */
#include "src/llm/tools/ask_user_tool_factory.h"

#include "agent-core/tools/ask_user/ask_user_tool.h"
#include "src/llm/agent_builder.h"
#include "src/llm/tools/ask_user_broker.h"

namespace qm::llm {

agent::ToolHandle build_ask_user_tool(const AgentConfig& config) {
  if (!config.ask_user_handler) return nullptr;
  return std::make_shared<agent::tools::AskUserTool>(config.ask_user_handler);
}

}  // namespace qm::llm
