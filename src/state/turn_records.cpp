/*
 * Stores text about past turns in three SQLite tables: turn_failures, reply_notices and
 * tool_call_reasons. Adding a row goes through keep_bounded, which inserts and prunes together, so
 * a table is back within its bound after each insert. Pruning and load() take the rowid as a row's
 * age, so the tables need an ordinary, growing rowid. Lookups by conversation go through pairs_of.
 */
#include "src/state/turn_records.h"

namespace qm::state {

namespace {

// Keeps a row (INSERT OR REPLACE: a replaced row takes a new rowid, so rowids stay in the order
// the rows were kept in) and drops the oldest rows of `table` past `bound`, in one transaction.
template <typename... Args>
void keep_bounded(db::Pool& pool, const char* insert, const char* prune, std::size_t bound, Args&&... args) {
  auto conn = pool.acquire();
  db::Transaction tx(*conn);
  // The insert comes first so that the prune counts the new row too. Both run on one connection,
  // since an SQLite transaction belongs to its connection.
  conn->execute(insert, std::forward<Args>(args)...);
  conn->execute(prune, static_cast<std::int64_t>(bound));
  tx.commit();
}

// The two columns of each row `select` finds for a conversation, as a map.
std::map<std::string, std::string> pairs_of(db::Pool& pool, const char* select, std::string_view conversation_id) {
  std::map<std::string, std::string> out;
  // A key that comes twice keeps its first value, as emplace does not overwrite.
  for (const auto& row : pool.query(select, std::string(conversation_id)))
    out.emplace(row.get<std::string>(0), row.get<std::string>(1));
  return out;
}

}  // namespace

// Oldest failure first: a conversation that fails again gets a new rowid and moves to the end.
std::vector<std::pair<std::string, std::string>> TurnRecords::load() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : pool_->query("SELECT conversation_id, error FROM turn_failures ORDER BY rowid"))
    out.emplace_back(row.get<std::string>(0), row.get<std::string>(1));
  return out;
}

void TurnRecords::keep(std::string_view conversation_id, std::string_view error) {
  // This prune counts actual rows, so gaps in the rowids do not matter.
  keep_bounded(*pool_, "INSERT OR REPLACE INTO turn_failures (conversation_id, error) VALUES (?1, ?2)",
               "DELETE FROM turn_failures WHERE rowid NOT IN "
               "(SELECT rowid FROM turn_failures ORDER BY rowid DESC LIMIT ?1)",
               ActiveGenerations::kKeptFailures, std::string(conversation_id), std::string(error));
}

void TurnRecords::forget(std::string_view conversation_id) {
  pool_->execute("DELETE FROM turn_failures WHERE conversation_id = ?1", std::string(conversation_id));
}

void TurnRecords::keep_notice(std::string_view conversation_id, std::string_view message_id,
                              std::string_view notice) {
  // Unfit input is dropped silently: an id of 256 bytes passes, one of 257 does not. The notice
  // itself has no length limit here.
  if (message_id.empty() || message_id.size() > kMaxIdBytes || notice.empty()) return;
  // Rowids grow with each row kept, so the oldest are those below the newest's less the bound.
  keep_bounded(*pool_, "INSERT OR REPLACE INTO reply_notices (message_id, conversation_id, notice) VALUES (?1, ?2, ?3)",
               "DELETE FROM reply_notices WHERE rowid <= (SELECT MAX(rowid) FROM reply_notices) - ?1", kKeptReasons,
               std::string(message_id), std::string(conversation_id), std::string(notice));
}

// Leaves turn_failures alone; forget() clears that row. The transaction makes both deletes take
// effect or neither.
void TurnRecords::forget_conversation(std::string_view conversation_id) {
  auto conn = pool_->acquire();
  db::Transaction tx(*conn);
  conn->execute("DELETE FROM tool_call_reasons WHERE conversation_id = ?1", std::string(conversation_id));
  conn->execute("DELETE FROM reply_notices WHERE conversation_id = ?1", std::string(conversation_id));
  tx.commit();
}

std::map<std::string, std::string> TurnRecords::notices(std::string_view conversation_id) {
  return pairs_of(*pool_, "SELECT message_id, notice FROM reply_notices WHERE conversation_id = ?1", conversation_id);
}

void TurnRecords::keep_reason(std::string_view conversation_id, std::string_view tool_call_id,
                              std::string_view reason) {
  if (tool_call_id.empty() || tool_call_id.size() > kMaxIdBytes || reason.empty() ||
      reason.size() > kMaxReasonBytes)
    return;
  // With a bound of 20000 and a newest rowid of 20005, rows up to 5 go. Gaps left by replaced or
  // deleted rows count towards the bound, so fewer rows may remain.
  keep_bounded(*pool_, "INSERT OR REPLACE INTO tool_call_reasons (conversation_id, tool_call_id, reason) VALUES (?1, ?2, ?3)",
               "DELETE FROM tool_call_reasons WHERE rowid <= (SELECT MAX(rowid) FROM tool_call_reasons) - ?1", kKeptReasons,
               std::string(conversation_id), std::string(tool_call_id), std::string(reason));
}

std::map<std::string, std::string> TurnRecords::reasons(std::string_view conversation_id) {
  return pairs_of(*pool_, "SELECT tool_call_id, reason FROM tool_call_reasons WHERE conversation_id = ?1", conversation_id);
}

}  // namespace qm::state
