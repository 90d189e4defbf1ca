#pragma once
// The one writer of rows of the message full-text index messages_fts, an FTS5 table that
// holds its own texts: one row per indexed message, its segmented text beside the message's
// id and conversation id. Rows are removed with plain DELETE statements on the table.

#include <string>
#include <string_view>

#include "src/db/sqlite/db.h"

namespace qm::db {

// Writes one message's index row, inside the caller's transaction. The segmented text is
// handed to SQLite in place (a reply's segmented form can be as long as the reply), and FTS5
// tokenizes it from there rather than from a copy of its own.
void add_message_index_row(Connection& conn, const std::string& segmented, std::string_view message_id,
                           std::string_view conversation_id);

}  // namespace qm::db
