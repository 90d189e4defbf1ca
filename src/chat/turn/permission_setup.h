#pragma once
// The permission side of a chat turn: the conversation's mode with "auto" resolved, the gate
// with its tool environment, and the hook the agent consults before every tool call. When the
// turn ends, the conversation's cards still waiting are closed in the interface.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/judgment/review/probe_cache.h"
#include "agent-core/judgment/review/review_prompt.h"
#include "agent-core/tools/bash/sandbox_seam.h"
#include "src/chat/aux_models/aux_models.h"
#include "platform/runtime/cancel.h"
#include "src/chat/turn/turn_request.h"
#include "src/llm/agent_builder.h"
#include "src/llm/permission/gate.h"

namespace qm::db {
class Connection;
struct ConversationSettings;
}

namespace qm::chat {

struct TurnSandbox;

class TurnPermissions {
 public:
  TurnPermissions(std::shared_ptr<permission::PermissionGate> gate,
                  std::shared_ptr<permission::PendingPermissionRequests> pending, EventSink events);
  TurnPermissions(TurnPermissions&&) noexcept = default;
  TurnPermissions& operator=(TurnPermissions&&) = delete;
  ~TurnPermissions();

  const std::shared_ptr<permission::PermissionGate>& gate() const { return gate_; }

 private:
  std::shared_ptr<permission::PermissionGate> gate_;
  std::shared_ptr<permission::PendingPermissionRequests> pending_;
  EventSink events_;
};

// The permission mode a turn runs in, decided before the shell is set up (a yolo turn runs the
// shell unconfined). An "auto" conversation whose reviewer model is not eligible runs in Ask.
struct TurnMode {
  // The conversation's mode as stored (or the default), before auto is resolved: what the pin
  // writes.
  permission::PermissionMode chosen = permission::PermissionMode::Ask;
  permission::GateMode gate = permission::GateMode::Ask;
  // Judged only: the reviewer model and the options its probe found working.
  std::optional<ModelChoice> judge;
  review::JudgeOptions judge_options;

  bool yolo() const { return gate == permission::GateMode::Yolo; }
  // "ask", "auto" or "yolo": the mode as the notes given to the model name it.
  std::string_view name() const;
};

// The conversation's mode for this turn: its settings' mode when they were read, else the
// default setting. Auto is resolved to its judge; the result is logged. Never throws.
TurnMode choose_turn_mode(const TurnRequest& request, const TurnContext& context,
                          const std::optional<db::ConversationSettings>& settings, const rt::CancellationToken& cancel);
// A conversation with no valid stored mode (no live row, NULL or another text) gets the chosen
// mode written into its settings, so that a later change of the default does not change it. A
// write, so a send's turn runs it once its user message is stored. Never throws.
void pin_turn_mode(const TurnRequest& request, const TurnContext& context, const TurnMode& mode);

// Writes `mode` as the conversation's stored mode unless a valid one is stored already; a
// failed read or write is logged and left. Exposed for the tests of the pin's edge cases.
void pin_permission_mode(db::Connection& conn, const std::string& conversation_id, permission::PermissionMode mode);

// The pin with the mode the turn would choose from the stored settings, for
// the command that stores the turn's user message: run inside that commit, the turn then finds
// the mode stored and writes nothing, so the first turn waits for one disk sync, not two.
void pin_conversation_permission_mode(db::Connection& conn, const std::string& conversation_id);

// The conversation before this turn as the reviewer reads it: the user's texts and the tool
// inputs of the replies on the active branch (the last 40 messages, the turn's own user
// message left out), then the turn's user text.
std::vector<review::TranscriptItem> load_review_history(db::Connection* conn, const std::string& conversation_id,
                                                        const std::string& user_message_id,
                                                        const std::string& user_message_text);

// The gate of the turn in `mode` (with its reviewer in Judged). Puts the gate's hook into
// `config.permission_hook`, and the gate itself in as the confined shell's escalation handler
// (the shell's settings are made first: the gate needs the sandbox's facts). `sandbox`, when
// given, tells the gate the shell's confinement, scratch folder and shared flags, and receives
// the one-time escapes the gate approves.
TurnPermissions set_up_turn_permissions(const TurnRequest& request, const TurnContext& context, const TurnMode& mode,
                                        EventSink events, const rt::CancellationToken& cancel,
                                        llm::AgentConfig& config, const TurnSandbox* sandbox = nullptr);

}  // namespace qm::chat
