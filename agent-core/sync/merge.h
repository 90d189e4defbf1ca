#pragma once
// The merge of a remote snapshot into the local synced database: one set-based statement per
// registered table, inside one write transaction; the newer row by updated_at wins, tombstones
// are rows like any other, local rows the remote lacks are left alone.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent-core/sync/registry.h"
#include "agent-core/sync/sqlite.h"

namespace qm::sync {

inline constexpr std::string_view kSyncLogTarget = "quillmere_desktop_lib::agent_core::sync";

struct TableMergeStats {
  std::string table;
  std::int64_t inserted = 0;
  std::int64_t updated = 0;
  // Of a table whose registry entry asks for them: the primary keys of the rows written.
  std::vector<std::string> written_keys;
};

SyncResult<std::vector<TableMergeStats>> merge_snapshot(Db& conn, const std::filesystem::path& snapshot,
                                                        const std::vector<SyncedTable>& registry);
// Runs with remote_db attached and the transaction open.
SyncResult<std::vector<TableMergeStats>> merge_tables(Db& conn, const std::vector<SyncedTable>& registry);
// Column names of a table of `main`, in table order.
SyncResult<std::vector<std::string>> table_columns(Db& conn, const std::string& table);
// Local rows the attached remote lacks or holds only older.
SyncResult<std::int64_t> count_unshipped_local_rows(Db& conn, const std::vector<SyncedTable>& registry);
// The schema version stored in meta (none when absent or not a decimal integer).
SyncResult<std::optional<std::int64_t>> read_schema_version(Db& conn);
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace qm::sync
