#include "src/db/sqlite/message_index.h"

#include <limits>
#include <string>

#include "src/db/sqlite/value_blob.h"

namespace qm::db {
namespace {

// From this size on, a text row is written as a BLOB of the text's bytes, made empty and then
// filled in place: SQLite would otherwise build a whole record of the row beside the caller's
// text. FTS5 reads either kind as the same text.
constexpr std::size_t kWrittenInPlaceBytes = 1 << 20;

void add_text_row_in_place(Connection& conn, const std::string& segmented, std::string_view message_id,
                           std::string_view conversation_id) {
  {
    auto text = conn.prepare(
        "INSERT INTO messages_fts_text (message_id, conversation_id, content) VALUES (?, ?, zeroblob(?))");
    text.bind(1, BorrowedText{message_id}).bind(2, BorrowedText{conversation_id});
    text.bind(3, static_cast<std::int64_t>(segmented.size()));
    text.run();
  }
  ValueBlob text(conn, "messages_fts_text", "content", conn.last_insert_rowid(), true,
                 "Failed to write the message's index text: ");
  text.write(segmented.data(), static_cast<int>(segmented.size()), 0);
}

}  // namespace

void add_message_index_row(Connection& conn, const std::string& segmented, std::string_view message_id,
                           std::string_view conversation_id) {
  if (segmented.size() >= kWrittenInPlaceBytes &&
      segmented.size() < static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    add_text_row_in_place(conn, segmented, message_id, conversation_id);
  } else {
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
