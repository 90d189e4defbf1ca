/*
 * Decides how a turn's tool calls are permitted and builds the gate that applies it.
 * choose_turn_mode turns the conversation's mode into a gate mode, probing a judge model when that
 * mode is Auto; set_up_turn_permissions takes the result, starts a reviewer for a Judged gate and
 * installs the gate as the config's permission hook. When the mode, an eligible judge or the
 * reviewer cannot be had, the turn falls back to Ask. The pin functions store the chosen mode so
 * that later turns read the same one. TurnPermissions holds the gate during the turn and, when
 * destroyed, clears what the turn left open, matched by its owner.
 */
#include "src/chat/turn/permission_setup.h"

#include "platform/json/capped.h"
#include "src/chat/turn/sandbox_setup.h"

#include "src/services/logger.h"
#include "src/db/conversations/conversation_settings.h"
#include "agent-core/judgment/review/review_prompt.h"
#include "agent-core/judgment/review/run_anyway.h"
#include "src/llm/auto_review/model_judge_client.h"
#include "src/llm/auto_review/reviewer_model.h"
#include "src/llm/permission/judged_session.h"
#include "agent-core/tools/bash/sandbox/policy.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"

namespace qm::chat {

namespace {
constexpr std::string_view kPermissionSetupLogTarget = "quillmere_desktop_lib::chat::turn";
constexpr std::string_view kReviewLogTarget = "quillmere_desktop_lib::auto_review";
// How many messages before the turn the reviewer's transcript is drawn from.
constexpr std::size_t kReviewHistoryMessages = 40;

// The store and the gate have separate enums that meet in their text form. A text the gate does
// not know becomes Ask, so an unknown mode never loosens the checks.
permission::PermissionMode to_gate_vocabulary(db::PermissionMode mode) {
  return permission::parse_permission_mode(db::to_text(mode)).value_or(permission::PermissionMode::Ask);
}

// Step 1: the settings read at the start of the turn decide; without them, the default.
permission::PermissionMode conversation_mode(const TurnContext& context,
                                             const std::optional<db::ConversationSettings>& settings) {
  if (settings) return to_gate_vocabulary(settings->permission_mode);
  // A missing database and a failed read have the same outcome as an unknown mode: the user is
  // asked.
  if (!context.state.db.main) return permission::PermissionMode::Ask;
  try {
    auto conn = context.state.db.main->acquire();
    return to_gate_vocabulary(db::read_default_permission_mode(*conn));
  } catch (const std::exception&) {
    return permission::PermissionMode::Ask;
  }
}

// Names the gate's mode, not the conversation's: an Auto conversation whose judge was not eligible
// is logged as "Ask".
std::string_view log_name(permission::GateMode mode) {
  switch (mode) {
    case permission::GateMode::Judged: return "Auto";
    case permission::GateMode::Yolo: return "Yolo";
    case permission::GateMode::Ask: break;
  }
  return "Ask";
}

// Input that is absent or does not parse, such as text cut off after {"a":, becomes null instead
// of an exception, so the call still shows up in the transcript under its tool name.
nlohmann::json parse_tool_input(const std::optional<std::string>& input) {
  if (!input) return nullptr;
  auto parsed = qm::json::parse_capped(*input, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

// The reviewer of a Judged turn over the judge that the mode step accepted.
std::shared_ptr<permission::ReviewSession> start_review_session(const TurnRequest& request, const TurnContext& context,
                                                                const TurnMode& mode, const TurnSandbox* sandbox,
                                                                const rt::CancellationToken& cancel,
                                                                permission::TurnOwner owner) {
  // A null result, here or from the catch below, is the caller's signal to turn the gate to Ask.
  if (!mode.judge) return nullptr;
  try {
    permission::JudgedReviewSession::Config c;
    c.client = std::make_shared<auto_review::ModelJudgeClient>(*mode.judge);
    c.options = mode.judge_options;
    c.environment.os = review::current_os_name();
    if (sandbox) {
      if (sandbox->project_root) c.environment.workspace = sandbox::display_path(*sandbox->project_root);
      // The reviewer is given the grant's value as it stands now. The gate's environment holds the
      // flag itself, so a grant made later in the turn does not change these facts.
      bool network = false;
      if (context.state.bash_sessions) {
        if (auto flag = context.state.bash_sessions->session_network_grant(request.conversation_id)) network = flag->load();
      }
      // No description leaves the sandbox facts unset, and the reviewer starts without them.
      if (auto facts = sandbox::describe_sandbox(sandbox->project_root, sandbox->scratch_dir, sandbox->sandbox_enabled,
                                                 network))
        c.environment.sandbox = review::SandboxFacts{facts->writable_roots, facts->temp_channel, facts->network_enabled};
    }
    // The history is optional: when no connection can be had, the reviewer still starts, with the
    // current message as its whole transcript.
    std::optional<db::PooledConnection> conn;
    try {
      if (context.state.db.main) conn.emplace(context.state.db.main->acquire());
    } catch (const std::exception& e) {
      qm::log::warn(kReviewLogTarget, "🛡️ [auto_review] Transcript history unreadable: {}", e.what());
    }
    // The first star opens the optional and the second the pooled handle. The raw pointer is used
    // only within this call, while `conn` still holds the connection.
    c.history = load_review_history(conn ? &**conn : nullptr, request.conversation_id, request.user_message_id,
                                    request.user_message_text);
    c.decision_log = state::auto_review_decisions_path();
    c.cancel = cancel.child();
    c.judge_key = auto_review::judge_key_for(*mode.judge);
    c.owner = owner;
    return std::make_shared<permission::JudgedReviewSession>(std::move(c));
  } catch (const std::exception& e) {
    qm::log::warn(kPermissionSetupLogTarget, "🛡️ [permission] Reviewer could not start: {}", e.what());
    return nullptr;
  }
}

}  // namespace

// Follows the gate mode as log_name does, so an Auto conversation that fell back to Ask gives
// "ask" here.
std::string_view TurnMode::name() const {
  switch (gate) {
    case permission::GateMode::Judged: return "auto";
    case permission::GateMode::Yolo: return "yolo";
    case permission::GateMode::Ask: break;
  }
  return "ask";
}

namespace {

// True when the conversation's row holds a mode the gate reads: the pin then changes nothing. A
// failed read is not an answer; the caller's own path reports it.
bool stored_mode_is_pinned(db::Connection& conn, const std::string& conversation_id) {
  // Three cases answer false besides a failed read: no live row, a row whose mode is NULL, and a
  // stored text that the gate cannot parse. In each of them there is still something to pin.
  try {
    auto row = conn.query_opt(
        "SELECT permission_mode FROM conversation_settings WHERE conversation_id = ? AND deleted_at IS NULL",
        conversation_id);
    if (!row) return false;
    auto stored = row->get<std::optional<std::string>>(0);
    return stored && permission::parse_permission_mode(*stored).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void pin_permission_mode(db::Connection& conn, const std::string& conversation_id, permission::PermissionMode mode) {
  // Every turn after a conversation's first finds its mode pinned: a plain read says so without
  // taking the write lock.
  if (stored_mode_is_pinned(conn, conversation_id)) return;
  // One transaction, so that a mode the user stores meanwhile is never overwritten by the pin.
  std::optional<db::Transaction> tx;
  std::optional<std::string> stored;
  try {
    // Opened inside the try but declared before it, so that one transaction spans this read and
    // the write in the second try block. Each return before the commit leaves nothing written.
    tx.emplace(conn);
    auto row = conn.query_opt(
        "SELECT permission_mode FROM conversation_settings WHERE conversation_id = ? AND deleted_at IS NULL",
        conversation_id);
    if (row) stored = row->get<std::optional<std::string>>(0);
  } catch (const std::exception& e) {
    qm::log::warn(kPermissionSetupLogTarget, "⚠️ [agent_streaming] Stored permission mode unreadable: {}", e.what());
    return;
  }
  // Checked a second time because the first read was made outside the transaction. If that read
  // found nothing and the user then stored "yolo", this read sees it and the pin gives way.
  if (stored && permission::parse_permission_mode(*stored)) return;
  try {
    db::UpdateConversationSettingsRequest req;
    // Only the mode is set in the request. The conversion goes through the text form, the reverse
    // of to_gate_vocabulary.
    req.permission_mode = db::parse_permission_mode(permission::to_text(mode));
    db::save_conversation_settings(conn, conversation_id, req);
    tx->commit();
  } catch (const std::exception& e) {
    qm::log::warn(kPermissionSetupLogTarget, "⚠️ [agent_streaming] Could not pin permission mode: {}", e.what());
  }
}

// Pins the mode the conversation chose, not the one the gate ended up with. An Auto conversation
// that ran this turn as Ask for want of a judge stays Auto, and its next turn probes for a judge
// again.
void pin_turn_mode(const TurnRequest& request, const TurnContext& context, const TurnMode& mode) {
  if (!context.state.db.main) return;
  try {
    auto conn = context.state.db.main->acquire();
    pin_permission_mode(*conn, request.conversation_id, mode.chosen);
  } catch (const std::exception& e) {
    qm::log::warn(kPermissionSetupLogTarget, "⚠️ [agent_streaming] Stored permission mode unreadable: {}", e.what());
  }
}

// For Auto, the gate mode depends on the probe. With an eligible judge the result holds gate
// Judged plus the judge and its options; without one it holds chosen Auto, gate Ask and no judge.
// Other modes need neither a database read nor a probe here.
TurnMode choose_turn_mode(const TurnRequest& request, const TurnContext& context,
                          const std::optional<db::ConversationSettings>& settings, const rt::CancellationToken& cancel) {
  TurnMode mode;
  const permission::PermissionMode chosen = mode.chosen = conversation_mode(context, settings);
  // Final for every mode but Auto, which is resolved again below once the probe has answered.
  // Until then it is treated as having no judge.
  mode.gate = permission::resolve_gate_mode(chosen, permission::AutoModeResolution::Ask);
  if (chosen == permission::PermissionMode::Auto) {
    const ModelChoice& conversation_model = request.model;
    // Starts as the conversation's own model, so a missing database or a failed read of the
    // setting still leaves a judge to probe.
    ModelChoice judge = conversation_model;
    try {
      if (context.state.db.main) {
        // The connection goes back at the end of this block and is not held during the probe that
        // follows.
        auto conn = context.state.db.main->acquire();
        judge = auto_review::resolve_auto_review_model(*conn, conversation_model);
      }
    } catch (const std::exception&) {
      // The conversation's own model is the judge when the setting cannot be read.
    }
    auto probe = auto_review::probe_auto_review_judge(judge, cancel);
    const auto resolution = probe.eligible ? permission::AutoModeResolution::Judged : permission::AutoModeResolution::Ask;
    qm::log::info(kPermissionSetupLogTarget, "🛡️ [agent_streaming] auto resolved to {} (judge {})",
                  permission::display_name(resolution), judge.label());
    mode.gate = permission::resolve_gate_mode(chosen, resolution);
    // The judge is stored only when eligible; start_review_session takes an empty judge to mean
    // that there is no reviewer to start.
    if (probe.eligible) {
      mode.judge = std::move(judge);
      mode.judge_options = probe.options;
    }
  }
  qm::log::info(kPermissionSetupLogTarget, "🛡️ [agent_streaming] Permission mode: {}", log_name(mode.gate));
  return mode;
}

// Unlike pin_permission_mode, this takes the mode from the conversation's loaded settings and not
// from a turn, so it can run before the turn has chosen one.
void pin_conversation_permission_mode(db::Connection& conn, const std::string& conversation_id) {
  // A conversation whose mode is pinned already (every one after its first turn) needs no more
  // than this one read.
  if (stored_mode_is_pinned(conn, conversation_id)) return;
  try {
    // Read and written in one transaction, so a mode the user stores meanwhile is never
    // overwritten by the pin; inside the send's transaction a savepoint, so a pin that fails
    // never takes the message down with it.
    db::Transaction tx(conn);
    db::ConversationSettings settings;
    try {
      // Loaded inside the transaction, because the whole settings object is written back below.
      // Values read earlier could overwrite a change the user made in between.
      settings = db::load_conversation_settings(conn, conversation_id);
    } catch (const std::exception& e) {
      // The turn reads the settings again and pins then.
      qm::log::warn(kPermissionSetupLogTarget, "⚠️ [send_message] Stored permission mode unreadable: {}", e.what());
      return;
    }
    // Passing through the gate's vocabulary means that what is pinned is a mode the gate can read
    // back; one it does not know is pinned as Ask.
    const permission::PermissionMode chosen = to_gate_vocabulary(settings.permission_mode);
    const auto stored = db::parse_permission_mode(permission::to_text(chosen));
    if (!stored) return;
    settings.permission_mode = *stored;
    db::write_conversation_settings(conn, conversation_id, settings);
    tx.commit();
  } catch (const std::exception& e) {
    qm::log::warn(kPermissionSetupLogTarget, "⚠️ [agent_streaming] Could not pin permission mode: {}", e.what());
  }
}

// Builds the transcript in the order the messages were loaded: the user's texts and the tool calls
// of the replies, with the current message last. That last item is there even without a connection
// or when the history cannot be read, so the result is never empty.
std::vector<review::TranscriptItem> load_review_history(db::Connection* conn, const std::string& conversation_id,
                                                        const std::string& user_message_id,
                                                        const std::string& user_message_text) {
  std::vector<db::Message> messages;
  if (conn) {
    try {
      messages = db::load_branch_messages(*conn, conversation_id, std::nullopt, std::nullopt);
    } catch (const std::exception& e) {
      qm::log::warn(kReviewLogTarget, "🛡️ [auto_review] Transcript history unreadable: {}", e.what());
    }
  }
  // The current message may already be saved. It is taken out here and added from its text at the
  // end, so it appears once and in last place. Doing this before the cut keeps it from using up
  // one of the 40 places: of 43 loaded messages including it, 42 remain and the first 2 are
  // dropped.
  std::erase_if(messages, [&](const db::Message& m) { return m.id == user_message_id; });
  // The limit counts messages, not transcript items: a reply with five tool calls takes one place
  // and gives five items, and one without calls takes a place and gives none.
  if (messages.size() > kReviewHistoryMessages)
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kReviewHistoryMessages));

  std::vector<review::TranscriptItem> items;
  for (const auto& m : messages) {
    if (m.sender_type == "user") {
      items.push_back(review::TranscriptUser{m.content});
      continue;
    }
    if (m.sender_type != "assistant" && m.sender_type != "model") continue;
    // The reply's own text never reaches the reviewer; only what it asked tools to do.
    std::vector<db::ToolCall> calls;
    try {
      // `conn` cannot be null here, since without a connection `messages` is empty and the loop
      // does not run.
      calls = db::load_message_tool_calls(*conn, m.id);
    } catch (const std::exception&) {
      // Only this reply's calls are left out; the rest of the transcript is still built.
      continue;
    }
    for (const auto& call : calls) items.push_back(review::TranscriptToolInput{call.tool_name, parse_tool_input(call.tool_input)});
  }
  items.push_back(review::TranscriptUser{user_message_text});
  return items;
}

TurnPermissions::TurnPermissions(std::shared_ptr<permission::PermissionGate> gate,
                                 std::shared_ptr<permission::PendingPermissionRequests> pending, EventSink events)
    : gate_(std::move(gate)), pending_(std::move(pending)), events_(std::move(events)) {}

TurnPermissions::~TurnPermissions() {
  // Without a gate there is no owner or conversation to match, so there is nothing to clear.
  if (!gate_) return;
  // Only what this turn opened: a later turn of the conversation keeps its own.
  if (pending_) permission::close_owned_requests(*pending_, gate_->owner(), events_);
  // A "run anyway" the turn did not use does not carry over to later turns.
  review::clear_run_anyway_arms(gate_->conversation_id(), gate_->owner());
}

// Works in a fixed order: the environment is completed first, then the reviewer is started,
// because the gate takes the environment by move. The returned object must live as long as the
// turn, since its destruction closes the turn's open requests.
TurnPermissions set_up_turn_permissions(const TurnRequest& request, const TurnContext& context, const TurnMode& mode,
                                        EventSink events, const rt::CancellationToken& cancel,
                                        llm::AgentConfig& config, const TurnSandbox* sandbox) {
  permission::ToolCallEnvironment environment;
  if (sandbox) {
    environment.workspace = sandbox->project_root;
    environment.sandbox_enabled = sandbox->sandbox_enabled;
    environment.second_folder = sandbox->scratch_dir;
    if (context.state.bash_sessions) {
      // These are the session's own flags, not copies of their values, so the gate sees it when
      // they change during the turn.
      environment.session_network_grant = context.state.bash_sessions->session_network_grant(request.conversation_id);
      environment.second_session_flag = context.state.bash_sessions->session_cwd_moved_flag(request.conversation_id);
    }
    // What the user lets one command do outside the sandbox reaches the bash tool's own list.
    if (auto grants = sandbox->shared_sandbox_list) {
      // The forwarder holds `grants` by value because approvals arrive after this function has
      // returned.
      environment.approved_escapes->forward_to(
          [grants](const std::string& command, const std::optional<std::string>& workdir,
                   const permission::EscapeFacts& facts) {
            // The facts are passed by position, so their order must stay in step with the members
            // of SandboxGrant.
            grants->record(command, workdir,
                           bash_tool::SandboxGrant{facts.writable_roots, facts.network, facts.unsandboxed,
                                                   facts.removable_folders});
          });
    }
  }
  // Created empty before the gate exists, so that the gate and the MCP step can share one object;
  // the step replaces the map inside it, not the pointer.
  environment.mcp_hints = std::make_shared<permission::SharedMcpHints>();

  // One owner marks the reviewer, the gate and the requests the gate opens. The destructor uses it
  // to tell this turn's requests from those of a later turn in the same conversation.
  const permission::TurnOwner owner = permission::new_turn_owner();
  permission::GateMode gate_mode = mode.gate;
  if (gate_mode == permission::GateMode::Judged) {
    environment.review_session = start_review_session(request, context, mode, sandbox, cancel, owner);
    // Without a reviewer every check that would have been reviewed goes to the user.
    if (!environment.review_session) gate_mode = permission::GateMode::Ask;
  }

  // The gate and the returned TurnPermissions must use the same registry, including one made just
  // for this turn, or the clean-up would look for open requests in the wrong place.
  auto pending = context.state.pending_permissions ? context.state.pending_permissions
                                                   : std::make_shared<permission::PendingPermissionRequests>();
  permission::PermissionGate::Options options;
  options.conversation_id = request.conversation_id;
  options.owner = owner;
  options.remembered_grants_path = state::permission_grants_path();
  options.environment = std::move(environment);
  options.session_grants = context.state.session_grants;
  options.pending_requests = pending;
  options.events = events;
  options.mode = gate_mode;
  if (auto records = context.state.turn_records) {
    // Captures the records and the conversation id by value, as the gate keeps this callback after
    // `request` may be gone.
    options.record_allowed = [records, conversation = request.conversation_id](const std::string& call,
                                                                               const std::string& reason) {
      records->keep_reason(conversation, call, reason);
    };
  }
  auto gate = std::make_shared<permission::PermissionGate>(std::move(options));
  // The hook and the bash sandbox's escalation both get this same gate, so a command that asks to
  // leave the sandbox meets the same mode and grants as other calls. Both must be set before the
  // gate is moved into the result below.
  config.permission_hook = permission::make_permission_hook(gate);
  if (config.bash_sandbox) config.bash_sandbox->escalation = gate;
  return TurnPermissions(std::move(gate), std::move(pending), std::move(events));
}

}  // namespace qm::chat
