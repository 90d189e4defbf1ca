#pragma once
// Hooks: objects the loop consults around every step (model call) and every tool call of a run
// (the chat turn's permission gate is one). Every operation has a default that changes
// nothing, so a hook overrides only what it needs. Hooks must not throw; an exception from a
// tool-call operation fails that call (its text is the result), one from a model operation
// leaves next() of the run.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/agent/tool.h"
#include "agent-core/providers/types.h"

namespace qm::agent {

// A hook's answer before a tool call.
struct ToolCallDecision {
  // Absent: the tool runs. Present: the tool does not run and this text is the call's
  // result for the model (for example "Permission denied: ...").
  std::optional<std::string> refusal;

  static ToolCallDecision proceed() { return {}; }
  static ToolCallDecision refuse(std::string result_text) { return {std::move(result_text)}; }
  bool refused() const { return refusal.has_value(); }
};

class Hook {
 public:
  virtual ~Hook() = default;

  // Before each model call, with the request as it will be sent.
  virtual void before_model_call(const providers::CompletionRequest& request) { (void)request; }

  // After each step whose answer asks for tools, with the whole answer (reasoning, text, then
  // the tool calls in the order the model gave them), before any of them runs. A reviewer can
  // start looking at all the calls of the step here.
  virtual void after_model_step(const providers::AssistantMessage& answer) { (void)answer; }

  // Before one tool call. The calls of one step run at the same time, so this may be entered
  // for several calls at once, from several threads. An unknown tool is refused by the loop
  // without asking the hooks.
  virtual ToolCallDecision before_tool_call(const providers::ToolCall& call, const ToolContext& ctx) {
    (void)call;
    (void)ctx;
    return ToolCallDecision::proceed();
  }

  // After a tool call that ran (not after a refusal), on the same thread as its
  // before_tool_call. The hook may rewrite the output the model will get; a failed call
  // arrives here as one text part holding its message.
  virtual void after_tool_call(const providers::ToolCall& call, const ToolContext& ctx, ToolOutput& output) {
    (void)call;
    (void)ctx;
    (void)output;
  }
};

using HookHandle = std::shared_ptr<Hook>;

}  // namespace qm::agent
