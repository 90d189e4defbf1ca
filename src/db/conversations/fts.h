#pragma once
// Upkeep and querying of the message full-text index `messages_fts`: one row per live message,
// holding segment_for_search of its content.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/sqlite/db.h"

namespace qm::db {

// Incremental repair in one transaction: removes rows of soft-deleted and vanished messages
// and indexes live messages that have no row. Returns the number of messages indexed. On an
// error nothing of the repair stays.
std::int64_t refresh_fts_index(Connection& conn);

// Rebuilds the whole index once per database, recorded as the setting fts_backfilled = "1".
void backfill_fts_index_once(Connection& conn);

// The FTS5 match expression for a user's search text: its segmented words, each quoted as a
// phrase, so the user's text is searched for as typed and never read as query syntax (AND,
// NOT, NEAR, column filters, "*", quotes, punctuation). Empty when the text has no words.
std::string fts_match_expression(std::string_view query);

// One message found by a search (live message; its conversation live or missing).
struct MessageSearchHit {
  std::string message_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> conversation_title;
  std::string sender_type;
  std::string content;
  std::string created_at;
};

// Messages whose indexed words contain every word of the query, best rank first. A query
// without words finds nothing and does not touch the index.
std::vector<MessageSearchHit> search_messages(Connection& conn, std::string_view query,
                                              std::int64_t limit, std::int64_t offset);

}  // namespace qm::db
