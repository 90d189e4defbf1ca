/*
 * Answers the commands that load what is stored with a message, in two layers. The typed functions
 * take a connection from synced and, apart from the batch, pass their arguments to one db loader.
 * The handlers in ipc read the arguments by their camelCase names, call the typed function of the
 * same name and turn its records into JSON: an object for a single record, an array for a list.
 * The batch holds one connection and one transaction over all its loads. fetch_conversation_blobs
 * has no typed function here and works on the sync engine and the main database instead.
 */
#include "src/commands/resources/message_resources.h"

#include "src/blob_sync/fetch.h"
#include "src/commands/conversations/common.h"
#include "src/db/conversations/attachments.h"
#include "src/db/conversations/contexts.h"
#include "src/db/conversations/lookups.h"
#include "src/db/conversations/resources.h"
#include "src/db/conversations/steps.h"

namespace qm::commands {

// What synced returns is a temporary that lives until the end of the return statement, so the
// connection is held for the whole load. The other one-line functions rely on this too; code that
// needs the connection for more than one statement must keep the result in a local, as the batch
// does.
std::vector<db::ContextEnrichment> get_message_contexts(state::AppState& st, const std::string& message_id) {
  return db::load_message_contexts(*synced(st), message_id);
}
db::SearchResult get_search_result(state::AppState& st, const std::string& id) {
  return db::load_search_result(*synced(st), id);
}
std::vector<db::SearchResultItem> get_search_result_items(state::AppState& st, const std::string& search_result_id) {
  return db::load_search_result_items(*synced(st), search_result_id);
}
db::FetchResult get_fetch_result(state::AppState& st, const std::string& id) {
  return db::load_fetch_result(*synced(st), id);
}
std::vector<db::FetchResult> get_fetch_results_by_message(state::AppState& st, const std::string& message_id) {
  return db::load_message_fetch_results(*synced(st), message_id);
}
std::vector<db::FetchResult> get_fetch_results_by_source(state::AppState& st, const std::string& source_type,
                                                         const std::string& source_id) {
  return db::load_fetch_results_by_source(*synced(st), source_type, source_id);
}

std::vector<db::ProcessStep> get_message_steps(state::AppState& st, const std::string& message_id) {
  return db::load_message_steps(*synced(st), message_id);
}
db::ThinkingStep get_thinking_step(state::AppState& st, const std::string& id) {
  return db::load_thinking_step(*synced(st), id);
}
db::SearchDecision get_search_decision(state::AppState& st, const std::string& id) {
  return db::load_search_decision(*synced(st), id);
}

std::vector<db::UserAttachment> get_message_attachments(state::AppState& st, const std::string& message_id) {
  return db::load_message_attachments(*synced(st), message_id);
}
db::FileAttachment get_file_attachment(state::AppState& st, const std::string& id) {
  return db::load_file_attachment(*synced(st), id);
}

db::MessageResources get_message_resources(state::AppState& st, const std::string& message_id) {
  return db::load_message_resources(*synced(st), message_id);
}

std::vector<std::pair<std::string, db::MessageResources>> get_message_resources_batch(
    state::AppState& st, const std::vector<std::string>& message_ids) {
  // One connection, one read transaction: the loads see one state of the database, and the
  // first failure fails the whole batch.
  auto conn = synced(st);
  // Declared after conn, so it is destroyed first, while the connection it refers to still exists.
  db::Transaction tx(*conn, db::Transaction::Mode::Deferred);
  std::vector<std::pair<std::string, db::MessageResources>> out;
  for (const auto& id : message_ids) {
    auto r = db::load_message_resources(*conn, id);
    // A message counts as empty only when all three lists are empty; one step alone is enough to
    // keep it.
    if (r.attachments.empty() && r.contexts.empty() && r.steps.empty()) continue;
    // A repeated id must not give two entries, because the handler uses the ids as object keys.
    // For the list a, b, a the result is a, b: the second load of a replaces the first in its
    // place. The search is linear, so the cost grows with the square of the number of messages
    // kept.
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == id; });
    if (same != out.end()) same->second = std::move(r);
    else out.emplace_back(id, std::move(r));
  }
  // Reached only when every load has succeeded; an exception from a load leaves before this line
  // and no partial list is returned.
  tx.commit();
  return out;
}

