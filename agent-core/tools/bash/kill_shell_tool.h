#pragma once
// The model's `kill_shell` tool: ends the conversation's persistent shell (its whole process
// group, background jobs included); the next bash call starts a fresh one.

#include "agent-core/agent/tool.h"
#include "agent-core/tools/bash/session_manager.h"

namespace qm::bash_tool {

class KillShellTool : public agent::Tool {
 public:
  explicit KillShellTool(SlotHandle slot) : slot_(std::move(slot)) {}

  std::string name() const override { return "kill_shell"; }
  std::string description() const override;
  agent::ToolSchema schema() const override;
  agent::ToolResult call(const agent::Json& args, const agent::ToolContext& ctx) const override;

 private:
  SlotHandle slot_;
};

}  // namespace qm::bash_tool
