#include "src/db/sqlite/message_index.h"

#include <sqlite3.h>

namespace qm::db {
namespace {

// FTS5 writes an entry's text into its own table through statements it keeps prepared on the
// connection, and binds them to a copy of the text that stays until that statement is next
// used: after a long reply, as much memory again as the reply's segmented form, held until
// the next message is indexed on this connection. FTS5 binds every parameter of these
// statements before each use, so clearing them between uses changes nothing it reads.
void release_index_text_copies(Connection& conn) {
  sqlite3* db = conn.handle();
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_stmt_busy(s)) continue;
    const char* sql = sqlite3_sql(s);
    if (!sql) continue;
    const std::string_view text(sql);
    if ((text.starts_with("INSERT INTO ") || text.starts_with("REPLACE INTO ")) &&
        text.find("'messages_fts_content'") != std::string_view::npos)
      sqlite3_clear_bindings(s);
  }
}

}  // namespace

void add_message_index_row(Connection& conn, const std::string& segmented, std::string_view message_id,
                           std::string_view conversation_id) {
  auto row = conn.prepare("INSERT INTO messages_fts(content, message_id, conversation_id) VALUES (?, ?, ?)");
  row.bind(1, BorrowedText::of(segmented)).bind(2, BorrowedText{message_id}).bind(3, BorrowedText{conversation_id});
  row.run();
  release_index_text_copies(conn);
}

}  // namespace qm::db
