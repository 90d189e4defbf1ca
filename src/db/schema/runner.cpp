// The migration runner: the numbered versions above the stored one, then the checks that run
// at every start. The stored version (PRAGMA user_version) is the only record of progress.

#include <functional>

#include "src/services/logger.h"
#include "src/db/schema/schema.h"

namespace qm::db::schema {
namespace {

void name_list_check(Connection& conn, std::string_view table, std::string_view column,
                     std::string_view alter, std::string_view message) {
  auto rows = conn.query("SELECT name FROM pragma_table_info('" + std::string(table) + "')");
  for (const auto& row : rows)
    if (auto* n = std::get_if<std::string>(&row.at(0)); n && *n == column) return;
  conn.execute(alter);
  log::info(kSchemaLogTarget, "{}", message);
}

void table_rows_check(Connection& conn, std::string_view table, std::string_view column,
                      std::string_view definition, std::string_view message) {
  if (add_column_if_missing(conn, table, column, definition)) log::info(kSchemaLogTarget, "{}", message);
}

void version_step(Connection& conn, int n) {
  switch (n) {
    case 1:
      create_base_tables(conn);
      break;
    case 2:
      create_conversation_settings_table(conn);
      break;
    case 3:
      name_list_check(conn, "conversation_settings", "enabled_mcp_server_ids",
                      "ALTER TABLE conversation_settings ADD COLUMN enabled_mcp_server_ids TEXT",
                      "Added enabled_mcp_server_ids column to conversation_settings table");
      break;
    case 4:
      create_step_tables(conn);
      log::info(kSchemaLogTarget,
                "Ensured all step-related tables exist (thinking_steps, search_decisions, "
                "tool_calls, code_executions, content_blocks)");
      break;
    case 5:
      create_skill_tables(conn);
      log::info(kSchemaLogTarget, "Created skills and assistant_skills tables");
      break;
    case 6:
      add_enabled_skill_ids_column(conn);
      add_working_directory_column(conn);
      break;
    case 7:
      add_providers_api_style_column(conn);
      break;
    case 8:
      add_tools_auth_token_column(conn);
      break;
    case 9:
      create_messages_fts_table(conn);
      log::info(kSchemaLogTarget, "Created messages_fts FTS5 table for search");
      break;
    case 10:
      conn.execute("DROP TABLE IF EXISTS assistant_skills");
      conn.execute("DROP TABLE IF EXISTS skills");
      create_skill_tables(conn);
      log::info(kSchemaLogTarget, "Recreated skills and assistant_skills tables with UNIQUE(name, source)");
      break;
    case 11:
      migrate_sync_readiness(conn);
      break;
    case 12:
      add_message_tree_columns(conn);
      break;
    case 13:
      drop_never_used_tables(conn);
      break;
  }
}

void every_start_checks(Connection& conn) {
  add_enabled_skill_ids_column(conn);
  add_working_directory_column(conn);
  name_list_check(conn, "conversation_settings", "permission_mode",
                  "ALTER TABLE conversation_settings ADD COLUMN permission_mode TEXT",
                  "Added permission_mode column to conversation_settings table");
  add_providers_api_style_column(conn);
  add_tools_auth_token_column(conn);
  name_list_check(conn, "tool_calls", "call_id", "ALTER TABLE tool_calls ADD COLUMN call_id TEXT",
                  "Added call_id column to tool_calls table");
  ensure_natural_key_indexes(conn);
  for (std::string t : {"conversation_settings", "conversation_participants"})
    table_rows_check(conn, t, "updated_at", "TEXT NOT NULL DEFAULT ''",
                     "Added updated_at column to " + t + " table");
  table_rows_check(conn, "search_results", "items_json", "TEXT",
                   "Added items_json column to search_results table");
  add_message_tree_columns(conn);
  table_rows_check(conn, "skills", "files_manifest", "TEXT", "Added files_manifest column to skills table");
  // The title search's index is this build's own addition to the schema, so it is a check of
  // every start rather than a numbered version: files keep the versions other builds expect.
  // Its line is at debug level, so a start logs the schema's own lines and no others.
  if (ensure_conversation_title_index(conn))
    log::debug(kSchemaLogTarget, "Created the trigram index of conversation titles");
  // A file of a build that kept the message index's texts apart is put back in the index's
  // own form; the version stays, as the form is the one version 9 made all along.
  if (ensure_message_index_holds_its_texts(conn))
    log::debug(kSchemaLogTarget, "Moved the message index's texts back into the index");
}

}  // namespace

void run_migrations(Connection& conn) {
  conn.execute("PRAGMA foreign_keys = ON");
  const int version = get_user_version(conn);
  log::info(kSchemaLogTarget, "Database version: {}, target version: {}", version, kTargetVersion);
  for (int n = 1; n <= kTargetVersion; ++n) {
    if (version >= n) continue;
    // Each step commits together with its version mark, once: one disk sync per step instead
    // of one per statement, and a start stopped inside a step leaves the previous version, so
    // the next start runs the whole step again (no step changes a setting that a transaction
    // forbids, such as foreign_keys).
    Transaction tx(conn);
    version_step(conn, n);
    set_user_version(conn, n);
    tx.commit();
    log::info(kSchemaLogTarget, "Migration to v{} completed", n);
  }
  Transaction checks(conn);
  every_start_checks(conn);
  checks.commit();
}

}  // namespace qm::db::schema