namespace ipc {

ordered_json get_message_contexts(commands::Call& call) {
  auto id = call.arg<std::string>("messageId");
  // The commands:: prefix is needed here and in the handlers below: inside ipc the plain name
  // finds the handler itself, which hides the typed function of the same name.
  return to_json_array(commands::get_message_contexts(app_state(call), id));
}
ordered_json get_search_result(commands::Call& call) {
  auto id = call.arg<std::string>("id");
  return commands::get_search_result(app_state(call), id).to_json();
}
ordered_json get_search_result_items(commands::Call& call) {
  auto id = call.arg<std::string>("searchResultId");
  return to_json_array(commands::get_search_result_items(app_state(call), id));
}
ordered_json get_fetch_result(commands::Call& call) {
  auto id = call.arg<std::string>("id");
  return commands::get_fetch_result(app_state(call), id).to_json();
}
ordered_json get_fetch_results_by_message(commands::Call& call) {
  auto id = call.arg<std::string>("messageId");
  return to_json_array(commands::get_fetch_results_by_message(app_state(call), id));
}
ordered_json get_fetch_results_by_source(commands::Call& call) {
  auto type = call.arg<std::string>("sourceType");
  auto id = call.arg<std::string>("sourceId");
  return to_json_array(commands::get_fetch_results_by_source(app_state(call), type, id));
}
ordered_json get_message_steps(commands::Call& call) {
  auto id = call.arg<std::string>("messageId");
  return to_json_array(commands::get_message_steps(app_state(call), id));
}
ordered_json get_thinking_step(commands::Call& call) {
  auto id = call.arg<std::string>("id");
  return commands::get_thinking_step(app_state(call), id).to_json();
}
ordered_json get_search_decision(commands::Call& call) {
  auto id = call.arg<std::string>("id");
  return commands::get_search_decision(app_state(call), id).to_json();
}
ordered_json get_message_attachments(commands::Call& call) {
  auto id = call.arg<std::string>("messageId");
  return to_json_array(commands::get_message_attachments(app_state(call), id));
}
ordered_json get_file_attachment(commands::Call& call) {
  auto id = call.arg<std::string>("id");
  return commands::get_file_attachment(app_state(call), id).to_json();
}
// Blobs come down only from an open sync engine holding its content key; an empty slot
// answers an empty list and touches no file.
ordered_json fetch_conversation_blobs(commands::Call& call) {
  // Read before the engine is checked, so the argument is looked up even when the answer will be
  // the empty list.
  auto id = call.arg<std::string>("conversationId");
  auto& st = app_state(call);
  if (!st.sync_engine) return ordered_json::array();
  auto results = blob_sync::fetch_conversation_blobs(*st.sync_engine, *st.db.main, id);
  // The fetch reports failure as a value, which is turned into a thrown CommandError here; in that
  // case no statuses are returned.
  if (!results) throw CommandError(results.error());
  ordered_json out = ordered_json::array();
  // Each inner brace is a pair that starts with a string, so the JSON library builds an object
  // with two keys rather than an array of arrays.
  for (const auto& r : *results) out.push_back({{"content_hash", r.content_hash}, {"status", r.status}});
  return out;
}
ordered_json get_message_resources(commands::Call& call) {
  auto id = call.arg<std::string>("messageId");
  return commands::get_message_resources(app_state(call), id).to_json();
}
ordered_json get_message_resources_batch(commands::Call& call) {
  auto ids = call.arg<std::vector<std::string>>("messageIds");
  // Created as an object so that a batch with nothing stored answers {} and not null. The ordered
  // type keeps the keys in the order in which the batch returned them, and a message that was left
  // out has no key at all.
  ordered_json out = ordered_json::object();
  for (auto& [id, r] : commands::get_message_resources_batch(app_state(call), ids)) out[id] = r.to_json();
  return out;
}

}  // namespace ipc
}  // namespace qm::commands
