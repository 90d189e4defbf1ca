/*
 * Carries out the conversation, participant and look-up commands in two layers. The typed
 * functions take the application state and hand a connection from `synced(st)` to the store, while
 * the handlers in `ipc` read the arguments, run the typed function of the same name and turn its
 * result into JSON. Handlers must write `commands::` before that name, since the bare name would
 * find the handler itself. Deletion reaches beyond the database: it also stops live work and
 * clears grants, decisions, turn records and folders, in an order that matters.
 */
#include "src/commands/conversations/conversations.h"

#include <filesystem>
#include <system_error>

#include "agent-core/judgment/review/run_anyway.h"
#include "src/commands/conversations/common.h"
#include "src/services/logger.h"
#include "src/services/safe_path.h"
#include "src/services/storage.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/lookups.h"
#include "src/db/sqlite/startup_steps.h"
#include "src/llm/auto_review/decision_log.h"

namespace qm::commands {
namespace {

constexpr std::string_view kConversationsLogTarget = "quillmere_desktop_lib::commands::conversations";

// A conversation id names its folders only when it is one plain folder name; any other id
// removes no folder, so nothing outside the conversation's own folder is ever touched.
bool is_folder_name(const std::string& id) {
  // The colon is tested separately because on Windows it can introduce a drive: joining a base
  // folder on C: with "D:x" gives a path on the other drive and drops the base folder.
  return services::is_plain_component(id) && id.find(':') == std::string::npos;
}

void forget_decisions(const std::string& id) {
  // The review log and the reviewer's memory of the conversation are advisory: their failure
  // never fails the deletion.
  review::forget_conversation_review_state(id);
  auto path = state::auto_review_decisions_path();
  // With no log path only the log step is skipped; the review state was already cleared above.
  if (!path) return;
  try {
    (void)qm::auto_review::delete_conversation_decisions(*path, id);
  } catch (const std::exception&) {
  }
}

// Each of the three folders is tried on its own through the error_code overloads, so a failed
// removal does not stop the next one and does not fail the deletion.
void remove_folders(const std::string& id) {
  if (!is_folder_name(id)) return;
  std::error_code ec;
  if (auto dir = services::get_tool_outputs_dir()) {
    // This getter gives the parent folder shared by the conversations, so the id must be joined
    // before anything is removed; without it the outputs of the others would go too. The two
    // getters below take the id themselves.
    auto path = *dir / id;
    if (std::filesystem::exists(path, ec)) {
      std::filesystem::remove_all(path, ec);
      // remove_all clears `ec` when it succeeds, so the value tested is that of the removal just
      // made, not one left by an earlier call.
      if (ec) log::warn(kConversationsLogTarget, "🧹 [tool_outputs] Could not remove {}: {}", path.string(), ec.message());
    }
  }
  if (auto dir = services::get_file_history_dir(id); dir && std::filesystem::exists(*dir, ec)) {
    std::filesystem::remove_all(*dir, ec);
  }
  if (auto dir = services::get_sandbox_scratch_dir(id); dir && std::filesystem::exists(*dir, ec)) {
    std::filesystem::remove_all(*dir, ec);
    if (ec) log::warn(kConversationsLogTarget, "🧹 Could not remove scratch {}: {}", dir->string(), ec.message());
  }
}

// Keeps the limit of the look-ups within 1..50: absent gives 50, 0 and -3 give 1, 20 stays 20, and
// 200 gives 50.
std::int64_t clamp_limit(std::optional<std::int64_t> limit) {
  if (!limit) return 50;
  return std::clamp<std::int64_t>(*limit, 1, 50);
}

}  // namespace

std::vector<db::Conversation> list_conversations(state::AppState& st) {
  // Dereferencing inside the argument keeps what `synced` returns alive until the store call has
  // finished. A function that needs several steps on one connection, such as the fork, holds it in
  // a variable instead.
  return db::fetch_visible_conversations(*synced(st));
}

std::optional<db::Conversation> get_conversation(state::AppState& st, const std::string& id) {
  return db::load_conversation(*synced(st), id);
}

db::Conversation create_conversation(state::AppState& st, const db::CreateConversationRequest& req) {
  // The store takes the title first and the id second. The id is optional: the fork passes none
  // and reads the new one from the returned record.
  return db::insert_conversation(*synced(st), req.title, req.id);
}

db::Conversation update_conversation(state::AppState& st, const std::string& id, const std::string& title) {
  return db::save_conversation_title(*synced(st), id, title);
}

// Live work is told to stop before the rows are deleted, so that a turn or shell does not carry on
// in a conversation that is going away. If the database step throws, the grants, decisions and
// folders stay as they were, though the cancelled generation and the shell session do not come
// back. The services held by pointer may be null, and their steps are then skipped.
void delete_conversation(state::AppState& st, const std::string& id) {
  if (st.active_generations) st.active_generations->cancel(id);
  if (st.bash_sessions) st.bash_sessions->remove_session(id, bash_tool::kDeleteGrace);
  db::soft_delete_conversation(*synced(st), id);
  if (st.session_grants) {
    // The grants are shared, so they are changed only under their own mutex. The lock ends with
    // this block, before the file work below; erasing an id that has no grants does nothing.
    std::lock_guard lock(st.session_grants->mu);
    st.session_grants->grants.erase(id);
  }
  forget_decisions(id);
  // What the program kept of its turns there (their errors, why calls ran unasked) goes with it.
  if (st.active_generations) st.active_generations->forget_failure_of(id);
  if (st.turn_records) {
    // The conversation is already deleted at this point, so an exception let through here would
    // report a failure and skip the removal of the folders.
    try {
      st.turn_records->forget_conversation(id);
    } catch (const std::exception&) {
      // Left behind, the rows are let go with the oldest; no page asks for them again.
    }
  }
  remove_folders(id);
}

std::vector<db::ConversationParticipant> list_conversation_participants(state::AppState& st,
                                                                        const std::string& conversation_id) {
  return db::load_participants(*synced(st), conversation_id);
}

db::ConversationParticipant add_conversation_participant(state::AppState& st,
                                                         const db::CreateConversationParticipantRequest& req) {
  return db::insert_participant(*synced(st), req);
}

void remove_conversation_participant(state::AppState& st, const std::string& id) {
  db::remove_participant(*synced(st), id);
}

std::vector<db::ParticipantSummary> get_conversation_participant_summary(state::AppState& st,
                                                                         const std::string& conversation_id,
                                                                         const std::string& current_user_id) {
  return db::load_participant_summaries(*synced(st), conversation_id, current_user_id);
}

std::vector<std::string> list_conversation_ids_by_participant(state::AppState& st, const std::string& participant_type,
                                                              const std::string& participant_id,
                                                              std::optional<std::int64_t> limit) {
  // The limit passes through clamp_limit in all three look-ups, so the store never receives zero,
  // a negative number or more than 50.
  return db::conversation_ids_by_participant(*synced(st), participant_type, participant_id, clamp_limit(limit));
}

std::vector<std::string> list_conversation_ids_by_preset(state::AppState& st, const std::string& preset_id,
                                                         std::optional<std::int64_t> limit) {
  return db::conversation_ids_by_preset(*synced(st), preset_id, clamp_limit(limit));
}

std::vector<std::string> list_conversation_ids_by_prompt(state::AppState& st, const std::string& prompt_id,
                                                         std::optional<std::int64_t> limit) {
  return db::conversation_ids_by_prompt(*synced(st), prompt_id, clamp_limit(limit));
}

namespace ipc {

ordered_json list_conversations(commands::Call& call) {
  // The list is a temporary, which selects the to_json_array overload that moves each record into
  // its JSON. Naming the list first would select the const one.
  return to_json_array(commands::list_conversations(app_state(call)));
}

ordered_json get_conversation(commands::Call& call) {
  auto id = call.arg<std::string>("id");
  auto c = commands::get_conversation(app_state(call), id);
  // A missing conversation is an ordinary answer here, JSON null, not an error.
  return c ? c->to_json() : ordered_json(nullptr);
}

ordered_json create_conversation(commands::Call& call) {
  auto req = call.arg<db::CreateConversationRequest>("req");
  return commands::create_conversation(app_state(call), req).to_json();
}

ordered_json update_conversation(commands::Call& call) {
  auto id = call.arg<std::string>("id");
  auto title = call.arg<std::string>("title");
  return commands::update_conversation(app_state(call), id, title).to_json();
}

ordered_json delete_conversation(commands::Call& call) {
  auto id = call.arg<std::string>("id");
  commands::delete_conversation(app_state(call), id);
  // The command has no result to give, so success is answered with JSON null; a failure leaves as
  // an exception before this line.
  return nullptr;
}

ordered_json list_conversation_participants(commands::Call& call) {
  auto id = call.arg<std::string>("conversationId");
  return to_json_array(commands::list_conversation_participants(app_state(call), id));
}

ordered_json add_conversation_participant(commands::Call& call) {
  auto req = call.arg<db::CreateConversationParticipantRequest>("req");
  return commands::add_conversation_participant(app_state(call), req).to_json();
}

ordered_json remove_conversation_participant(commands::Call& call) {
  auto id = call.arg<std::string>("id");
  commands::remove_conversation_participant(app_state(call), id);
  return nullptr;
}

ordered_json get_conversation_participant_summary(commands::Call& call) {
  auto conversation_id = call.arg<std::string>("conversationId");
  auto current_user_id = call.arg<std::string>("currentUserId");
  // Both ids are plain strings, so the compiler would not notice them swapped: the conversation
  // comes first, then the current user.
  return to_json_array(commands::get_conversation_participant_summary(app_state(call), conversation_id, current_user_id));
}

ordered_json list_conversation_ids_by_participant(commands::Call& call) {
  auto type = call.arg<std::string>("participantType");
  auto id = call.arg<std::string>("participantId");
  auto limit = call.opt_arg<std::int64_t>("limit");
  // An absent limit travels on as an empty optional and becomes 50 in clamp_limit. The ids are
  // bare strings without a to_json, hence texts_json.
  return texts_json(commands::list_conversation_ids_by_participant(app_state(call), type, id, limit));
}

ordered_json list_conversation_ids_by_preset(commands::Call& call) {
  auto id = call.arg<std::string>("presetId");
  auto limit = call.opt_arg<std::int64_t>("limit");
  return texts_json(commands::list_conversation_ids_by_preset(app_state(call), id, limit));
}

ordered_json list_conversation_ids_by_prompt(commands::Call& call) {
  auto id = call.arg<std::string>("promptId");
  auto limit = call.opt_arg<std::int64_t>("limit");
  return texts_json(commands::list_conversation_ids_by_prompt(app_state(call), id, limit));
}

// The typed function lives in fork.cpp, while its handler stays here with the others. The fork
// itself checks that the message belongs to the conversation, so the two ids are passed on as they
// came.
ordered_json fork_conversation(commands::Call& call) {
  auto conversation_id = call.arg<std::string>("conversationId");
  auto message_id = call.arg<std::string>("messageId");
  return commands::fork_conversation(app_state(call), conversation_id, message_id).to_json();
}

}  // namespace ipc
}  // namespace qm::commands
