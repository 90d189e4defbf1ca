#pragma once
// The turn's grep and glob tools, built from the agent configuration: each gets its working
// directory (the default search root) and the turn's project root.

#include "agent-core/agent/tool.h"
#include "src/llm/agent_builder.h"

namespace qm::llm {

agent::ToolHandle build_grep_tool(const AgentConfig& config);
agent::ToolHandle build_glob_tool(const AgentConfig& config);

}  // namespace qm::llm
