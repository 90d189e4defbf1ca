#pragma once
// The main database's schema at version 13, transcribed from the schema's written definitions
// (not from the code's SQL): per table, the columns in order as "name TYPE [NOT NULL]
// [DEFAULT x] [PK]", its named indexes, its foreign keys, and the UNIQUE and CHECK constraints
// written in its definition.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/db/sqlite/db.h"

namespace qm::db::testing {

// What one table should look like, filled by position in the literals below, so the field order
// matters. A unique named index belongs in both index sets: idx_message_attachments_uniq is in
// indexes because the unfiltered listing returns it, and in unique_indexes because the unique-only
// listing does too. Columns are a vector since their order is part of the comparison on a fresh
// file; the rest are sets, whose order does not count.
struct ExpectedTable {
  std::vector<std::string> columns;
  std::set<std::string> indexes;          // named (non-automatic) indexes
  std::set<std::string> unique_indexes;   // the named ones that are unique
  std::set<std::string> foreign_keys;     // "from -> table(to) ON DELETE action"
};

// Builds the map on the first call and hands out a reference to that one constant object, so
// callers may keep references to its entries while they loop. Its keys also serve as the full list
// of expected table names, so a new table needs an entry here even if nothing else about it is of
// interest. The full-text tables are listed with bare column names because SQLite reports no type
// for them.
inline const std::map<std::string, ExpectedTable>& expected_main_schema() {
  static const std::map<std::string, ExpectedTable> k = {
      {"providers",
       {{"id TEXT PK", "name TEXT NOT NULL", "provider_type TEXT NOT NULL", "api_key TEXT",
         "base_url TEXT", "api_style TEXT", "description TEXT", "is_enabled INTEGER DEFAULT 1",
         "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "deleted_at TEXT"},
        {}, {}, {}}},
      {"models",
       {{"id TEXT PK", "name TEXT NOT NULL", "provider_id TEXT NOT NULL", "model_id TEXT NOT NULL",
         "description TEXT", "is_starred INTEGER DEFAULT 0", "is_deleted INTEGER DEFAULT 0",
         "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "deleted_at TEXT"},
        {}, {}, {"provider_id -> providers(id) ON DELETE CASCADE"}}},
      {"model_parameter_presets",
       {{"id TEXT PK", "name TEXT NOT NULL", "description TEXT", "temperature REAL",
         "max_tokens INTEGER", "top_p REAL", "frequency_penalty REAL", "presence_penalty REAL",
         "additional_params TEXT", "is_system INTEGER DEFAULT 0", "is_default INTEGER DEFAULT 0",
         "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "deleted_at TEXT"},
        {}, {}, {}}},
      {"assistants",
       {{"id TEXT PK", "name TEXT NOT NULL", "role TEXT", "description TEXT",
         "system_prompt TEXT NOT NULL", "user_prompt TEXT", "model_id TEXT NOT NULL",
         "model_parameter_preset_id TEXT", "avatar_type TEXT DEFAULT 'text'", "avatar_bg TEXT",
         "avatar_text TEXT", "avatar_image_path TEXT", "avatar_image_url TEXT", "group_name TEXT",
         "is_starred INTEGER DEFAULT 0", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
         "deleted_at TEXT"},
        {}, {},
        {"model_id -> models(id) ON DELETE NO ACTION",
         "model_parameter_preset_id -> model_parameter_presets(id) ON DELETE NO ACTION"}}},
      {"users",
       {{"id TEXT PK", "username TEXT NOT NULL", "display_name TEXT NOT NULL", "email TEXT",
         "avatar_type TEXT DEFAULT 'text'", "avatar_bg TEXT", "avatar_text TEXT",
         "avatar_image_path TEXT", "avatar_image_url TEXT", "is_self INTEGER DEFAULT 0",
         "status TEXT DEFAULT 'active'", "last_seen_at TEXT", "created_at TEXT NOT NULL",
         "updated_at TEXT NOT NULL", "deleted_at TEXT"},
        {}, {}, {}}},
      {"tools",
       {{"id TEXT PK", "name TEXT NOT NULL", "type TEXT NOT NULL", "endpoint TEXT", "config TEXT",
         "description TEXT", "is_enabled INTEGER DEFAULT 1", "auth_token TEXT",
         "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "deleted_at TEXT"},
        {}, {}, {}}},
      {"assistant_tools",
       {{"id TEXT PK", "assistant_id TEXT NOT NULL", "tool_id TEXT NOT NULL",
         "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {}, {},
        {"assistant_id -> assistants(id) ON DELETE CASCADE", "tool_id -> tools(id) ON DELETE CASCADE"}}},
      {"prompts",
       {{"id TEXT PK", "name TEXT NOT NULL", "content TEXT NOT NULL", "description TEXT",
         "category TEXT", "is_system INTEGER DEFAULT 0", "is_starred INTEGER DEFAULT 0",
         "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "deleted_at TEXT"},
        {}, {}, {}}},
      {"settings",
       {{"key TEXT PK", "value TEXT NOT NULL", "updated_at TEXT NOT NULL", "deleted_at TEXT"}, {}, {}, {}}},
      {"meta", {{"key TEXT PK", "value TEXT NOT NULL", "updated_at TEXT NOT NULL"}, {}, {}, {}}},
      {"skills",
       {{"id TEXT PK", "name TEXT NOT NULL", "description TEXT", "source TEXT NOT NULL DEFAULT 'user'",
         "path TEXT NOT NULL", "icon TEXT", "required_tool_ids TEXT",
         "allow_model_invocation INTEGER DEFAULT 1", "allow_user_invocation INTEGER DEFAULT 1",
         "content_hash TEXT", "cached_instructions TEXT", "is_enabled INTEGER DEFAULT 1",
         "files_manifest TEXT", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
         "deleted_at TEXT"},
        {}, {}, {}}},
      {"assistant_skills",
       {{"id TEXT PK", "assistant_id TEXT NOT NULL", "skill_id TEXT NOT NULL",
         "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {}, {},
        {"assistant_id -> assistants(id) ON DELETE CASCADE", "skill_id -> skills(id) ON DELETE CASCADE"}}},
      {"conversations",
       {{"id TEXT PK", "title TEXT NOT NULL", "active_message_id TEXT", "created_at TEXT NOT NULL",
         "updated_at TEXT NOT NULL", "deleted_at TEXT"},
        {}, {}, {}}},
      {"conversation_participants",
       {{"id TEXT PK", "conversation_id TEXT NOT NULL", "participant_type TEXT NOT NULL",
         "participant_id TEXT", "display_name TEXT", "role TEXT DEFAULT 'member'",
         "status TEXT DEFAULT 'active'", "joined_at TEXT NOT NULL", "left_at TEXT",
         "last_read_at TEXT", "metadata TEXT", "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_conversation_participants_conversation", "idx_conversation_participants_status"}, {},
        {"conversation_id -> conversations(id) ON DELETE CASCADE"}}},
      {"conversation_settings",
       {{"conversation_id TEXT PK", "use_provider_defaults INTEGER DEFAULT 1",
         "use_custom_parameters INTEGER DEFAULT 0", "parameter_overrides TEXT",
         "context_message_count INTEGER", "selected_preset_id TEXT",
         "system_prompt_mode TEXT DEFAULT 'none'", "selected_system_prompt_id TEXT",
         "custom_system_prompt TEXT", "user_prompt_mode TEXT DEFAULT 'none'",
         "selected_user_prompt_id TEXT", "custom_user_prompt TEXT", "enabled_mcp_server_ids TEXT",
         "enabled_skill_ids TEXT", "working_directory TEXT", "permission_mode TEXT",
         "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {}, {},
        {"conversation_id -> conversations(id) ON DELETE CASCADE",
         "selected_preset_id -> model_parameter_presets(id) ON DELETE SET NULL",
         "selected_system_prompt_id -> prompts(id) ON DELETE SET NULL",
         "selected_user_prompt_id -> prompts(id) ON DELETE SET NULL"}}},
      {"messages",
       {{"id TEXT PK", "conversation_id TEXT", "parent_id TEXT", "sender_type TEXT NOT NULL",
         "sender_id TEXT", "content TEXT NOT NULL", "tokens INTEGER", "created_at TEXT NOT NULL",
         "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_messages_conversation_created", "idx_messages_conversation_parent"}, {},
        {"conversation_id -> conversations(id) ON DELETE CASCADE"}}},
      {"files",
       {{"id TEXT PK", "file_name TEXT NOT NULL", "file_size INTEGER NOT NULL",
         "mime_type TEXT NOT NULL", "storage_path TEXT NOT NULL", "content_hash TEXT",
         "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_files_content_hash"}, {}, {}}},
      {"message_attachments",
       {{"id TEXT PK", "message_id TEXT NOT NULL", "attachment_type TEXT NOT NULL",
         "attachment_id TEXT NOT NULL", "display_order INTEGER DEFAULT 0", "created_at TEXT NOT NULL",
         "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_message_attachments_message", "idx_message_attachments_uniq"},
        {"idx_message_attachments_uniq"},
        {"message_id -> messages(id) ON DELETE CASCADE"}}},
      {"search_results",
       {{"id TEXT PK", "message_id TEXT NOT NULL", "query TEXT NOT NULL", "engine TEXT NOT NULL",
         "total_results INTEGER", "display_order INTEGER DEFAULT 0", "searched_at TEXT NOT NULL",
         "created_at TEXT NOT NULL", "items_json TEXT", "updated_at TEXT NOT NULL DEFAULT ''",
         "deleted_at TEXT"},
        {"idx_search_results_message"}, {}, {"message_id -> messages(id) ON DELETE CASCADE"}}},
      {"fetch_results",
       {{"id TEXT PK", "source_type TEXT NOT NULL DEFAULT 'search'", "source_id TEXT",
         "url TEXT NOT NULL", "title TEXT", "description TEXT", "storage_path TEXT NOT NULL",
         "content_type TEXT NOT NULL", "original_mime TEXT", "status TEXT DEFAULT 'pending'",
         "error TEXT", "keywords TEXT", "headings TEXT", "original_size INTEGER",
         "processed_size INTEGER", "favicon_url TEXT", "content_hash TEXT",
         "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "deleted_at TEXT"},
        {"idx_fetch_results_source", "idx_fetch_results_content_hash"}, {}, {}}},
      {"message_contexts",
       {{"id TEXT PK", "message_id TEXT NOT NULL", "context_type TEXT NOT NULL",
         "context_id TEXT NOT NULL", "display_order INTEGER DEFAULT 0", "created_at TEXT NOT NULL",
         "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_message_contexts_message", "idx_message_contexts_uniq"}, {"idx_message_contexts_uniq"},
        {"message_id -> messages(id) ON DELETE CASCADE"}}},
      {"thinking_steps",
       {{"id TEXT PK", "message_id TEXT NOT NULL", "content TEXT NOT NULL",
         "source TEXT DEFAULT 'llm'", "display_order INTEGER DEFAULT 0", "created_at TEXT NOT NULL",
         "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_thinking_steps_message"}, {}, {"message_id -> messages(id) ON DELETE CASCADE"}}},
      {"search_decisions",
       {{"id TEXT PK", "message_id TEXT NOT NULL", "reasoning TEXT NOT NULL",
         "search_needed INTEGER NOT NULL", "search_query TEXT", "search_result_id TEXT",
         "display_order INTEGER DEFAULT 0", "created_at TEXT NOT NULL",
         "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_search_decisions_message"}, {},
        {"message_id -> messages(id) ON DELETE CASCADE",
         "search_result_id -> search_results(id) ON DELETE SET NULL"}}},
      {"tool_calls",
       {{"id TEXT PK", "call_id TEXT", "message_id TEXT NOT NULL", "tool_name TEXT NOT NULL",
         "tool_input TEXT", "tool_output TEXT", "status TEXT DEFAULT 'pending'", "error TEXT",
         "duration_ms INTEGER", "display_order INTEGER DEFAULT 0", "created_at TEXT NOT NULL",
         "completed_at TEXT", "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_tool_calls_message"}, {}, {"message_id -> messages(id) ON DELETE CASCADE"}}},
      {"code_executions",
       {{"id TEXT PK", "message_id TEXT NOT NULL", "language TEXT NOT NULL", "code TEXT NOT NULL",
         "output TEXT", "exit_code INTEGER", "status TEXT DEFAULT 'pending'", "error TEXT",
         "duration_ms INTEGER", "display_order INTEGER DEFAULT 0", "created_at TEXT NOT NULL",
         "completed_at TEXT", "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_code_executions_message"}, {}, {"message_id -> messages(id) ON DELETE CASCADE"}}},
      {"content_blocks",
       {{"id TEXT PK", "message_id TEXT NOT NULL", "content TEXT NOT NULL",
         "display_order INTEGER NOT NULL", "created_at TEXT NOT NULL",
         "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_content_blocks_message"}, {}, {"message_id -> messages(id) ON DELETE CASCADE"}}},
      {"compactions",
       {{"id TEXT PK", "conversation_id TEXT NOT NULL", "summary TEXT NOT NULL DEFAULT ''",
         "first_kept_message_id TEXT NOT NULL", "tokens_before INTEGER NOT NULL DEFAULT 0",
         "method TEXT NOT NULL DEFAULT 'soft'", "archive_json TEXT", "created_at TEXT NOT NULL",
         "updated_at TEXT NOT NULL DEFAULT ''", "deleted_at TEXT"},
        {"idx_compactions_conversation"}, {},
        {"conversation_id -> conversations(id) ON DELETE NO ACTION"}}},
      {"messages_fts", {{"content", "message_id", "conversation_id"}, {}, {}, {}}},
      {"conversation_titles_fts", {{"title"}, {}, {}, {}}},
  };
  return k;
}

// Per table, the UNIQUE constraints of its definition (on a column or on the table), each as
// its columns in order, "a, b". Named unique indexes are in ExpectedTable::unique_indexes.
// A table not listed has none.
inline const std::map<std::string, std::set<std::string>>& expected_unique_constraints() {
  // Each string is one constraint, so the split into strings carries meaning: users has two
  // constraints of one column each, while assistant_tools has a single one over the pair. The
  // separator must be a comma and one blank, as actual_unique_constraints() joins the columns that
  // way.
  static const std::map<std::string, std::set<std::string>> k = {
      {"model_parameter_presets", {"name"}},
      {"users", {"username", "email"}},
      {"assistant_tools", {"assistant_id, tool_id"}},
      {"skills", {"name, source"}},
      {"assistant_skills", {"assistant_id, skill_id"}},
      {"conversation_participants", {"conversation_id, participant_type, participant_id"}},
  };
  return k;
}

// Per table, the CHECK constraints of its definition as written. A table not listed has none.
inline const std::map<std::string, std::set<std::string>>& expected_checks() {
  // The text is compared letter for letter with what actual_checks() extracts: no blank between
  // CHECK and its parenthesis, single blanks elsewhere, and the letter case of the stored
  // statement.
  static const std::map<std::string, std::set<std::string>> k = {
      {"message_attachments", {"CHECK(attachment_type IN ('file'))"}},
      {"message_contexts", {"CHECK(context_type IN ('fetch_result'))"}},
  };
  return k;
}

// Looks up a table's constraints and gives an empty set for a table that is not listed. That empty
// set equals what the actual_ functions return for a table without constraints, so the tests can
// run the same comparison on each table without a special case.
inline std::set<std::string> expected_for(const std::map<std::string, std::set<std::string>>& m,
                                          const std::string& table) {
  // The map is constant, so operator[] is not available; find() also tells an absent table apart
  // without adding an entry.
  auto it = m.find(table);
  return it == m.end() ? std::set<std::string>{} : it->second;
}

inline std::string describe_column(const Row& r) {
  std::string s = r.get<std::string>("name");
  auto type = r.get<std::string>("type");
  // A column of a full-text table has an empty type, and skipping it keeps a trailing blank out of
  // the text, so "title" stays "title".
  if (!type.empty()) s += " " + type;
  // SQLite sets this flag only for a declared NOT NULL. A TEXT primary key without one reports 0,
  // which is why the literals say "id TEXT PK" and not "id TEXT NOT NULL PK".
  if (r.get<std::int64_t>("notnull")) s += " NOT NULL";
  // SQLite returns the default as its SQL source text, quotes included, and NULL when there is
  // none. An empty-string default therefore arrives as two quote characters and prints as DEFAULT
  // '', which stays distinct from a column without a default.
  if (auto d = r.get<std::optional<std::string>>("dflt_value")) s += " DEFAULT " + *d;
  // The value is the column's place in the primary key, counted from 1, and 0 outside it. Any
  // nonzero place prints the same PK, so the order within a key of several columns would not show.
  if (r.get<std::int64_t>("pk")) s += " PK";
  return s;
}

// Lists a table's columns in the order SQLite holds them, which puts columns added by ALTER TABLE
// last; a test on an upgraded file therefore sorts both sides. An unknown table gives no rows and
// so an empty vector, which then fails the comparison instead of throwing.
template <class Db>
std::vector<std::string> actual_columns(Db& db, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& r : db.query("PRAGMA table_info(" + table + ")")) out.push_back(describe_column(r));
  return out;
}

// Names the indexes made by CREATE INDEX. The tests call it twice per table, once for all of them
// and once with unique_only, so that an index that lost or gained its UNIQUE is noticed even
// though its name is unchanged.
template <class Db>
std::set<std::string> actual_indexes(Db& db, const std::string& table, bool unique_only = false) {
  std::set<std::string> out;
  for (const auto& r : db.query("PRAGMA index_list(" + table + ")")) {
    // Origin "c" marks CREATE INDEX; "u" and "pk" mark the indexes SQLite makes for UNIQUE and
    // PRIMARY KEY constraints. Those have generated names, and the UNIQUE ones are compared by
    // their columns in actual_unique_constraints(). The template keyword is needed because the
    // row's type depends on Db.
    if (r.template get<std::string>("origin") != "c") continue;  // named, not automatic
    if (unique_only && !r.template get<std::int64_t>("unique")) continue;
    out.insert(r.template get<std::string>("name"));
  }
  return out;
}

// The UNIQUE constraints of a table's definition (SQLite's automatic indexes of origin "u"),
// each as its columns in index order, "a, b".
template <class Db>
std::set<std::string> actual_unique_constraints(Db& db, const std::string& table) {
  std::set<std::string> out;
  for (const auto& r : db.query("PRAGMA index_list(" + table + ")")) {
    // Primary keys have origin "pk" and are left out here, as describe_column() already shows
    // them. Unique indexes made by CREATE UNIQUE INDEX have origin "c" and are left to
    // actual_indexes().
    if (r.template get<std::string>("origin") != "u") continue;
    std::string columns;
    for (const auto& c : db.query("SELECT name FROM pragma_index_info(?) ORDER BY seqno",
                                  r.template get<std::string>("name"))) {
      // The separator goes before each column but the first, so a constraint on one column is just
      // its name.
      if (!columns.empty()) columns += ", ";
      columns += c.template get<std::string>(0);
    }
    out.insert(columns);
  }
  return out;
}

// The CHECK clauses of a table's stored CREATE statement, each from the word CHECK to its
// closing parenthesis, written "CHECK(...)" with runs of white space made one blank.
template <class Db>
std::set<std::string> actual_checks(Db& db, const std::string& table) {
  const auto sql = db.query_one("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", table)
                       .template get<std::string>(0);
  // The upper-case copy serves only to find the keyword in whatever case it was written. It is
  // changed byte for byte and keeps its length, so a position found in it is valid in sql, from
  // which the clause is copied with its own case.
  std::string upper = sql;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  auto word_char = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
  std::set<std::string> out;
  // The search resumes 5 characters on, the length of CHECK, both after a match that was skipped
  // and after one that was taken.
  for (auto at = upper.find("CHECK"); at != std::string::npos; at = upper.find("CHECK", at + 5)) {
    // A letter, digit or underscore just before the match means it is the tail of a longer name,
    // such as last_check, and not the keyword.
    if (at > 0 && word_char(upper[at - 1])) continue;
    auto open = upper.find_first_not_of(" \t\r\n", at + 5);
    // The keyword must be followed by an opening parenthesis, with or without white space between.
    // This also drops names that merely begin with the word, such as checksum, where the next
    // character is a letter.
    if (open == std::string::npos || sql[open] != '(') continue;
    std::string clause = "CHECK";
    int depth = 0;
    bool quoted = false, blank = false;
    // Copying starts at the parenthesis, so white space after the keyword is lost. For example
    // "check (a  IN ('x'))" gives "CHECK(a IN ('x'))": depth goes to 1, then 2 at the inner
    // parenthesis, back to 1, and the loop ends at 0.
    for (auto i = open; i < sql.size(); ++i) {
      const char ch = sql[i];
      // White space outside quotes is only remembered here and written as one blank before the
      // next character, so a line break or an indent in the statement does not affect the
      // comparison. Inside a quoted string it is copied unchanged, since there it is part of the
      // value.
      if (!quoted && std::isspace(static_cast<unsigned char>(ch))) {
        blank = true;
        continue;
      }
      if (blank) clause += ' ';
      blank = false;
      clause += ch;
      // Parentheses inside a quoted string are not counted, so a value such as ')' cannot end the
      // clause early. A doubled quote within a string flips the flag twice and leaves it as it
      // was.
      if (ch == '\'') quoted = !quoted;
      else if (!quoted && ch == '(') ++depth;
      else if (!quoted && ch == ')' && --depth == 0) break;
    }
    out.insert(clause);
  }
  return out;
}

template <class Db>
std::set<std::string> actual_foreign_keys(Db& db, const std::string& table) {
  std::set<std::string> out;
  for (const auto& r : db.query("PRAGMA foreign_key_list(" + table + ")"))
    out.insert(r.template get<std::string>("from") + " -> " + r.template get<std::string>("table") +
               "(" + r.template get<std::string>("to") + ") ON DELETE " +
               r.template get<std::string>("on_delete"));
  return out;
}

// Names the tables that the schema itself declares, virtual ones included, since sqlite_master
// lists those with type 'table' too. The local database's test uses it as well.
template <class Db>
std::set<std::string> actual_tables(Db& db) {
  std::set<std::string> out;
  // The filters drop SQLite's internal tables and the helper tables that FTS5 creates beside each
  // index, such as messages_fts_data. In LIKE the underscore stands for exactly one character, so
  // the pattern needs at least one more character after messages_fts, and the full-text table
  // itself stays in the result.
  for (const auto& r : db.query("SELECT name FROM sqlite_master WHERE type = 'table' "
                                "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'messages_fts_%' "
                                "AND name NOT LIKE 'conversation_titles_fts_%'"))
    out.insert(r.template get<std::string>(0));
  return out;
}

}  // namespace qm::db::testing
