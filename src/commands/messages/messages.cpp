/*
 * Lists, creates, switches and deletes the messages of a conversation, which form a tree with one
 * active leaf. Reading and inserting go more or less straight to the store. Switching the active
 * message and deleting from a message onwards first make sure that no generation is running, then
 * that the message belongs to the conversation named. Refusals made here are thrown as
 * db::StoreError of a fitting kind. The ipc handlers unpack arguments and build replies, and the
 * message listing can answer with ready-made text instead of JSON values.
 */
#include "src/commands/messages/messages.h"

#include "src/commands/conversations/common.h"
#include "src/db/conversations/lookups.h"
#include "src/db/conversations/messages.h"

namespace qm::commands {
namespace {

// Reports a running generation as a conflict, so a caller can tell a busy conversation from a
// wrong id. Callers run it before they take a database connection.
void ensure_idle(state::AppState& st, const std::string& conversation_id) {
  auto ok = state::ensure_no_active_generation(st, conversation_id);
  if (!ok) throw db::StoreError::conflict(ok.error());
}

// The live message, checked to belong to the conversation.
db::Message message_of(db::Connection& conn, const std::string& conversation_id, const std::string& message_id) {
  // The two failures stay apart: an unknown id is not_found, while a known id from another
  // conversation is invalid_input. Without the second test, an id from elsewhere could become this
  // conversation's active message.
  auto m = db::load_message(conn, message_id);
  if (!m) throw db::StoreError::not_found("Message not found: " + message_id);
  if (m->conversation_id != conversation_id)
    throw db::StoreError::invalid_input("Message " + message_id + " does not belong to conversation " +
                                        conversation_id);
  return *m;
}

// The page cursor the two halves name: both or neither.
std::optional<db::BranchCursor> cursor_of(const std::optional<std::string>& before_created_at,
                                          const std::optional<std::string>& before_id) {
  // Comparing the two has_value results is an exclusive or: a time without an id gives true !=
  // false and throws, while both or neither pass. After this, testing one half is enough to know
  // about the other.
  if (before_created_at.has_value() != before_id.has_value())
    throw db::StoreError::invalid_input("before_created_at and before_id must be passed together");
  if (!before_created_at) return std::nullopt;
  return db::BranchCursor{*before_created_at, *before_id};
}

}  // namespace

std::vector<db::Message> list_messages_by_conversation(state::AppState& st, const std::string& conversation_id,
                                                       std::optional<std::int64_t> limit,
                                                       const std::optional<std::string>& before_created_at,
                                                       const std::optional<std::string>& before_id) {
  // Built before the database is touched, so half a cursor is refused without a query.
  const auto cursor = cursor_of(before_created_at, before_id);
  return db::load_branch_messages(*synced(st), conversation_id, limit, cursor);
}

// Follows the same cursor rule as the record version, so a caller that gets nullopt can repeat the
// request there with the same arguments.
std::optional<std::string> list_messages_by_conversation_json(state::AppState& st, const std::string& conversation_id,
                                                              std::optional<std::int64_t> limit,
                                                              const std::optional<std::string>& before_created_at,
                                                              const std::optional<std::string>& before_id) {
  const auto cursor = cursor_of(before_created_at, before_id);
  return db::load_branch_messages_json(*synced(st), conversation_id, limit, cursor);
}

db::Message create_message(state::AppState& st, const db::CreateMessageRequest& req) {
  return db::insert_message(*synced(st), req);
}

std::vector<db::SiblingGroup> get_sibling_groups(state::AppState& st, const std::string& conversation_id) {
  return db::load_sibling_groups(*synced(st), conversation_id);
}

// Any message of the conversation may be chosen, not only a leaf: the active one becomes the
// newest leaf below it. In a single chain m1, m2, m3, choosing m1 makes m3 active and returns m3.
db::Message set_active_message(state::AppState& st, const std::string& conversation_id, const std::string& message_id) {
  ensure_idle(st, conversation_id);
  auto conn = synced(st);
  // Called only for its checks; the message it returns is not needed.
  message_of(*conn, conversation_id, message_id);
  std::string leaf = db::newest_descendant_leaf(*conn, message_id);
  db::update_active_message(*conn, conversation_id, leaf);
  auto m = db::load_message(*conn, leaf);
  // The caller's own id was already found above, so a missing leaf is reported as inconsistent
  // data and not as a wrong id.
  if (!m) throw db::StoreError::inconsistent("Active leaf vanished: " + leaf);
  return *m;
}

void delete_messages_from(state::AppState& st, const std::string& conversation_id, const std::string& message_id) {
  ensure_idle(st, conversation_id);
  auto conn = synced(st);
  // The checked message itself is handed on, so the deletion cannot start from one that belongs to
  // another conversation.
  db::delete_message_subtree(*conn, conversation_id, message_of(*conn, conversation_id, message_id));
}

void clear_messages_by_conversation(state::AppState& st, const std::string& conversation_id) {
  db::clear_conversation_messages(*synced(st), conversation_id);
}

namespace ipc {

ordered_json list_messages_by_conversation(commands::Call& call) {
  auto id = call.arg<std::string>("conversationId");
  auto limit = call.opt_arg<std::int64_t>("limit");
  auto before_created_at = call.opt_arg<std::string>("beforeCreatedAt");
  auto before_id = call.opt_arg<std::string>("beforeId");
  // A long branch is written as text straight from its rows; the records' way remains for
  // the rows that text cannot carry.
  if (auto text = list_messages_by_conversation_json(app_state(call), id, limit, before_created_at, before_id)) {
    // The text becomes the answer and the null below merely fills the return type. When there is
    // no text, the branch is loaded again as records.
    call.answer_with_text(std::move(*text));
    return nullptr;
  }
  return to_json_array(commands::list_messages_by_conversation(app_state(call), id, limit, before_created_at, before_id));
}

ordered_json create_message(commands::Call& call) {
  auto req = call.arg<db::CreateMessageRequest>("req");
  return commands::create_message(app_state(call), req).to_json();
}

ordered_json get_sibling_groups(commands::Call& call) {
  auto id = call.arg<std::string>("conversationId");
  return to_json_array(commands::get_sibling_groups(app_state(call), id));
}

ordered_json set_active_message(commands::Call& call) {
  auto conversation_id = call.arg<std::string>("conversationId");
  auto message_id = call.arg<std::string>("messageId");
  // The reply is the leaf that became active, so its id can differ from the messageId sent.
  return commands::set_active_message(app_state(call), conversation_id, message_id).to_json();
}

ordered_json delete_messages_from(commands::Call& call) {
  auto conversation_id = call.arg<std::string>("conversationId");
  auto message_id = call.arg<std::string>("messageId");
  commands::delete_messages_from(app_state(call), conversation_id, message_id);
  return nullptr;
}

ordered_json clear_messages_by_conversation(commands::Call& call) {
  auto id = call.arg<std::string>("conversationId");
  commands::clear_messages_by_conversation(app_state(call), id);
  return nullptr;
}

}  // namespace ipc
}  // namespace qm::commands
