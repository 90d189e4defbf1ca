#pragma once
// Builds the turn's ask_user tool over the turn's AskUserHandler.

#include "agent-core/agent/tool.h"

namespace qm::llm {

struct AgentConfig;

// The tool when the configuration carries a handler, else nothing.
agent::ToolHandle build_ask_user_tool(const AgentConfig& config);

}  // namespace qm::llm
