#pragma once
// Read-only commands over what is stored beside a message: contexts (search results and
// fetched pages), process steps, attachments, and all three at once. Typed functions named as
// the commands, and their router handlers.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/conversations/records.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands {

std::vector<db::ContextEnrichment> get_message_contexts(state::AppState& st, const std::string& message_id);
db::SearchResult get_search_result(state::AppState& st, const std::string& id);
std::vector<db::SearchResultItem> get_search_result_items(state::AppState& st, const std::string& search_result_id);
db::FetchResult get_fetch_result(state::AppState& st, const std::string& id);
std::vector<db::FetchResult> get_fetch_results_by_message(state::AppState& st, const std::string& message_id);
std::vector<db::FetchResult> get_fetch_results_by_source(state::AppState& st, const std::string& source_type,
                                                         const std::string& source_id);

std::vector<db::ProcessStep> get_message_steps(state::AppState& st, const std::string& message_id);
db::ThinkingStep get_thinking_step(state::AppState& st, const std::string& id);
db::SearchDecision get_search_decision(state::AppState& st, const std::string& id);

std::vector<db::UserAttachment> get_message_attachments(state::AppState& st, const std::string& message_id);
db::FileAttachment get_file_attachment(state::AppState& st, const std::string& id);

db::MessageResources get_message_resources(state::AppState& st, const std::string& message_id);
// Message id to its resources, in list order; messages with nothing stored are left out.
std::vector<std::pair<std::string, db::MessageResources>> get_message_resources_batch(
    state::AppState& st, const std::vector<std::string>& message_ids);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler get_message_contexts, get_search_result, get_search_result_items, get_fetch_result,
    get_fetch_results_by_message, get_fetch_results_by_source, get_message_steps, get_thinking_step,
    get_search_decision, get_message_attachments, get_file_attachment, fetch_conversation_blobs,
    get_message_resources, get_message_resources_batch;
}  // namespace ipc

}  // namespace qm::commands
