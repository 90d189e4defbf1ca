#include "src/chat/turn/permission_setup.h"

#include "src/chat/turn/sandbox_setup.h"

#include "src/services/logger.h"
#include "src/db/conversations/conversation_settings.h"
#include "agent-core/judgment/review/review_prompt.h"
#include "agent-core/judgment/review/run_anyway.h"
#include "src/llm/auto_review/model_judge_client.h"
#include "src/llm/auto_review/reviewer_model.h"
#include "src/llm/permission/judged_session.h"

namespace qm::chat {

namespace {
constexpr std::string_view kPermissionSetupLogTarget = "quillmere_desktop_lib::permission";

permission::PermissionMode mode_of(const std::optional<db::ConversationSettings>& settings) {
  if (!settings) return permission::PermissionMode::Ask;
  auto parsed = permission::parse_permission_mode(db::to_text(settings->permission_mode));
  return parsed.value_or(permission::PermissionMode::Ask);
}
// The conversation before this turn as the reviewer reads it: the user's own words and the
// agent's earlier tool inputs, oldest first. The turn's prompt is the last user entry.
std::vector<review::TranscriptItem> review_history(const TurnRequest& request) {
  std::vector<review::TranscriptItem> items;
  for (const auto& m : request.turn_messages) {
    if (m.role == "user" && !m.content.empty()) items.push_back(review::TranscriptUser{m.content});
    if (m.role != "assistant") continue;
    for (const auto& call : m.tool_calls) {
      nlohmann::json args;
      try {
        args = nlohmann::json::parse(call.arguments);
      } catch (const std::exception&) {
        args = nullptr;
      }
      items.push_back(review::TranscriptToolInput{call.name, std::move(args)});
    }
  }
  return items;
}

// The reviewer of an auto-mode turn, when one is eligible; none sends the turn to the Ask mode,
// so a check that would have been reviewed goes to the user, never through unasked.
std::shared_ptr<permission::ReviewSession> start_review_session(const TurnRequest& request, const TurnContext& context,
                                                                const std::optional<std::string>& workspace,
                                                                const rt::CancellationToken& cancel) {
  try {
    auto_review::ModelConfig conversation_model{request.provider_type, request.model_id, request.api_key,
                                                request.base_url, request.api_style};
    auto_review::ModelConfig reviewer = conversation_model;
    if (context.state.db.main) {
      auto conn = context.state.db.main->acquire();
      reviewer = auto_review::resolve_auto_review_model(*conn, conversation_model);
    }
    auto probe = auto_review::probe_auto_review_judge(reviewer, cancel);
    if (!probe.eligible) {
      qm::log::info(kPermissionSetupLogTarget, "🛡️ [permission] No eligible reviewer: {}", probe.message);
      return nullptr;
    }
    permission::JudgedReviewSession::Config c;
    c.client = std::make_shared<auto_review::ModelJudgeClient>(reviewer);
    c.options = probe.options;
    c.environment.os = review::current_os_name();
    c.environment.workspace = workspace;
    c.history = review_history(request);
    c.decision_log = state::auto_review_decisions_path();
    c.cancel = cancel.child();
    c.judge_key = auto_review::judge_key_for(reviewer);
    return std::make_shared<permission::JudgedReviewSession>(std::move(c));
  } catch (const std::exception& e) {
    qm::log::warn(kPermissionSetupLogTarget, "🛡️ [permission] Reviewer could not start: {}", e.what());
    return nullptr;
  }
}

}  // namespace

void GateSandboxEscalation::bind(std::shared_ptr<permission::SandboxEscalationHandler> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

bash_tool::EscalationOutcome GateSandboxEscalation::request_escalation(const bash_tool::SandboxEscalationRequest& request,
                                                                       const rt::CancellationToken& cancel) {
  std::shared_ptr<permission::SandboxEscalationHandler> handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  if (!handler) return bash_tool::EscalationOutcome::Declined;
  permission::SandboxBlockReport report;
  report.command = request.command;
  report.detail = request.line;
  switch (request.failure_class) {
    case bash_tool::SandboxFailureClass::Filesystem: report.kind = permission::SandboxBlockKind::Filesystem; break;
    case bash_tool::SandboxFailureClass::Network: report.kind = permission::SandboxBlockKind::Network; break;
    case bash_tool::SandboxFailureClass::Credentials: report.kind = permission::SandboxBlockKind::Credentials; break;
  }
  switch (handler->handle_sandbox_block(report, cancel)) {
    case permission::EscalationAnswer::RunOutsideSandbox: return bash_tool::EscalationOutcome::RunOnceOutside;
    case permission::EscalationAnswer::AllowNetworkForSession: return bash_tool::EscalationOutcome::AllowNetworkForSession;
    case permission::EscalationAnswer::Reported: return bash_tool::EscalationOutcome::ReportedInAutoMode;
    case permission::EscalationAnswer::Deny: break;
  }
  return bash_tool::EscalationOutcome::Declined;
}

bool is_yolo_mode(const std::optional<db::ConversationSettings>& settings) {
  return mode_of(settings) == permission::PermissionMode::Yolo;
}

TurnPermissions::TurnPermissions(std::shared_ptr<permission::PermissionGate> gate,
                                 std::shared_ptr<permission::PendingPermissionRequests> pending, UiEventSink events)
    : gate_(std::move(gate)), pending_(std::move(pending)), events_(std::move(events)) {}

TurnPermissions::~TurnPermissions() {
  if (!gate_) return;
  if (pending_) permission::close_conversation_requests(*pending_, gate_->conversation_id(), events_);
  // A "run anyway" the turn did not use does not carry over to later turns.
  review::clear_run_anyway_arms(gate_->conversation_id());
}

std::shared_ptr<permission::SandboxEscalationHandler> TurnPermissions::escalation_handler() const {
  return permission::make_escalation_handler(gate_);
}

TurnPermissions set_up_turn_permissions(const TurnRequest& request, const TurnContext& context,
                                        const std::optional<db::ConversationSettings>& settings, UiEventSink events,
                                        const rt::CancellationToken& cancel, llm::AgentConfig& config,
                                        const TurnSandbox* sandbox) {
  permission::PermissionMode chosen = mode_of(settings);
  permission::ToolCallEnvironment environment;
  if (settings && settings->working_directory) environment.workspace = std::filesystem::path(*settings->working_directory);
  if (sandbox) {
    environment.sandbox_enabled = sandbox->sandbox_enabled;
    environment.second_folder = sandbox->scratch_dir;
    if (context.state.bash_sessions) {
      environment.session_network_grant = context.state.bash_sessions->session_network_grant(request.conversation_id);
      environment.second_session_flag = context.state.bash_sessions->session_cwd_moved_flag(request.conversation_id);
    }
    // What the user lets one command do outside the sandbox reaches the bash tool's own list.
    if (auto grants = sandbox->shared_sandbox_list) {
      environment.approved_escapes->forward_to(
          [grants](const std::string& command, const std::optional<std::string>& workdir,
                   const permission::EscapeFacts& facts) {
            grants->record(command, workdir,
                           bash_tool::SandboxGrant{facts.writable_roots, facts.network, facts.unsandboxed,
                                                   facts.removable_folders});
          });
    }
  }
  environment.mcp_hints = std::make_shared<permission::SharedMcpHints>();

  auto resolution = permission::AutoModeResolution::Ask;
  if (chosen == permission::PermissionMode::Auto) {
    environment.review_session =
        start_review_session(request, context, settings ? settings->working_directory : std::nullopt, cancel);
    if (environment.review_session) resolution = permission::AutoModeResolution::Judged;
    qm::log::info(kPermissionSetupLogTarget, "🛡️ [permission] Auto mode resolved to {}", permission::display_name(resolution));
  }

  auto pending = context.state.pending_permissions ? context.state.pending_permissions
                                                   : std::make_shared<permission::PendingPermissionRequests>();
  permission::PermissionGate::Options options;
  options.conversation_id = request.conversation_id;
  options.remembered_grants_path = state::permission_grants_path();
  options.environment = std::move(environment);
  options.session_grants = context.state.session_grants;
  options.pending_requests = pending;
  options.events = events;
  options.mode = permission::resolve_gate_mode(chosen, resolution);
  auto gate = std::make_shared<permission::PermissionGate>(std::move(options));
  config.permission_hook = permission::make_permission_hook(gate);
  return TurnPermissions(std::move(gate), std::move(pending), std::move(events));
}

}  // namespace qm::chat
