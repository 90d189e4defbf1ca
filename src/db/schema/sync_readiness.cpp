// Version 11 (sync-readiness columns, meta and compactions, natural-key indexes, removal of
// never-shipped tables) and version 13 (removal of never-used tables).
//
// Version 11 tests for every column before adding it, so that a run that stopped part-way
// (after some of its ALTER statements) completes at the next start instead of failing on a
// duplicate column at every start.

#include "src/services/logger.h"
#include "src/db/schema/schema.h"

namespace qm::db::schema {

const std::vector<std::string_view>& sync_ready_tables() {
  static const std::vector<std::string_view> kTables = {
      "conversations",          "messages",         "tool_calls",
      "code_executions",        "files",            "assistants",
      "tools",                  "providers",        "models",
      "prompts",                "skills",           "model_parameter_presets",
      "users",                  "fetch_results",    "search_results",
      "settings",               "conversation_settings", "conversation_participants",
      "search_decisions",       "thinking_steps",   "content_blocks",
      "message_attachments",    "message_contexts", "assistant_tools",
      "assistant_skills"};
  return kTables;
}

namespace {

constexpr std::string_view kUpdatedAtDefinition = "TEXT NOT NULL DEFAULT ''";

// Adds updated_at and fills it. When the column is already there (an earlier run stopped
// after adding it), only rows still holding the empty text are filled, so a value written
// since is kept.
void add_updated_at_with_backfill(Connection& conn, const std::string& table, const std::string& source) {
  if (!has_column(conn, table, "updated_at")) {
    conn.execute("ALTER TABLE " + table + " ADD COLUMN updated_at TEXT NOT NULL DEFAULT ''");
    conn.execute("UPDATE " + table + " SET updated_at = " + source);
  } else {
    conn.execute("UPDATE " + table + " SET updated_at = " + source + " WHERE updated_at = ''");
  }
}

struct NaturalKey {
  const char* table;
  const char* index;
  const char* columns;
  const char* create;
};

constexpr NaturalKey kNaturalKeys[] = {
    {"message_attachments", "idx_message_attachments_uniq", "message_id, attachment_id",
     "CREATE UNIQUE INDEX IF NOT EXISTS idx_message_attachments_uniq ON message_attachments(message_id, attachment_id)"},
    {"message_contexts", "idx_message_contexts_uniq", "message_id, context_type, context_id",
     "CREATE UNIQUE INDEX IF NOT EXISTS idx_message_contexts_uniq ON message_contexts(message_id, context_type, context_id)"},
};

bool index_exists(Connection& conn, std::string_view name) {
  return conn.query_opt("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", name).has_value();
}

// Keeps one row per natural key, so that the unique index can be made: a live row before a
// soft-deleted one, then the most recently created, then the most recently inserted.
void reduce_duplicates(Connection& conn, const NaturalKey& key) {
  std::string table = key.table;
  std::string live_first = has_column(conn, table, "deleted_at") ? "(deleted_at IS NOT NULL) ASC, " : "";
  std::string sql = "DELETE FROM " + table + " WHERE rowid IN (SELECT rowid FROM (SELECT rowid, "
                    "ROW_NUMBER() OVER (PARTITION BY " + std::string(key.columns) + " ORDER BY " +
                    live_first + "created_at DESC, rowid DESC) AS rn FROM " + table + ") WHERE rn > 1)";
  auto removed = conn.execute(sql);
  if (removed > 0) {
    log::warn(kSchemaLogTarget, "Removed {} duplicate row(s) from {} before creating {}", removed,
              table, key.index);
  }
}

}  // namespace

void ensure_natural_key_indexes(Connection& conn) {
  for (const auto& key : kNaturalKeys) {
    if (index_exists(conn, key.index)) continue;
    reduce_duplicates(conn, key);
    conn.execute(key.create);
  }
}

void migrate_sync_readiness(Connection& conn) {
  for (std::string t : {"tool_calls", "code_executions"})
    add_updated_at_with_backfill(conn, t, "COALESCE(completed_at, created_at)");
  for (std::string t : {"messages", "search_results"})
    add_updated_at_with_backfill(conn, t, "created_at");
  for (std::string_view t : {"files", "search_decisions", "thinking_steps", "content_blocks",
                             "message_attachments", "message_contexts", "assistant_tools",
                             "assistant_skills", "conversation_settings", "conversation_participants"})
    add_column_if_missing(conn, t, "updated_at", kUpdatedAtDefinition);
  for (auto t : sync_ready_tables()) add_column_if_missing(conn, t, "deleted_at", "TEXT");
  create_meta_table(conn);
  create_compactions_table(conn);
  ensure_natural_key_indexes(conn);
  for (std::string t : {"message_knowledge_bases", "assistant_knowledge_bases", "knowledge_bases",
                        "user_relationships"})
    conn.execute("DROP TABLE IF EXISTS " + t);
  log::info(kSchemaLogTarget,
            "Added sync-readiness columns, meta/compactions tables, and natural-key indexes; "
            "dropped never-shipped tables");
}

void drop_never_used_tables(Connection& conn) {
  conn.execute("DROP TABLE IF EXISTS message_prompts");
  conn.execute("DROP TABLE IF EXISTS message_tools");
  log::info(kSchemaLogTarget, "Dropped never-used message_prompts and message_tools tables");
}

}  // namespace qm::db::schema
