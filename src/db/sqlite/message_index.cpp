#include "src/db/sqlite/message_index.h"

#include <string>

namespace qm::db {

void add_message_index_row(Connection& conn, const std::string& segmented, std::string_view message_id,
                           std::string_view conversation_id) {
  {
    // Run and reset before the index entry is written, which frees the record SQLite built of
    // the row: the index then tokenizes the caller's text with nothing else of it held.
    auto text = conn.prepare("INSERT INTO messages_fts_text (message_id, conversation_id, content) VALUES (?, ?, ?)");
    text.bind(1, BorrowedText{message_id}).bind(2, BorrowedText{conversation_id}).bind(3, BorrowedText{segmented});
    text.run();
  }
  auto index = conn.prepare("INSERT INTO messages_fts (rowid, content) VALUES (?, ?)");
  index.bind(1, conn.last_insert_rowid()).bind(2, BorrowedText::of(segmented));
  index.run();
}

void remove_message_index_rows(Connection& conn, std::string_view condition, std::span<const Value> values,
                               int first_index) {
  const std::string where(condition);
  Transaction tx(conn, Transaction::Nesting::Covered);
  {
    auto entries = conn.prepare(
        "INSERT INTO messages_fts (messages_fts, rowid, content) "
        "SELECT 'delete', id, content FROM messages_fts_text WHERE " + where);
    entries.bind_values(values, first_index);
    entries.run();
  }
  auto rows = conn.prepare("DELETE FROM messages_fts_text WHERE " + where);
  rows.bind_values(values, first_index);
  rows.run();
  tx.commit();
}

void clear_message_index(Connection& conn) {
  Transaction tx(conn, Transaction::Nesting::Covered);
  conn.execute("INSERT INTO messages_fts (messages_fts) VALUES ('delete-all')");
  conn.execute("DELETE FROM messages_fts_text");
  tx.commit();
}

}  // namespace qm::db
