// Conversation, message, file, search, step and compaction tables of the main database, and
// the full-text message table.

#include "src/db/schema/catalog_tables.h"

namespace qm::db::schema {

void create_conversation_tables(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS conversations (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    active_message_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))");
  conn.execute(R"(CREATE TABLE IF NOT EXISTS conversation_participants (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL,
    participant_type TEXT NOT NULL,
    participant_id TEXT,
    display_name TEXT,
    role TEXT DEFAULT 'member',
    status TEXT DEFAULT 'active',
    joined_at TEXT NOT NULL,
    left_at TEXT,
    last_read_at TEXT,
    metadata TEXT,
    updated_at TEXT NOT NULL DEFAULT '',
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE,
    UNIQUE(conversation_id, participant_type, participant_id)
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_conversation_participants_conversation "
               "ON conversation_participants(conversation_id)");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_conversation_participants_status "
               "ON conversation_participants(conversation_id, status)");
}

void create_message_tables(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    conversation_id TEXT,
    parent_id TEXT,
    sender_type TEXT NOT NULL,
    sender_id TEXT,
    content TEXT NOT NULL,
    tokens INTEGER,
    created_at TEXT NOT NULL,
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_messages_conversation_created "
               "ON messages(conversation_id, created_at DESC)");
  // A messages table from before the message tree has no parent_id yet; the index would fail
  // on it at every start. add_message_tree_columns adds the column and then the index.
  if (has_column(conn, "messages", "parent_id"))
    conn.execute("CREATE INDEX IF NOT EXISTS idx_messages_conversation_parent\n"
                 "ON messages(conversation_id, parent_id)");
}

