/*
 * Declares the message commands in two layers: typed functions that take the application state and
 * plain values, and handlers in ipc that take a Call and answer JSON. Both layers use the same
 * names, so code inside ipc must qualify a name to reach the typed function. State is handed in as
 * a reference on each call, and the header itself keeps none.
 */
#pragma once
// Message commands: the active branch, new messages, branch points, switching branches and
// deleting subtrees. Typed functions named as the commands, and their router handlers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/conversations/records.h"
#include "src/db/conversations/requests.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands {

// The limit and both halves of the before position are separate optionals, so the signature lets a
// caller give one half without the other.
std::vector<db::Message> list_messages_by_conversation(state::AppState& st, const std::string& conversation_id,
                                                       std::optional<std::int64_t> limit,
                                                       const std::optional<std::string>& before_created_at,
                                                       const std::optional<std::string>& before_id);
// The same listing as the command's answer text (see db::load_branch_messages_json).
std::optional<std::string> list_messages_by_conversation_json(state::AppState& st, const std::string& conversation_id,
                                                              std::optional<std::int64_t> limit,
                                                              const std::optional<std::string>& before_created_at,
                                                              const std::optional<std::string>& before_id);
db::Message create_message(state::AppState& st, const db::CreateMessageRequest& req);
std::vector<db::SiblingGroup> get_sibling_groups(state::AppState& st, const std::string& conversation_id);
db::Message set_active_message(state::AppState& st, const std::string& conversation_id, const std::string& message_id);
// Returns nothing, so a caller that needs to know what remains has to list the messages again.
void delete_messages_from(state::AppState& st, const std::string& conversation_id, const std::string& message_id);
void clear_messages_by_conversation(state::AppState& st, const std::string& conversation_id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
// Handler is a function type, so this declares six functions, not variables. Their definitions
// must spell out the full signature, because C++ does not allow a function body on a typedef.
Handler list_messages_by_conversation, create_message, get_sibling_groups, set_active_message, delete_messages_from,
    clear_messages_by_conversation;
}  // namespace ipc

}  // namespace qm::commands
