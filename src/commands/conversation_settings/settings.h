#pragma once
// Per-conversation settings commands: typed functions named as the commands, and their
// router handlers.

#include <string>

#include <nlohmann/json.hpp>

#include "src/db/conversations/conversation_settings.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands {

db::ConversationSettings get_conversation_settings(state::AppState& st, const std::string& conversation_id);
// Saves the fields the request names; a changed permission mode drops the conversation's
// session grants.
db::ConversationSettings update_conversation_settings(state::AppState& st, const std::string& conversation_id,
                                                      const db::UpdateConversationSettingsRequest& req);
db::ConversationSettings reset_conversation_tools_to_global(state::AppState& st, const std::string& conversation_id);
void delete_conversation_settings(state::AppState& st, const std::string& conversation_id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler get_conversation_settings, update_conversation_settings, reset_conversation_tools_to_global,
    delete_conversation_settings;
}  // namespace ipc

}  // namespace qm::commands
