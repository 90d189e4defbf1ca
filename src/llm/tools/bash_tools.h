#pragma once
// The agent builder's factories of the shell tools: a bash tool and a kill_shell tool over the
// conversation's session slot and the turn's inputs.

#include "agent-core/agent/tool.h"

namespace qm::llm {

struct AgentConfig;

agent::ToolHandle build_bash_tool(const AgentConfig& config);
agent::ToolHandle build_kill_shell_tool(const AgentConfig& config);

}  // namespace qm::llm
