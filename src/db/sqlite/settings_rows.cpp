#include "src/db/sqlite/settings_rows.h"

#include "platform/time/rfc3339.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

std::optional<std::string> read_setting_row(Connection& conn, const std::string& key) {
  auto row = conn.query_opt("SELECT value FROM settings WHERE key = ?", key);
  if (!row) return std::nullopt;
  return row->get<std::string>("value");
}

void write_setting_row(Connection& conn, const std::string& key, const std::string& value) {
  conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, ?)", key,
               value, qm::now_rfc3339());
}

}  // namespace qm::db
