#pragma once
// The permission side of a chat turn: the conversation's mode with "auto" resolved, the gate
// with its tool environment, and the hook the agent consults before every tool call. When the
// turn ends, the conversation's cards still waiting are closed in the interface.

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/cancel.h"
#include "src/chat/turn/turn.h"
#include "src/llm/agent_builder.h"
#include "src/llm/permission/gate.h"

namespace qm::db {
struct ConversationSettings;
}

namespace qm::chat {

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

// The mode of the turn: the conversation's own, "auto" resolved to Judged when a reviewer
// session starts, else Ask. Puts the gate's hook into `config.permission_hook`.
TurnPermissions set_up_turn_permissions(const TurnRequest& request, const TurnContext& context,
                                        const std::optional<db::ConversationSettings>& settings, UiEventSink events,
                                        const rt::CancellationToken& cancel, llm::AgentConfig& config);

}  // namespace qm::chat
