#pragma once
// Copying a message's dependent rows when a conversation is forked.

#include <string>

#include "src/db/sqlite/db.h"

namespace qm::db {

// Copies the live rows of the eight dependent tables (search results, search decisions,
// thinking steps, tool calls, code executions, content blocks, contexts, attachments) of
// `source_message_id` to `target_message_id`, each with a new id and `created_at`. Search
// decisions point at the copies of the search results made in the same call. All in one
// transaction; inside a caller's transaction (the fork command copying the message row, its
// dependents and its index row as one unit) that transaction covers it: no savepoint, and a
// failure part-way dooms it, so no half copy is ever committed.
void copy_message_dependents(Connection& conn, const std::string& source_message_id,
                             const std::string& target_message_id, const std::string& created_at);

}  // namespace qm::db
