#include "src/chat/turn/permission_setup.h"

#include "src/core/logger.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/llm/permission/review_session.h"

namespace qm::chat {

namespace {
constexpr std::string_view kTarget = "quillmere_desktop_lib::permission";

permission::PermissionMode mode_of(const std::optional<db::ConversationSettings>& settings) {
  if (!settings) return permission::PermissionMode::Ask;
  auto parsed = permission::parse_permission_mode(catalog::to_text(settings->permission_mode));
  return parsed.value_or(permission::PermissionMode::Ask);
}
}  // namespace

TurnPermissions::TurnPermissions(std::shared_ptr<permission::PermissionGate> gate,
                                 std::shared_ptr<permission::PendingPermissionRequests> pending, UiEventSink events)
    : gate_(std::move(gate)), pending_(std::move(pending)), events_(std::move(events)) {}

TurnPermissions::~TurnPermissions() {
  if (gate_ && pending_) permission::close_conversation_requests(*pending_, gate_->conversation_id(), events_);
}

std::shared_ptr<permission::SandboxEscalationHandler> TurnPermissions::escalation_handler() const {
  return permission::make_escalation_handler(gate_);
}

TurnPermissions set_up_turn_permissions(const TurnRequest& request, const TurnContext& context,
                                        const std::optional<db::ConversationSettings>& settings, UiEventSink events,
                                        const rt::CancellationToken& cancel, llm::AgentConfig& config) {
  permission::PermissionMode chosen = mode_of(settings);
  permission::ToolCallEnvironment environment;
  if (settings && settings->working_directory) environment.workspace = std::filesystem::path(*settings->working_directory);
  environment.mcp_hints = std::make_shared<permission::SharedMcpHints>();

  auto resolution = permission::AutoModeResolution::Ask;
  if (chosen == permission::PermissionMode::Auto) {
    permission::ReviewSessionInputs inputs{request.conversation_id,
                                           request.provider_type,
                                           request.model_id,
                                           settings ? settings->working_directory : std::nullopt,
                                           request.user_message_text,
                                           cancel.child()};
    environment.review_session = permission::start_review_session(inputs);
    if (environment.review_session) resolution = permission::AutoModeResolution::Judged;
    qm::log::info(kTarget, "🛡️ [permission] Auto mode resolved to {}", permission::display_name(resolution));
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
