#include "src/db/sqlite/message_index.h"

namespace qm::db {

void add_message_index_row(Connection& conn, const std::string& segmented, std::string_view message_id,
                           std::string_view conversation_id) {
  auto row = conn.prepare("INSERT INTO messages_fts(content, message_id, conversation_id) VALUES (?, ?, ?)");
  row.bind(1, BorrowedText::of(segmented)).bind(2, BorrowedText{message_id}).bind(3, BorrowedText{conversation_id});
  row.run();
}

}  // namespace qm::db
