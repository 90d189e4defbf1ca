#pragma once
// Conversation, participant and fork commands: one typed function per IPC command, named as
// the command, and its handler for the router table (namespace `ipc`), which reads the
// camelCase arguments and writes the answer.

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

std::vector<db::Conversation> list_conversations(state::AppState& st);
std::optional<db::Conversation> get_conversation(state::AppState& st, const std::string& id);
db::Conversation create_conversation(state::AppState& st, const db::CreateConversationRequest& req);
db::Conversation update_conversation(state::AppState& st, const std::string& id, const std::string& title);
// Cancels a running generation, ends the shell session, soft-deletes the conversation with
// everything stored for it (one transaction), then forgets grants and logged decisions and
// removes its tool outputs, file history and sandbox scratch folders.
void delete_conversation(state::AppState& st, const std::string& id);

std::vector<db::ConversationParticipant> list_conversation_participants(state::AppState& st,
                                                                        const std::string& conversation_id);
db::ConversationParticipant add_conversation_participant(state::AppState& st,
                                                         const db::CreateConversationParticipantRequest& req);
void remove_conversation_participant(state::AppState& st, const std::string& id);
std::vector<db::ParticipantSummary> get_conversation_participant_summary(state::AppState& st,
                                                                         const std::string& conversation_id,
                                                                         const std::string& current_user_id);
// Look-ups: an absent limit gives 50, a given one is clamped to 1..50.
std::vector<std::string> list_conversation_ids_by_participant(state::AppState& st, const std::string& participant_type,
                                                              const std::string& participant_id,
                                                              std::optional<std::int64_t> limit);
std::vector<std::string> list_conversation_ids_by_preset(state::AppState& st, const std::string& preset_id,
                                                         std::optional<std::int64_t> limit);
std::vector<std::string> list_conversation_ids_by_prompt(state::AppState& st, const std::string& prompt_id,
                                                         std::optional<std::int64_t> limit);

// Copies the branch from the root down to `message_id`, with every dependent row, the live
// participants and the settings in force, into a new conversation; all in one transaction.
db::Conversation fork_conversation(state::AppState& st, const std::string& conversation_id,
                                   const std::string& message_id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler list_conversations, get_conversation, create_conversation, update_conversation, delete_conversation,
    list_conversation_participants, add_conversation_participant, remove_conversation_participant,
    get_conversation_participant_summary, list_conversation_ids_by_participant, list_conversation_ids_by_preset,
    list_conversation_ids_by_prompt, fork_conversation;
}  // namespace ipc

}  // namespace qm::commands
