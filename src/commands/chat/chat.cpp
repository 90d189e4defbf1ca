/*
 * Turns the named arguments of a call into one record for the chat domain, or cancels a running
 * turn. The two handlers that start a turn share one path: fetch the application state, read the
 * arguments, obtain a shared application handle, then call the domain with the record moved in.
 * Stopping needs no record, because the registry of active generations in the application state
 * decides whether there is a turn to stop. The ipc functions only unpack the call and wrap the
 * outcome as JSON.
 */
#include "src/commands/chat/chat.h"

#include <nlohmann/json.hpp>

#include "src/chat/send.h"
#include "src/services/logger.h"

namespace qm::commands::chat {
namespace {

// The turn outlives its command, so it shares the handle the call came through.
std::shared_ptr<AppHandle> lasting_handle(commands::Call& call) {
  // The lock gives null when no shared_ptr owns the call's handle, and the global handle is tried
  // next. With neither, the command fails before the domain is called, so no turn is started with
  // a handle that could dangle.
  if (auto h = call.app().weak_from_this().lock()) return h;
  if (auto h = state::global_app_handle()) return h;
  throw commands::CommandError("The application handle is not shared; a turn cannot outlive its command");
}

}  // namespace

// ---- argument reading -------------------------------------------------------------------

namespace {

// The five arguments that name the turn's model, in the order both commands read them.
qm::providers::ModelChoice read_model_choice(commands::Call& c) {
  qm::providers::ModelChoice m;
  m.provider_type = c.arg<std::string>("provider");
  m.model_id = c.arg<std::string>("model");
  m.api_key = c.opt_arg<std::string>("apiKey");
  m.base_url = c.opt_arg<std::string>("baseUrl");
  m.api_style = c.opt_arg<std::string>("apiStyle");
  return m;
}

}  // namespace

SendMessageArgs read_send_message_args(commands::Call& c) {
  SendMessageArgs a;
  // One statement per argument fixes the reading order, with the model's five right after the
  // content. No default is filled in here: whatever opt_arg answers for an absent argument goes
  // into the record as it is.
  a.conversation_id = c.arg<std::string>("conversationId");
  a.content = c.arg<std::string>("content");
  a.model = read_model_choice(c);
  a.include_history = c.opt_arg<bool>("includeHistory");
  a.system_prompt = c.opt_arg<std::string>("systemPrompt");
  a.user_prompt = c.opt_arg<std::string>("userPrompt");
  a.model_db_id = c.opt_arg<std::string>("modelDbId");
  a.assistant_db_id = c.opt_arg<std::string>("assistantDbId");
  a.urls_to_fetch = c.opt_arg<std::vector<std::string>>("urlsToFetch");
  a.images = c.opt_arg<std::vector<ImageAttachmentInput>>("images");
  a.files = c.opt_arg<std::vector<FileAttachmentInput>>("files");
  a.search_enabled = c.opt_arg<bool>("searchEnabled");
  a.parameter_overrides = c.opt_arg<db::ParameterOverrides>("parameterOverrides");
  a.context_message_count = c.opt_arg<std::int64_t>("contextMessageCount");
  a.use_provider_defaults = c.opt_arg<bool>("useProviderDefaults");
  a.disable_tools = c.opt_arg<bool>("disableTools");
  a.reuse_fetch_result_ids = c.opt_arg<std::vector<std::string>>("reuseFetchResultIds");
  a.sibling_of_message_id = c.opt_arg<std::string>("siblingOfMessageId");
  a.reuse_attachment_ids = c.opt_arg<std::vector<std::string>>("reuseAttachmentIds");
  a.message_id = c.opt_arg<std::string>("messageId");
  return a;
}

RegenerateArgs read_regenerate_args(commands::Call& c) {
  RegenerateArgs a;
  a.conversation_id = c.arg<std::string>("conversationId");
  // Read with arg here but with opt_arg in the send: there is no turn to answer again without it.
  a.message_id = c.arg<std::string>("messageId");
  a.model = read_model_choice(c);
  a.system_prompt = c.opt_arg<std::string>("systemPrompt");
  a.user_prompt = c.opt_arg<std::string>("userPrompt");
  a.model_db_id = c.opt_arg<std::string>("modelDbId");
  a.assistant_db_id = c.opt_arg<std::string>("assistantDbId");
  a.parameter_overrides = c.opt_arg<db::ParameterOverrides>("parameterOverrides");
  a.context_message_count = c.opt_arg<std::int64_t>("contextMessageCount");
  a.use_provider_defaults = c.opt_arg<bool>("useProviderDefaults");
  a.disable_tools = c.opt_arg<bool>("disableTools");
  return a;
}

// ---- commands ---------------------------------------------------------------------------

bool stop_generation(state::AppState& st, AppHandle& app, const std::string& conversation_id) {
  qm::log::info(qm::chat::kChatTarget, "🛑 [stop_generation] Stopping generation for conversation: {}", conversation_id);
  // The registry's answer decides everything below: without a running turn no command is aborted
  // and no event is sent.
  if (!st.active_generations->cancel(conversation_id)) {
    qm::log::warn(qm::chat::kChatTarget, "⚠️ [stop_generation] No active task found for conversation");
    return false;
  }
  qm::log::info(qm::chat::kChatTarget, "✅ [stop_generation] Cancellation token triggered");
  // Comes after the cancel, so the turn's token is already triggered when its command is aborted.
  // The session store may be null, hence the test.
  if (st.bash_sessions) st.bash_sessions->abort_running_command(conversation_id);
  app.emit("generation-stopped", nlohmann::json{{"conversation_id", conversation_id}}.dump());
  return true;
}

namespace ipc {

nlohmann::ordered_json send_message(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  auto args = read_send_message_args(call);
  return qm::chat::send_message(st, lasting_handle(call), std::move(args)).to_json();
}

nlohmann::ordered_json regenerate_message(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  auto args = read_regenerate_args(call);
  qm::chat::regenerate_message(st, lasting_handle(call), std::move(args));
  return nullptr;
}

nlohmann::ordered_json stop_generation(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  // The chat:: prefix is needed, since the bare name would find this handler itself. The call's
  // own handle is enough here, as the event is emitted before the command returns.
  return chat::stop_generation(st, call.app(), call.arg<std::string>("conversationId"));
}

}  // namespace ipc
}  // namespace qm::commands::chat
