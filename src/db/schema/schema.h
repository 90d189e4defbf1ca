#pragma once
// Schema of the synced main database (tables, indexes, the numbered migrations and the checks
// that run at every start) and the tables of the device-local database.
//
// Every operation runs on the connection it is given and throws qm::db::DbError with the first
// failure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/sqlite/db.h"

namespace qm::db::schema {

inline constexpr int kTargetVersion = 13;
inline constexpr std::string_view kSchemaLogTarget = "quillmere_desktop_lib::db::schema";

// The migration runner: versions 1..13 above the stored version, then the every-start checks.
void run_migrations(Connection& conn);

int get_user_version(Connection& conn);
void set_user_version(Connection& conn, int version);

// Creation routines (each statement with IF NOT EXISTS).
void create_base_tables(Connection& conn);
void create_step_tables(Connection& conn);
void create_skill_tables(Connection& conn);
void create_conversation_settings_table(Connection& conn);
void create_messages_fts_table(Connection& conn);
// Turns a message index that an earlier build kept as an FTS5 index over a table of texts
// (messages_fts_text) back into the table create_messages_fts_table makes, with its rows (ids,
// texts, message and conversation ids) and settings, inside the caller's transaction. Nothing
// on any other file. True when it converted.
bool ensure_message_index_holds_its_texts(Connection& conn);
// The trigram index of conversation titles and the triggers that keep it in step with the
// conversations table. Made with its rows for the conversations already stored when the file
// has no index; otherwise only what is missing is added (triggers, the merge setting), so
// that a start never rebuilds it. True when the index was made.
bool ensure_conversation_title_index(Connection& conn);
// The title index merges its segments two at a time (FTS5 "automerge" 2).
void merge_title_index_segments_in_pairs(Connection& conn);
void create_meta_table(Connection& conn);
void create_compactions_table(Connection& conn);

// Column additions that test first and change nothing when the column is there.
void add_providers_api_style_column(Connection& conn);
void add_tools_auth_token_column(Connection& conn);
void add_enabled_skill_ids_column(Connection& conn);
void add_working_directory_column(Connection& conn);
void add_message_tree_columns(Connection& conn);
void backfill_message_chains(Connection& conn);
// Adds `column` with `definition` when `table` lacks it; true when it was added.
bool add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                           std::string_view definition);
bool has_column(Connection& conn, std::string_view table, std::string_view column);

// Version 11 and version 13.
void migrate_sync_readiness(Connection& conn);
void drop_never_used_tables(Connection& conn);

// Creates the two natural-key unique indexes of the attachment and context links. Duplicate
// rows that would make the index creation fail are first reduced to one per key.
void ensure_natural_key_indexes(Connection& conn);

// The device-local database: local_meta, prompt_history, translation_history (+ index),
// skill_local_state, turn_failures, tool_call_reasons, reply_notices.
void create_local_schema(Connection& local_pool);
void create_turn_record_tables(Connection& local_pool);
void create_prompt_history_table(Connection& local_pool);
void create_translation_history_table(Connection& local_pool);
void create_skill_local_state_table(Connection& local_pool);

// The synchronised tables that carry updated_at and deleted_at after version 11, in the order
// version 11 gives them deleted_at.
const std::vector<std::string_view>& sync_ready_tables();

// Rows of a back-fill query turned into their `id` texts, in row order. Rows whose id is not
// text are passed over (the system never writes one).
std::vector<std::string> collect_conversation_ids(const std::vector<Row>& rows);
std::vector<std::string> collect_message_ids(const std::vector<Row>& rows);

// "N label" per label, N the number of skills whose source equals the label exactly.
template <class Skill>
std::vector<std::string> format_name_counts(const std::vector<std::string>& labels,
                                            const std::vector<Skill>& skills) {
  std::vector<std::string> out;
  out.reserve(labels.size());
  for (const auto& label : labels) {
    std::uint64_t n = 0;
    for (const auto& s : skills)
      if (std::string_view(s.source) == std::string_view(label)) ++n;
    out.push_back(std::to_string(n) + " " + label);
  }
  return out;
}

}  // namespace qm::db::schema
