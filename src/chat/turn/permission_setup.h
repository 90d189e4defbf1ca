#pragma once
// The permission side of a chat turn: the conversation's mode with "auto" resolved, the gate
// with its tool environment, and the hook the agent consults before every tool call. When the
// turn ends, the conversation's cards still waiting are closed in the interface.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent-core/tools/bash/sandbox_seam.h"
#include "platform/runtime/cancel.h"
#include "src/chat/turn/turn.h"
#include "src/llm/agent_builder.h"
#include "src/llm/permission/gate.h"

namespace qm::db {
struct ConversationSettings;
}

namespace qm::chat {

struct TurnSandbox;

// The bash tool's escalation after a sandbox block, answered by the turn's gate. The shell's
// settings are made before the gate (the gate needs the sandbox's facts), so the gate is bound
// once it exists; a block before that, or without a gate, is declined.
class GateSandboxEscalation final : public bash_tool::SandboxEscalationHandler {
 public:
  void bind(std::shared_ptr<permission::SandboxEscalationHandler> handler);
  bash_tool::EscalationOutcome request_escalation(const bash_tool::SandboxEscalationRequest& request,
                                                  const rt::CancellationToken& cancel) override;

 private:
  std::mutex mu_;
  std::shared_ptr<permission::SandboxEscalationHandler> handler_;
};

class TurnPermissions {
 public:
  TurnPermissions(std::shared_ptr<permission::PermissionGate> gate,
                  std::shared_ptr<permission::PendingPermissionRequests> pending, UiEventSink events);
  TurnPermissions(TurnPermissions&&) noexcept = default;
  TurnPermissions& operator=(TurnPermissions&&) = delete;
  ~TurnPermissions();

  const std::shared_ptr<permission::PermissionGate>& gate() const { return gate_; }
  // What the bash tool calls when the sandbox blocked a command.
  std::shared_ptr<permission::SandboxEscalationHandler> escalation_handler() const;

 private:
  std::shared_ptr<permission::PermissionGate> gate_;
  std::shared_ptr<permission::PendingPermissionRequests> pending_;
  UiEventSink events_;
};

// True when the conversation runs in the yolo mode (the shell then runs unconfined).
bool is_yolo_mode(const std::optional<db::ConversationSettings>& settings);

// The mode of the turn: the conversation's own, "auto" resolved to Judged when a reviewer
// session starts, else Ask. Puts the gate's hook into `config.permission_hook`. `sandbox`, when
// given, tells the gate the shell's confinement, scratch folder and shared flags, and receives
// the one-time escapes the gate approves.
TurnPermissions set_up_turn_permissions(const TurnRequest& request, const TurnContext& context,
                                        const std::optional<db::ConversationSettings>& settings, UiEventSink events,
                                        const rt::CancellationToken& cancel, llm::AgentConfig& config,
                                        const TurnSandbox* sandbox = nullptr);

}  // namespace qm::chat