void create_file_tables(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS files (
    id TEXT PRIMARY KEY,
    file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    mime_type TEXT NOT NULL,
    storage_path TEXT NOT NULL,
    content_hash TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT ''
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_files_content_hash ON files(content_hash)");
  conn.execute(R"(CREATE TABLE IF NOT EXISTS message_attachments (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    attachment_type TEXT NOT NULL CHECK(attachment_type IN ('file')),
    attachment_id TEXT NOT NULL,
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_message_attachments_message "
               "ON message_attachments(message_id)");
}

void create_search_tables(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS search_results (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    query TEXT NOT NULL,
    engine TEXT NOT NULL,
    total_results INTEGER,
    display_order INTEGER DEFAULT 0,
    searched_at TEXT NOT NULL,
    created_at TEXT NOT NULL,
    items_json TEXT,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_search_results_message ON search_results(message_id)");
  conn.execute(R"(CREATE TABLE IF NOT EXISTS fetch_results (
    id TEXT PRIMARY KEY,
    source_type TEXT NOT NULL DEFAULT 'search',
    source_id TEXT,
    url TEXT NOT NULL,
    title TEXT,
    description TEXT,
    storage_path TEXT NOT NULL,
    content_type TEXT NOT NULL,
    original_mime TEXT,
    status TEXT DEFAULT 'pending',
    error TEXT,
    keywords TEXT,
    headings TEXT,
    original_size INTEGER,
    processed_size INTEGER,
    favicon_url TEXT,
    content_hash TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_fetch_results_source "
               "ON fetch_results(source_type, source_id)");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_fetch_results_content_hash "
               "ON fetch_results(content_hash)");
  conn.execute(R"(CREATE TABLE IF NOT EXISTS message_contexts (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    context_type TEXT NOT NULL CHECK(context_type IN ('fetch_result')),
    context_id TEXT NOT NULL,
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_message_contexts_message "
               "ON message_contexts(message_id)");
}

void create_step_tables(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS thinking_steps (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    content TEXT NOT NULL,
    source TEXT DEFAULT 'llm',
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_thinking_steps_message ON thinking_steps(message_id)");
  conn.execute(R"(CREATE TABLE IF NOT EXISTS search_decisions (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    reasoning TEXT NOT NULL,
    search_needed INTEGER NOT NULL,
    search_query TEXT,
    search_result_id TEXT,
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE,
    FOREIGN KEY (search_result_id) REFERENCES search_results(id) ON DELETE SET NULL
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_search_decisions_message ON search_decisions(message_id)");
  conn.execute(R"(CREATE TABLE IF NOT EXISTS tool_calls (
    id TEXT PRIMARY KEY,
    call_id TEXT,
    message_id TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    tool_input TEXT,
    tool_output TEXT,
    status TEXT DEFAULT 'pending',
    error TEXT,
    duration_ms INTEGER,
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    completed_at TEXT,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_tool_calls_message ON tool_calls(message_id)");
  conn.execute(R"(CREATE TABLE IF NOT EXISTS code_executions (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    language TEXT NOT NULL,
    code TEXT NOT NULL,
    output TEXT,
    exit_code INTEGER,
    status TEXT DEFAULT 'pending',
    error TEXT,
    duration_ms INTEGER,
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    completed_at TEXT,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_code_executions_message ON code_executions(message_id)");
  conn.execute(R"(CREATE TABLE IF NOT EXISTS content_blocks (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    content TEXT NOT NULL,
    display_order INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_content_blocks_message ON content_blocks(message_id)");
}

void create_conversation_settings_table(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS conversation_settings (
    conversation_id TEXT PRIMARY KEY,
    use_provider_defaults INTEGER DEFAULT 1,
    use_custom_parameters INTEGER DEFAULT 0,
    parameter_overrides TEXT,
    context_message_count INTEGER,
    selected_preset_id TEXT,
    system_prompt_mode TEXT DEFAULT 'none',
    selected_system_prompt_id TEXT,
    custom_system_prompt TEXT,
    user_prompt_mode TEXT DEFAULT 'none',
    selected_user_prompt_id TEXT,
    custom_user_prompt TEXT,
    enabled_mcp_server_ids TEXT,
    enabled_skill_ids TEXT,
    working_directory TEXT,
    permission_mode TEXT,
    updated_at TEXT NOT NULL DEFAULT '',
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE,
    FOREIGN KEY (selected_preset_id) REFERENCES model_parameter_presets(id) ON DELETE SET NULL,
    FOREIGN KEY (selected_system_prompt_id) REFERENCES prompts(id) ON DELETE SET NULL,
    FOREIGN KEY (selected_user_prompt_id) REFERENCES prompts(id) ON DELETE SET NULL
))");
}

void create_messages_fts_table(Connection& conn) {
  conn.execute("CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5("
               "content, message_id UNINDEXED, conversation_id UNINDEXED, tokenize='unicode61')");
}

// For a while this program kept the index's texts in a plain table of their own
// (messages_fts_text, its rowid the entry's id) and made messages_fts an FTS5 index over that
// table (external content). Such a file no longer holds the table that every writer of
// messages_fts expects: a plain insert into it leaves an entry with no text behind it, and the
// next search reads the file as corrupt, while nothing in the version tells the two apart. A
// start therefore puts the texts back into the index itself, with each entry's id, text,
// message id and conversation id and the index's settings, and drops messages_fts_text. The
// caller's transaction holds it all, so a start stopped part-way leaves the earlier form whole.
bool ensure_message_index_holds_its_texts(Connection& conn) {
  const auto table = [&](std::string_view name) {
    return conn.query_opt("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", name).has_value();
  };
  // Only the form this program made is converted: the index without texts of its own beside
  // the table that holds them. Anything else is left as it is.
  if (!table("messages_fts_text") || !table("messages_fts") || table("messages_fts_content") ||
      !table("messages_fts_config"))
    return false;
  // The engine's own format number is the engine's to write; every other row is a setting.
  const auto settings = conn.query("SELECT k, v FROM messages_fts_config WHERE k <> 'version'");
  conn.execute("DROP TABLE messages_fts");
  create_messages_fts_table(conn);
  // Settings first, so that those that shape the stored index (its page size among them)
  // apply to the rows written next.
  for (const Row& r : settings)
    conn.execute("INSERT INTO messages_fts(messages_fts, rank) VALUES (?, ?)", r.get<Value>(0), r.get<Value>(1));
  // A long text was stored as a BLOB of its bytes; the index holds every text as text.
  conn.execute(
      "INSERT INTO messages_fts(rowid, content, message_id, conversation_id) "
      "SELECT id, CAST(content AS TEXT), message_id, conversation_id FROM messages_fts_text ORDER BY id");
  conn.execute("DROP TABLE messages_fts_text");
  return true;
}

// Title search asks for titles that contain a text anywhere (a LIKE with wild cards on both
// sides), which no ordinary index serves. A trigram table finds the candidates; the search
// checks each with the same LIKE, so it answers exactly as a scan would. Its rows share the
// conversations' rowids, and the triggers keep them in step on every insert, title change and
// delete. A row that an INSERT OR REPLACE removes fires no delete trigger, so its index row may
// stay; it names no live row (or is replaced when its rowid is used again), so the search,
// which joins on the live row and checks its title, answers the same.
bool ensure_conversation_title_index(Connection& conn) {
  const bool made = !conn.query_opt(
      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'conversation_titles_fts'");
  if (made) conn.execute("CREATE VIRTUAL TABLE conversation_titles_fts USING fts5(title, tokenize='trigram')");
  merge_title_index_segments_in_pairs(conn);
  conn.execute(R"(CREATE TRIGGER IF NOT EXISTS conversation_titles_fts_insert AFTER INSERT ON conversations BEGIN
  DELETE FROM conversation_titles_fts WHERE rowid = new.rowid;
  INSERT INTO conversation_titles_fts (rowid, title) VALUES (new.rowid, new.title);
END)");
  conn.execute(R"(CREATE TRIGGER IF NOT EXISTS conversation_titles_fts_update AFTER UPDATE OF title ON conversations BEGIN
  DELETE FROM conversation_titles_fts WHERE rowid = old.rowid;
  INSERT INTO conversation_titles_fts (rowid, title) VALUES (new.rowid, new.title);
END)");
  conn.execute(R"(CREATE TRIGGER IF NOT EXISTS conversation_titles_fts_delete AFTER DELETE ON conversations BEGIN
  DELETE FROM conversation_titles_fts WHERE rowid = old.rowid;
END)");
  if (made) conn.execute("INSERT INTO conversation_titles_fts (rowid, title) SELECT rowid, title FROM conversations");
  return made;
}

// Each transaction that writes a title leaves the index a segment of its own, and a search
// looks each of its terms up in every segment. FTS5 merges segments of one size once four of
// them exist, which leaves up to three of every size; merged in pairs, there is at most one of
// every size. A 10,000-title index then holds about half as many segments; the cost is at
// the writes, where a title is merged again each time the index doubles instead of each time
// it grows fourfold. Written only when it differs, so a start that finds it set writes nothing.
void merge_title_index_segments_in_pairs(Connection& conn) {
  auto v = conn.query_opt("SELECT v FROM conversation_titles_fts_config WHERE k = 'automerge'");
  if (v && v->get<std::optional<std::int64_t>>(0) == 2) return;
  conn.execute("INSERT INTO conversation_titles_fts (conversation_titles_fts, rank) VALUES ('automerge', 2)");
}

void create_compactions_table(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS compactions (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES conversations(id),
    summary TEXT NOT NULL DEFAULT '',
    first_kept_message_id TEXT NOT NULL,
    tokens_before INTEGER NOT NULL DEFAULT 0,
    method TEXT NOT NULL DEFAULT 'soft',
    archive_json TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT '',
    deleted_at TEXT
))");
  conn.execute("CREATE INDEX IF NOT EXISTS idx_compactions_conversation\n"
               "ON compactions(conversation_id)");
}

void create_base_tables(Connection& conn) {
  create_providers_table(conn);
  create_models_table(conn);
  create_model_parameter_presets_table(conn);
  create_assistants_table(conn);
  create_users_table(conn);
  create_conversation_tables(conn);
  create_tool_tables(conn);
  create_skill_tables(conn);
  create_message_tables(conn);
  create_file_tables(conn);
  create_search_tables(conn);
  create_step_tables(conn);
  create_prompts_table(conn);
  create_settings_table(conn);
}

}  // namespace qm::db::schema
