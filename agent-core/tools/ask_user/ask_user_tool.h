#pragma once
// The ask_user tool: the model asks the user one to four short questions, waits for the
// answers through the host's hook and continues with a text that says what was answered.

#include <memory>
#include <string>

#include "agent-core/agent/tool.h"
#include "agent-core/tools/ask_user/records.h"

namespace qm::agent::tools {

std::string ask_user_tool_description();
ToolSchema ask_user_tool_parameters();

class AskUserTool final : public Tool {
 public:
  explicit AskUserTool(std::shared_ptr<AskUserHook> hook) : hook_(std::move(hook)) {}

  std::string name() const override { return "ask_user"; }
  std::string description() const override { return ask_user_tool_description(); }
  ToolSchema schema() const override { return ask_user_tool_parameters(); }
  ToolResult call(const Json& args, const ToolContext& ctx) const override;

 private:
  std::shared_ptr<AskUserHook> hook_;
};

}  // namespace qm::agent::tools
