#include "src/commands/search/search.h"

#include <chrono>

#include "platform/text/ascii.h"
#include "src/commands/conversations/common.h"
#include "src/commands/search/clean_snippet.h"
#include "src/db/conversations/fts.h"
#include "src/db/conversations/lookups.h"

namespace qm::commands {
namespace {

constexpr std::int64_t kConversationLimit = 5;

}  // namespace

nlohmann::ordered_json MessageSearchHit::to_json() const {
  nlohmann::ordered_json j;
  j["message_id"] = message_id;
  j["conversation_id"] = conversation_id;
  j["conversation_title"] = conversation_title ? nlohmann::ordered_json(*conversation_title) : nullptr;
  j["sender_type"] = sender_type;
  j["content_snippet"] = content_snippet;
  j["created_at"] = created_at;
  return j;
}

nlohmann::ordered_json ChatSearchResults::to_json() const {
  nlohmann::ordered_json j;
  j["messages"] = to_json_array(messages);
  j["conversations"] = to_json_array(conversations);
  j["total_message_count"] = total_message_count;
  j["search_time_ms"] = search_time_ms;
  return j;
}

ChatSearchResults search_chat_history(state::AppState& st, const std::string& query, std::optional<std::int64_t> limit,
                                      std::optional<std::int64_t> offset) {
  const auto started = std::chrono::steady_clock::now();
  ChatSearchResults out;
  const std::vector<std::string> terms = db::fts_query_terms(query);
  auto conn = synced(st);
  if (!terms.empty()) {
    for (auto& hit : db::search_messages(*conn, query, limit.value_or(20), offset.value_or(0))) {
      out.messages.push_back({std::move(hit.message_id), hit.conversation_id.value_or(""),
                              std::move(hit.conversation_title), std::move(hit.sender_type),
                              clean_snippet(hit.content, terms, 6, true, 120), std::move(hit.created_at)});
    }
  }
  if (std::string text(text::trim_ascii(query)); !text.empty())
    out.conversations = db::search_conversation_titles(*conn, text, kConversationLimit);
  out.total_message_count = static_cast<std::int64_t>(out.messages.size());
  out.search_time_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return out;
}

namespace ipc {

nlohmann::ordered_json search_chat_history(commands::Call& call) {
  auto query = call.arg<std::string>("query");
  auto limit = call.opt_arg<std::int64_t>("limit");
  auto offset = call.opt_arg<std::int64_t>("offset");
  return commands::search_chat_history(app_state(call), query, limit, offset).to_json();
}

}  // namespace ipc
}  // namespace qm::commands
