#pragma once
// search_chat_history: messages found in the full-text index, best first, with highlighted
// excerpts, and up to five conversations whose title contains the text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/conversations/fts.h"
#include "src/db/conversations/records.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands {

struct MessageSearchHit {
  std::string message_id;
  std::string conversation_id;  // "" when the message has none
  std::optional<std::string> conversation_title;
  std::string sender_type;
  std::string content_snippet;
  std::string created_at;
  nlohmann::ordered_json to_json() const;
};

struct ChatSearchResults {
  std::vector<MessageSearchHit> messages;
  std::vector<db::ConversationSearchHit> conversations;
  std::int64_t total_message_count = 0;
  double search_time_ms = 0;
  // Asked for with a count bound only: `match_count` and `match_count_bounded` after the rest.
  std::optional<db::MessageMatchCount> match_count;
  nlohmann::ordered_json to_json() const;
  // What to_json().dump() writes, written straight from the records: the answer is sent as
  // text, and building the tree first cost more than the search's own extras. Nothing when a
  // text in it is not UTF-8, which the tree's dump reports.
  std::optional<std::string> to_json_text() const;
};

// The text is read as query syntax (phrases, AND, OR, NOT, a prefix "*") when it forms a
// complete expression; otherwise (an unbalanced quote, a trailing operator) its words are
// searched as plain text. Punctuation never makes the search fail.
// With `count_limit`, the answer only counts the matching messages up to that bound (see
// db::count_messages): no hits, no excerpts and no title search, so `total_message_count`, the
// number of hits in the answer, is 0.
ChatSearchResults search_chat_history(state::AppState& st, const std::string& query, std::optional<std::int64_t> limit,
                                      std::optional<std::int64_t> offset,
                                      std::optional<std::int64_t> count_limit = std::nullopt);

namespace ipc {
nlohmann::ordered_json search_chat_history(commands::Call& call);
}  // namespace ipc

}  // namespace qm::commands
