#pragma once
// The rows of the message full-text index. Each indexed message has its segmented text in
// messages_fts_text, and messages_fts indexes that table as its external content under the
// same id. The index thus keeps no second copy of a text, and removing an entry hands it
// exactly the words it was indexed with, whatever has since happened to the message itself.

#include <span>
#include <string_view>

#include "src/db/sqlite/db.h"

namespace qm::db {

// Writes one message's text row and then its index entry, inside the caller's transaction.
// The texts are read in place: a reply's segmented form can be as long as the reply, and
// neither statement holds it beside its own record of it. A text of 1 MiB or more is stored as
// a BLOB of its bytes, written in place; FTS5 reads it as the same text.
void add_message_index_row(Connection& conn, const std::string& segmented, std::string_view message_id,
                           std::string_view conversation_id);

// Removes the index entries and text rows matching `condition`, a fixed condition of the calling
// code on messages_fts_text (message_id, conversation_id), never outside input. `values` are
// bound in order from ?first_index on. One transaction (the caller's when there is one).
void remove_message_index_rows(Connection& conn, std::string_view condition, std::span<const Value> values = {},
                               int first_index = 1);

// Empties the index and its text rows.
void clear_message_index(Connection& conn);

}  // namespace qm::db
