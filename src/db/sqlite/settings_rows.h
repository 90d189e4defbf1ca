#pragma once
// The rows of the key/value table `settings` exactly as stored, without the secret handling of
// the catalogue's settings store (which builds on these). Other stores keep their own plain
// flags here ("fts_backfilled") and read plain settings ("default_permission_mode") without
// reaching into the catalogue.

#include <optional>
#include <string>

namespace qm::db {

class Connection;

// The stored text of a key, none when no row has it.
std::optional<std::string> read_setting_row(Connection& conn, const std::string& key);
// Stores the text as the key's one row, stamped with the current time.
void write_setting_row(Connection& conn, const std::string& key, const std::string& value);

}  // namespace qm::db
