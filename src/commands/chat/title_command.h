#pragma once
// The title command: a title for a conversation on the user's request, made by the chat domain's
// title generator and answered to the window.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "src/chat/title.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::chat {

// A title for the conversation from the first user message of its shown branch; stores nothing.
std::string generate_conversation_title_manually(state::AppState& st, const std::string& conversation_id);

namespace ipc {
nlohmann::ordered_json generate_conversation_title_manually(commands::Call& call);
}  // namespace ipc

}  // namespace qm::commands::chat
