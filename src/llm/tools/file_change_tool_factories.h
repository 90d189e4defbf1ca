#pragma once
// The edit and write tools of a turn, built from its agent configuration.

#include "agent-core/agent/tool.h"
#include "src/llm/agent_builder.h"

namespace qm::llm {

// Both tools of one turn share its workspace, file-history context and path policy.
agent::ToolHandle build_edit_tool(const AgentConfig& config);
agent::ToolHandle build_write_tool(const AgentConfig& config);

}  // namespace qm::llm
