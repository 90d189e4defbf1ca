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
// The same repair after other code rewrote messages (the sync merge: new, edited, soft-deleted
// or restored rows): the rows of the rewritten messages are indexed anew, so that the index is
// the one a full rebuild would give.
std::int64_t refresh_fts_index(Connection& conn, const std::vector<std::string>& rewritten);

// What a repair's commit does with the write-ahead log. A repair of a whole history makes the
// log about as large as the index it wrote, and the commit that passes the log's limit copies
// all of it into the database and flushes the database before it returns. Deferred (on a
// connection outside any transaction; inside one the caller's commit decides) leaves that copy
// to the caller, which runs checkpoint_after_repair once it has told those who wait for the
// index. The commit lasts as before: it still waits for the log to reach the disk.
enum class RepairCheckpoint { AtCommit, Deferred };
std::int64_t refresh_fts_index(Connection& conn, const std::vector<std::string>& rewritten,
                               RepairCheckpoint checkpoint);
// Copies what the log holds into the database without waiting for readers or writers (pages a
// reader still needs stay for a later checkpoint).
void checkpoint_after_repair(Connection& conn);

// Rebuilds the whole index once per database, recorded as the setting fts_backfilled = "1".
void backfill_fts_index_once(Connection& conn);

// The user's text with every segmented word quoted as a phrase: searched for as typed, never
// read as query syntax (AND, NOT, NEAR, column filters, "*", quotes, punctuation). Empty when
// the text has no words.
std::string fts_match_expression(std::string_view query);

// The match expression a search runs: the text read as query syntax (phrases in double
// quotes, AND, OR and NOT in capitals, parentheses, a trailing "*" for a prefix; punctuation
// outside phrases dropped) when it forms a complete expression, and otherwise, as for an
// unbalanced quote or a trailing operator, fts_match_expression's plain words.
std::string fts_query_expression(std::string_view query);

// The words a search looks for, for highlighting: the phrases' words of the syntax form, or
// every segmented word of the plain form.
std::vector<std::string> fts_query_terms(std::string_view query);

// One message found by a search (live message; its conversation live or missing).
struct MessageSearchHit {
  std::string message_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> conversation_title;
  std::string sender_type;
  std::string content;
  std::string created_at;
};

// Messages that match fts_query_expression of the query, best rank first. A query
// without words finds nothing and does not touch the index.
std::vector<MessageSearchHit> search_messages(Connection& conn, std::string_view query,
                                              std::int64_t limit, std::int64_t offset);

// How many messages search_messages finds for the query, up to `bound`.
struct MessageMatchCount {
  std::int64_t count = 0;  // the matches, or `bound` when more match
  bool bounded = false;    // more than `bound` match
};

// One count over search_messages' match, joins and filters, without its ranking: a heading
// that says how many match costs a read of the matches up to the bound, not a ranked search of
// them all. A negative bound counts every match, as a negative limit pages them all. A query
// without words finds nothing and does not touch the index.
MessageMatchCount count_messages(Connection& conn, std::string_view query, std::int64_t bound);

}  // namespace qm::db
