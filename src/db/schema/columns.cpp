// Column additions that test for their column first, the schema version record and the
// message-chain back-fill.

#include <optional>

#include "platform/time/rfc3339.h"
#include "src/services/logger.h"
#include "src/db/schema/schema.h"

namespace qm::db::schema {
namespace {

// Name list form of the presence test: one text per column.
bool name_list_has(Connection& conn, std::string_view query, std::string_view column) {
  for (const auto& row : conn.query(query)) {
    if (auto* name = std::get_if<std::string>(&row.at(0)); name && *name == column) return true;
  }
  return false;
}

void add_if_missing(Connection& conn, std::string_view query, std::string_view column,
                    std::string_view alter, std::string_view message) {
  if (name_list_has(conn, query, column)) return;
  conn.execute(alter);
  log::info(kSchemaLogTarget, "{}", message);
}

}  // namespace

int get_user_version(Connection& conn) { return conn.query_scalar<std::int32_t>("PRAGMA user_version"); }

void set_user_version(Connection& conn, int version) {
  // A pragma takes no bound parameter; the number is formatted by the code, never from input.
  conn.execute("PRAGMA user_version = " + std::to_string(version));
}

bool has_column(Connection& conn, std::string_view table, std::string_view column) {
  auto rows = conn.query("PRAGMA table_info(" + std::string(table) + ")");
  for (const auto& row : rows) {
    if (auto* name = std::get_if<std::string>(&row.at("name")); name && *name == column) return true;
  }
  return false;
}

bool add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                           std::string_view definition) {
  if (has_column(conn, table, column)) return false;
  conn.execute("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
               std::string(definition));
  return true;
}

void add_providers_api_style_column(Connection& conn) {
  add_if_missing(conn, "SELECT name FROM pragma_table_info('providers')", "api_style",
                 "ALTER TABLE providers ADD COLUMN api_style TEXT",
                 "Added api_style column to providers table");
}

void add_tools_auth_token_column(Connection& conn) {
  add_if_missing(conn, "SELECT name FROM pragma_table_info('tools')", "auth_token",
                 "ALTER TABLE tools ADD COLUMN auth_token TEXT",
                 "Added auth_token column to tools table");
}

void add_enabled_skill_ids_column(Connection& conn) {
  add_if_missing(conn, "SELECT name FROM pragma_table_info('conversation_settings')",
                 "enabled_skill_ids",
                 "ALTER TABLE conversation_settings ADD COLUMN enabled_skill_ids TEXT",
                 "Added enabled_skill_ids column to conversation_settings table");
}

void add_working_directory_column(Connection& conn) {
  add_if_missing(conn, "SELECT name FROM pragma_table_info('conversation_settings')",
                 "working_directory",
                 "ALTER TABLE conversation_settings ADD COLUMN working_directory TEXT",
                 "Added working_directory column to conversation_settings table");
}

void add_message_tree_columns(Connection& conn) {
  auto n = conn.query_one("SELECT COUNT(*) AS n FROM pragma_table_info('messages') WHERE name = 'parent_id'")
               .get<std::int64_t>("n");
  if (n <= 0) conn.execute("ALTER TABLE messages ADD COLUMN parent_id TEXT");
  n = conn.query_one("SELECT COUNT(*) AS n FROM pragma_table_info('conversations') WHERE name = 'active_message_id'")
          .get<std::int64_t>("n");
  if (n <= 0) conn.execute("ALTER TABLE conversations ADD COLUMN active_message_id TEXT");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_messages_conversation_parent\n"
               "ON messages(conversation_id, parent_id)");
  backfill_message_chains(conn);
}

namespace {
std::vector<std::string> collect_ids(const std::vector<Row>& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    // A NULL or non-text id is never written by the system; such a row is passed over so that
    // it cannot stop the start.
    if (auto* id = std::get_if<std::string>(&row.at(0))) ids.push_back(*id);
  }
  return ids;
}
}  // namespace

std::vector<std::string> collect_conversation_ids(const std::vector<Row>& rows) { return collect_ids(rows); }
std::vector<std::string> collect_message_ids(const std::vector<Row>& rows) { return collect_ids(rows); }

void backfill_message_chains(Connection& conn) {
  const std::string now = qm::now_rfc3339();
  auto conversations = collect_conversation_ids(
      conn.query("SELECT id FROM conversations WHERE deleted_at IS NULL AND active_message_id IS NULL"));
  if (conversations.empty()) return;
  // One connection for the whole walk, so the statements stay prepared in its cache. The
  // updates are committed in batches of whole conversations: one commit per update made an
  // upgrade of a large history take minutes of disk syncs. A conversation is never split
  // across batches, and its active message is set in the batch that links it, so a run that
  // stops part-way leaves every conversation either fully linked or untouched.
  constexpr std::size_t kStatementsPerBatch = 2000;
  std::optional<Transaction> batch;
  std::size_t in_batch = 0;
  for (const auto& conversation : conversations) {
    auto messages = collect_message_ids(conn.query(
        "SELECT id FROM messages\n"
        "WHERE conversation_id = ? AND deleted_at IS NULL\n"
        "ORDER BY created_at ASC, id ASC",
        conversation));
    if (messages.empty()) continue;
    if (!batch) batch.emplace(conn);
    for (std::size_t i = 1; i < messages.size(); ++i) {
      conn.execute("UPDATE messages SET parent_id = ?2, updated_at = ?3\n"
                    "WHERE id = ?1 AND parent_id IS NULL",
                    messages[i], messages[i - 1], now);
    }
    conn.execute("UPDATE conversations SET active_message_id = ?2 WHERE id = ?1 AND active_message_id IS NULL",
                  conversation, messages.back());
    in_batch += messages.size();
    if (in_batch >= kStatementsPerBatch) {
      batch->commit();
      batch.reset();
      in_batch = 0;
    }
  }
  if (batch) batch->commit();
}

}  // namespace qm::db::schema
