// The device's input history: moved once out of an older main database, or seeded once from
// the user's past messages. The flag "prompt_history_seeded" in local_meta records either.

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/services/logger.h"
#include "src/db/sqlite/init.h"

namespace qm::db {
namespace {

constexpr std::int64_t kHistoryLimit = 100;

bool seeded_flag_present(Connection& local) {
  return local.query_opt("SELECT value FROM local_meta WHERE key = 'prompt_history_seeded'").has_value();
}

struct HistoryRow {
  std::string id, content, created_at;
};

// Records that the legacy rows reached this device. The seeded flag alone cannot tell: seeding
// from messages sets it too when an earlier legacy copy failed, and the legacy table would then
// be dropped uncopied at the next start.
constexpr std::string_view kLegacyCopiedKey = "legacy_prompt_history_copied";

void write_history(Connection& local, const std::vector<HistoryRow>& rows, bool set_seeded_flag,
                   bool mark_legacy_copied) {
  Transaction tx(local);
  for (const auto& r : rows) {
    local.execute("INSERT OR IGNORE INTO prompt_history (id, content, created_at) VALUES (?, ?, ?)",
                  r.id, r.content, r.created_at);
  }
  const std::string now = qm::now_rfc3339();
  if (set_seeded_flag) {
    local.execute("INSERT OR REPLACE INTO local_meta (key, value, updated_at)\n"
                  "VALUES ('prompt_history_seeded', '1', ?)",
                  now);
  }
  if (mark_legacy_copied) {
    local.execute("INSERT OR REPLACE INTO local_meta (key, value, updated_at) VALUES (?, '1', ?)",
                  kLegacyCopiedKey, now);
  }
  tx.commit();
}

std::vector<HistoryRow> read_legacy_rows(Connection& main) {
  std::vector<HistoryRow> rows;
  for (const auto& row : main.query("SELECT id, content, created_at FROM prompt_history\n"
                                    "ORDER BY created_at DESC, id DESC\n"
                                    "LIMIT ?",
                                    kHistoryLimit)) {
    rows.push_back({row.get<std::string>(0), row.get<std::string>(1), row.get<std::string>(2)});
  }
  return rows;
}

}  // namespace

void migrate_legacy_prompt_history(Connection& main, Connection& local) {
  if (!main.query_opt("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'prompt_history'"))
    return;
  if (!seeded_flag_present(local)) {
    auto rows = read_legacy_rows(main);
    write_history(local, rows, true, true);
    log::info(kPromptHistoryLogTarget, "Moved {} input history entries to the device-local database",
              rows.size());
  } else if (!local.query_opt("SELECT 1 FROM local_meta WHERE key = ?", kLegacyCopiedKey)) {
    // The flag is set but no copy is recorded: copy before the drop. Rows already present
    // (same id or text) are skipped, so a copy made by an earlier start is not doubled.
    write_history(local, read_legacy_rows(main), false, true);
  }
  Transaction tx(main);
  main.execute("DROP TABLE prompt_history");
  main.execute("DELETE FROM meta WHERE key = 'prompt_history_seeded'");
  tx.commit();
}

void seed_prompt_history_from_messages(Connection& main, Connection& local) {
  if (seeded_flag_present(local)) return;
  std::vector<HistoryRow> rows;
  for (const auto& row : main.query(
           "SELECT TRIM(content), MAX(created_at) FROM messages\n"
           "WHERE sender_type = 'user' AND TRIM(content) <> ''\n"
           "GROUP BY TRIM(content)\n"
           "ORDER BY MAX(created_at) DESC, TRIM(content) DESC\n"
           "LIMIT ?",
           kHistoryLimit)) {
    rows.push_back({qm::uuid_v7(), row.get<std::string>(0), row.get<std::string>(1)});
  }
  write_history(local, rows, true, false);
}

}  // namespace qm::db
