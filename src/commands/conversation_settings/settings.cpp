/*
 * Reads, updates, resets and deletes the settings stored for one conversation, using connections
 * of the synced database. An update also reaches into state outside the database: the session
 * grants and the bash sessions, both of which may be absent. These are touched only after the save
 * has succeeded, so a failed update leaves them as they were. The ipc handlers read the arguments,
 * call the function of the same name and turn its result into JSON.
 */
#include "src/commands/conversation_settings/settings.h"

#include <fmt/format.h>

#include "src/commands/conversations/common.h"
#include "src/services/logger.h"
#include "src/db/conversations/lookups.h"

namespace qm::commands {
namespace {

constexpr std::string_view kSettingsLogTarget = "quillmere_desktop_lib::commands::conversation_settings";

// The fields a request names, for the log line.
std::string debug_text(const db::UpdateConversationSettingsRequest& r) {
  // Lists names only, so prompt texts and paths stay out of this line; the permission mode alone
  // is shown by value. A request with just a custom system prompt gives "fields:
  // [custom_system_prompt], permission_mode: None". A new request field needs its own add line to
  // appear here.
  std::vector<std::string> named;
  auto add = [&](const char* name, bool given) {
    if (given) named.push_back(name);
  };
  add("use_provider_defaults", r.use_provider_defaults.has_value());
  add("use_custom_parameters", r.use_custom_parameters.has_value());
  add("parameter_overrides", r.parameter_overrides.has_value());
  add("context_message_count", r.context_message_count.has_value());
  add("selected_preset_id", r.selected_preset_id.has_value());
  add("system_prompt_mode", r.system_prompt_mode.has_value());
  add("selected_system_prompt_id", r.selected_system_prompt_id.has_value());
  add("custom_system_prompt", r.custom_system_prompt.has_value());
  add("user_prompt_mode", r.user_prompt_mode.has_value());
  add("selected_user_prompt_id", r.selected_user_prompt_id.has_value());
  add("custom_user_prompt", r.custom_user_prompt.has_value());
  add("enabled_mcp_server_ids", r.enabled_mcp_server_ids.has_value());
  add("enabled_skill_ids", r.enabled_skill_ids.has_value());
  add("working_directory", r.working_directory.has_value());
  std::string mode = r.permission_mode ? std::string(db::to_text(*r.permission_mode)) : "None";
  return fmt::format("UpdateConversationSettingsRequest {{ fields: [{}], permission_mode: {} }}",
                     fmt::join(named, ", "), mode);
}

void forget_grants(state::AppState& st, const std::string& conversation_id) {
  if (!st.session_grants) return;
  // The grants are shared state, so the erase happens under their own mutex. A conversation
  // without an entry is left as it is.
  std::lock_guard lock(st.session_grants->mu);
  st.session_grants->grants.erase(conversation_id);
}

}  // namespace

db::ConversationSettings get_conversation_settings(state::AppState& st, const std::string& conversation_id) {
  log::info(kSettingsLogTarget, "[conversation_settings] get_conversation_settings called: {}", conversation_id);
  try {
    // The borrowed connection is a temporary that ends with this statement, so it is not held
    // during the logging below.
    auto s = db::load_conversation_settings(*synced(st), conversation_id);
    log::info(kSettingsLogTarget, "[conversation_settings] get_conversation_settings result: Ok({})", s.debug_text());
    return s;
  } catch (const std::exception& e) {
    log::info(kSettingsLogTarget, "[conversation_settings] get_conversation_settings result: Err({})", e.what());
    throw;
  }
}

db::ConversationSettings update_conversation_settings(state::AppState& st, const std::string& conversation_id,
                                                      const db::UpdateConversationSettingsRequest& req) {
  log::info(kSettingsLogTarget, "[conversation_settings] update_conversation_settings called: {}, req: {}", conversation_id,
            debug_text(req));
  auto conn = synced(st);
  std::optional<db::PermissionMode> before;
  // Must run before the save, which overwrites the old mode. Without a mode in the request,
  // nothing is loaded and the value stays empty. If this load throws, nothing has been saved yet.
  if (req.permission_mode) before = db::load_conversation_settings(*conn, conversation_id).permission_mode;
  db::ConversationSettings saved;
  try {
    saved = db::save_conversation_settings(*conn, conversation_id, req);
    log::info(kSettingsLogTarget, "[conversation_settings] update_conversation_settings result: Ok({})", saved.debug_text());
  } catch (const std::exception& e) {
    log::info(kSettingsLogTarget, "[conversation_settings] update_conversation_settings result: Err({})", e.what());
    throw;
  }
  // Grants go only when the mode really changes; sending the stored mode again keeps them. A set
  // old value implies that the request has a mode, which makes the dereference valid.
  if (before && *before != *req.permission_mode) forget_grants(st, conversation_id);
  // Not tied to the mode: this runs after every saved update, whichever fields it named.
  if (st.bash_sessions) st.bash_sessions->revoke_session_network_grant(conversation_id);
  return saved;
}

db::ConversationSettings reset_conversation_tools_to_global(state::AppState& st, const std::string& conversation_id) {
  log::info(kSettingsLogTarget, "[conversation_settings] reset_conversation_tools_to_global called: {}", conversation_id);
  auto conn = synced(st);
  auto global = db::load_global_tool_choice(*conn);
  // Names only the two lists and leaves every other field absent. The global ids are written into
  // the conversation's own settings as they stand now. The save is called directly, so the grant
  // handling of update_conversation_settings does not run here.
  db::UpdateConversationSettingsRequest req;
  req.enabled_mcp_server_ids = std::move(global.tool_ids);
  req.enabled_skill_ids = std::move(global.skill_ids);
  return db::save_conversation_settings(*conn, conversation_id, req);
}

void delete_conversation_settings(state::AppState& st, const std::string& conversation_id) {
  db::delete_conversation_settings_row(*synced(st), conversation_id);
}

namespace ipc {

ordered_json get_conversation_settings(commands::Call& call) {
  auto id = call.arg<std::string>("conversationId");
  // The commands:: prefix reaches the function above; the bare name would find this handler. The
  // other handlers do the same.
  return commands::get_conversation_settings(app_state(call), id).to_json();
}

ordered_json update_conversation_settings(commands::Call& call) {
  auto id = call.arg<std::string>("conversationId");
  auto req = call.arg<db::UpdateConversationSettingsRequest>("req");
  return commands::update_conversation_settings(app_state(call), id, req).to_json();
}

ordered_json reset_conversation_tools_to_global(commands::Call& call) {
  auto id = call.arg<std::string>("conversationId");
  return commands::reset_conversation_tools_to_global(app_state(call), id).to_json();
}

ordered_json delete_conversation_settings(commands::Call& call) {
  auto id = call.arg<std::string>("conversationId");
  commands::delete_conversation_settings(app_state(call), id);
  // Deleting has no record to answer with, so the reply is JSON null.
  return nullptr;
}

}  // namespace ipc
}  // namespace qm::commands
