#pragma once
// The agent builder's factories of the shell tools: a bash tool and a kill_shell tool over the
// conversation's session slot and the turn's inputs.

#include "agent-core/agent/tool.h"

namespace qm::llm {

struct AgentConfig;

agent::ToolHandle build_bash_tool(const AgentConfig& config);
agent::ToolHandle build_kill_shell_tool(const AgentConfig& config);

// Deletes the turn's temporary spill files when the turn ends, on every path out of it.
class BashTurnCleanup {
 public:
  explicit BashTurnCleanup(const AgentConfig& config) : config_(config) {}
  BashTurnCleanup(const BashTurnCleanup&) = delete;
  BashTurnCleanup& operator=(const BashTurnCleanup&) = delete;
  ~BashTurnCleanup();

 private:
  const AgentConfig& config_;
};

}  // namespace qm::llm
