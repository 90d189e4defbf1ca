// The migration runner: the numbered versions above the stored one, then the checks that run
// at every start. The stored version (PRAGMA user_version) is the only record of progress.

#include <functional>

#include "src/core/logger.h"
#include "src/db/schema/schema.h"

namespace qm::db::schema {
namespace {

void name_list_check(Pool& pool, std::string_view table, std::string_view column,
                     std::string_view alter, std::string_view message) {
  auto rows = pool.query("SELECT name FROM pragma_table_info('" + std::string(table) + "')");
  for (const auto& row : rows)
    if (auto* n = std::get_if<std::string>(&row.at(0)); n && *n == column) return;
  pool.execute(alter);
  log::info(kSchemaLogTarget, "{}", message);
}

void table_rows_check(Pool& pool, std::string_view table, std::string_view column,
                      std::string_view definition, std::string_view message) {
  if (add_column_if_missing(pool, table, column, definition)) log::info(kSchemaLogTarget, "{}", message);
}

void version_step(Pool& pool, int n) {
  switch (n) {
    case 1:
      create_base_tables(pool);
      break;
    case 2:
      create_conversation_settings_table(pool);
      break;
    case 3:
      name_list_check(pool, "conversation_settings", "enabled_mcp_server_ids",
                      "ALTER TABLE conversation_settings ADD COLUMN enabled_mcp_server_ids TEXT",
                      "Added enabled_mcp_server_ids column to conversation_settings table");
      break;
    case 4:
      create_step_tables(pool);
      log::info(kSchemaLogTarget,
                "Ensured all step-related tables exist (thinking_steps, search_decisions, "
                "tool_calls, code_executions, content_blocks)");
      break;
    case 5:
      create_skill_tables(pool);
      log::info(kSchemaLogTarget, "Created skills and assistant_skills tables");
      break;
    case 6:
      add_enabled_skill_ids_column(pool);
      add_working_directory_column(pool);
      break;
    case 7:
      add_providers_api_style_column(pool);
      break;
    case 8:
      add_tools_auth_token_column(pool);
      break;
    case 9:
      create_messages_fts_table(pool);
      log::info(kSchemaLogTarget, "Created messages_fts FTS5 table for search");
      break;
    case 10:
      pool.execute("DROP TABLE IF EXISTS assistant_skills");
      pool.execute("DROP TABLE IF EXISTS skills");
      create_skill_tables(pool);
      log::info(kSchemaLogTarget, "Recreated skills and assistant_skills tables with UNIQUE(name, source)");
      break;
    case 11:
      migrate_sync_readiness(pool);
      break;
    case 12:
      add_message_tree_columns(pool);
      break;
    case 13:
      drop_never_used_tables(pool);
      break;
  }
}

void every_start_checks(Pool& pool) {
  add_enabled_skill_ids_column(pool);
  add_working_directory_column(pool);
  name_list_check(pool, "conversation_settings", "permission_mode",
                  "ALTER TABLE conversation_settings ADD COLUMN permission_mode TEXT",
                  "Added permission_mode column to conversation_settings table");
  add_providers_api_style_column(pool);
  add_tools_auth_token_column(pool);
  name_list_check(pool, "tool_calls", "call_id", "ALTER TABLE tool_calls ADD COLUMN call_id TEXT",
                  "Added call_id column to tool_calls table");
  ensure_natural_key_indexes(pool);
  for (std::string t : {"conversation_settings", "conversation_participants"})
    table_rows_check(pool, t, "updated_at", "TEXT NOT NULL DEFAULT ''",
                     "Added updated_at column to " + t + " table");
  table_rows_check(pool, "search_results", "items_json", "TEXT",
                   "Added items_json column to search_results table");
  add_message_tree_columns(pool);
  table_rows_check(pool, "skills", "files_manifest", "TEXT", "Added files_manifest column to skills table");
}

}  // namespace

void run_migrations(Pool& pool) {
  pool.execute("PRAGMA foreign_keys = ON");
  const int version = get_user_version(pool);
  log::info(kSchemaLogTarget, "Database version: {}, target version: {}", version, kTargetVersion);
  for (int n = 1; n <= kTargetVersion; ++n) {
    if (version >= n) continue;
    version_step(pool, n);
    set_user_version(pool, n);
    log::info(kSchemaLogTarget, "Migration to v{} completed", n);
  }
  every_start_checks(pool);
}

}  // namespace qm::db::schema
