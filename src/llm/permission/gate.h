#pragma once
// The permission gate of one chat turn. Every tool call of the turn passes it before it runs:
// the call is allowed, refused (the model reads "Permission denied: " and the reason), put to
// the user on a card ("permission-requested", answered through `resolve_permission`), or, in
// the Judged mode, handed to the automatic reviewer. The gate is also the bash tool's
// escalation handler: it answers when the sandbox blocked a command (the sandbox escalation
// card, or a report for the reviewer's log).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/agent/hook.h"
#include "agent-core/judgment/permission/grants.h"
#include "agent-core/judgment/permission/sandbox_escape.h"
#include "agent-core/judgment/permission/vocabulary.h"
#include "agent-core/tools/bash/sandbox_seam.h"
#include "platform/events/emitter.h"
#include "platform/runtime/cancel.h"
#include "src/llm/permission/registries.h"

namespace qm::permission {

class ReviewSession;
struct ActionFacts;

// MCP tool hints shared with the turn, read under the read lock.
struct SharedMcpHints {
  mutable std::shared_mutex mu;
  McpHintMap hints;
};

// Where and how the tools of the turn run.
struct ToolCallEnvironment {
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> second_folder;
  ApprovedSandboxEscapesHandle approved_escapes = std::make_shared<ApprovedSandboxEscapes>();
  std::shared_ptr<SharedMcpHints> mcp_hints;
  std::shared_ptr<std::atomic<bool>> session_network_grant;
  std::shared_ptr<ReviewSession> review_session;  // present only in the Judged mode
  std::shared_ptr<std::atomic<bool>> second_session_flag;
  bool sandbox_enabled = false;
};

struct PermissionCheckResult {
  std::optional<std::string> denial;  // absent: allowed; present: the text for the model
  std::string reason;                 // for the log line only
  bool allowed() const { return !denial.has_value(); }
};

inline constexpr std::chrono::seconds kDecisionTimeLimit{600};

class PermissionGate final : public bash_tool::SandboxEscalationHandler {
 public:
  struct Options {
    std::string conversation_id;
    TurnOwner owner = 0;  // the turn the gate serves: its cards are registered under it
    std::optional<std::filesystem::path> remembered_grants_path;
    ToolCallEnvironment environment;
    std::chrono::steady_clock::duration decision_time_limit = kDecisionTimeLimit;
    std::shared_ptr<SessionPermissionGrants> session_grants;
    std::shared_ptr<PendingPermissionRequests> pending_requests;
    EventSink events;
    GateMode mode = GateMode::Ask;
    // Told why a call that is not a read ran without a question (with the call's id), as the
    // interface is: kept, so that a page opened later says it too. May throw; it is then let be.
    std::function<void(const std::string& tool_call_id, const std::string& reason)> record_allowed;
  };

  explicit PermissionGate(Options options);

  const std::string& conversation_id() const { return o_.conversation_id; }
  TurnOwner owner() const { return o_.owner; }
  GateMode mode() const { return o_.mode; }
  const ToolCallEnvironment& environment() const { return o_.environment; }

  // The decision for one call. `cancel` ends every wait (a stopped turn).
  PermissionCheckResult check_tool_call(const std::string& tool, const std::optional<std::string>& tool_call_id,
                                        const nlohmann::json& arguments, const rt::CancellationToken& cancel);

  PermissionCheckResult ask_user_approval(const std::string& tool, const nlohmann::json& arguments,
                                          const std::string& subject, const std::optional<CardWarning>& warning,
                                          const std::optional<SandboxEscape>& escape,
                                          const rt::CancellationToken& cancel,
                                          const std::optional<std::string>& tool_call_id = std::nullopt);

  // The card names the call it waits for (`tool_call_id` of the request, else the one given),
  // so that the interface shows that call as waiting for the user rather than running.
  bash_tool::EscalationOutcome ask_sandbox_escalation(const bash_tool::SandboxEscalationRequest& report,
                                                      const std::optional<SandboxEscape>& escape,
                                          bool retry_option, const rt::CancellationToken& cancel);

  // What the bash tool calls after the sandbox blocked a command: in the Judged mode the block
  // is recorded for the reviewer's log ("run anyway" stays possible), otherwise the user is asked.
  bash_tool::EscalationOutcome request_escalation(const bash_tool::SandboxEscalationRequest& report,
                                                  const rt::CancellationToken& cancel) override;

  ToolCallContext snapshot_tool_call_context() const;
  GrantSet collect_granted_keys() const;
  void record_session_grant(const GrantScope& scope);
  void emit_permission_resolved(const std::string& request_id) const;
  void emit(std::string_view event, const nlohmann::json& payload) const;

  // After a step with tool calls: lets the reviewer start looking at them at once.
  void start_step_reviews(const std::vector<std::pair<std::string, nlohmann::json>>& calls);

 private:
  PermissionCheckResult review_call(const std::string& tool, const std::optional<std::string>& tool_call_id,
                                    const nlohmann::json& arguments, const ActionFacts& facts,
                                    const ToolCallContext& context, const rt::CancellationToken& cancel);
  void approve_bash_escape(const nlohmann::json& arguments, const SandboxEscape& escape) const;

  Options o_;
};

// The agent's tool-call hook over a shared gate.
agent::HookHandle make_permission_hook(std::shared_ptr<PermissionGate> gate);

// The call as log lines show it: commands and URLs redacted, other subjects collapsed and cut.
std::string summarize_tool_arguments(std::string_view tool, const nlohmann::json& arguments);
// Why a call that needed no question ran.
std::string permission_reason_text(GateMode mode, const ToolCallContext& context, std::string_view tool,
                                   const nlohmann::json& arguments);

// End of a turn: closes the conversation's waiting cards and tells the interface to drop them.
// Closes the cards still waiting that `owner` (one turn) opened and announces each as
// resolved.
void close_owned_requests(PendingPermissionRequests& pending, TurnOwner owner, const EventSink& events);
void close_conversation_requests(PendingPermissionRequests& pending, const std::string& conversation_id,
                                 const EventSink& events);

}  // namespace qm::permission
