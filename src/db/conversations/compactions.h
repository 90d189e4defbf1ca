#pragma once
// Compactions: summaries that stand in for the older part of a long conversation.

#include <optional>
#include <string>

#include "src/db/conversations/records.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

Compaction insert_compaction(Connection& conn, const NewCompaction& c);
// The live compaction with the greatest created_at text, none when there is none.
std::optional<Compaction> load_latest_compaction(Connection& conn, const std::string& conversation_id);
// Strict: a NULL in any column but archive_json, or a wrong type, is a decoding error.
Compaction read_compaction_row(const Row& row);

}  // namespace qm::db
