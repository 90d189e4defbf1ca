#include "src/db/conversations/fts.h"

#include "src/services/logger.h"
#include "src/db/conversations/common.h"
#include "src/db/conversations/segment.h"
#include "src/db/sqlite/settings_rows.h"

namespace qm::db {

std::int64_t refresh_fts_index(Connection& conn) {
  Transaction tx(conn);
  conn.execute(
      "DELETE FROM messages_fts WHERE message_id IN (SELECT id FROM messages WHERE deleted_at IS "
      "NOT NULL) OR message_id NOT IN (SELECT id FROM messages)");
  auto rows = conn.query(
      "SELECT id, conversation_id, content FROM messages WHERE deleted_at IS NULL AND id NOT IN "
      "(SELECT message_id FROM messages_fts)");
  for (const Row& r : rows) {
    conn.execute("INSERT INTO messages_fts(content, message_id, conversation_id) VALUES (?, ?, ?)",
                  segment_for_search(r.get<std::string>("content")), r.get<std::string>("id"),
                  r.get<std::optional<std::string>>("conversation_id").value_or(""));
  }
  tx.commit();
  auto n = static_cast<std::int64_t>(rows.size());
  if (n > 0) qm::log::info(kMessagesLogTarget, "FTS incremental sync indexed {} messages", n);
  return n;
}

void backfill_fts_index_once(Connection& conn) {
  auto done = read_setting_row(conn, "fts_backfilled");
  if (done && *done == "1") return;
  // One transaction: a start killed half-way leaves the old index and no flag, so the next
  // start rebuilds it again instead of trusting a half-filled index.
  Transaction tx(conn);
  auto rows =
      conn.query("SELECT id, conversation_id, content FROM messages WHERE deleted_at IS NULL");
  conn.execute("DELETE FROM messages_fts");
  for (const Row& r : rows) {
    conn.execute(
        "INSERT OR IGNORE INTO messages_fts(content, message_id, conversation_id) VALUES (?, ?, ?)",
        segment_for_search(r.get<std::string>("content")), r.get<std::string>("id"),
        r.get<std::optional<std::string>>("conversation_id").value_or(""));
  }
  write_setting_row(conn, "fts_backfilled", "1");
  tx.commit();
  qm::log::info(kMessagesLogTarget, "FTS backfill completed for {} messages", rows.size());
}

std::string fts_match_expression(std::string_view query) {
  std::string segmented = segment_for_search(query);
  std::string out;
  size_t pos = 0;
  while (pos < segmented.size()) {
    size_t end = segmented.find(' ', pos);
    if (end == std::string::npos) end = segmented.size();
    std::string_view word(segmented.data() + pos, end - pos);
    if (!word.empty()) {
      if (!out.empty()) out += ' ';
      out += '"';
      for (char c : word) {
        if (c == '"') out += '"';  // a double quote inside a phrase is written twice
        out += c;
      }
      out += '"';
    }
    pos = end + 1;
  }
  return out;
}

std::vector<MessageSearchHit> search_messages(Connection& conn, std::string_view query,
                                              std::int64_t limit, std::int64_t offset) {
  std::string expr = fts_match_expression(query);
  if (expr.empty()) return {};
  auto rows = conn.query(
      "SELECT m.id AS message_id, m.conversation_id, c.title AS conversation_title, "
      "m.sender_type, m.content, m.created_at\n"
      "  FROM messages_fts\n"
      "  JOIN messages m ON m.id = messages_fts.message_id\n"
      "  LEFT JOIN conversations c ON c.id = m.conversation_id\n"
      " WHERE messages_fts MATCH ?1 AND m.deleted_at IS NULL\n"
      "   AND (c.id IS NULL OR c.deleted_at IS NULL)\n"
      " ORDER BY messages_fts.rank\n"
      " LIMIT ?2 OFFSET ?3",
      expr, limit, offset);
  std::vector<MessageSearchHit> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back({r.get<std::string>("message_id"),
                   r.get<std::optional<std::string>>("conversation_id"),
                   r.get<std::optional<std::string>>("conversation_title"),
                   r.get<std::string>("sender_type"), r.get<std::string>("content"),
                   r.get<std::string>("created_at")});
  }
  return out;
}

}  // namespace qm::db
