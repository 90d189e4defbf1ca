/*
 * Builds SQLite database files at a chosen schema version by running SQL scripts in sequence. The
 * scripts are cumulative: each upgrade script alters or adds to tables that the ones before it
 * created, and ends by storing its number in user_version, so none can be run alone or out of
 * order. The sample rows go in last and name their columns, using only columns present at every
 * version, so one set of rows fits all of them. Within that set parents come before children,
 * because connections enforce foreign keys.
 */
#pragma once
// Main databases as older versions of the program left them, written from the schema's
// definitions minus the columns that later versions added (api_style, auth_token, parent_id,
// active_message_id, items_json, call_id, is_starred of prompts, updated_at of participants,
// files_manifest), with rows in them.

#include <string>

#include "src/db/sqlite/db.h"

namespace qm::db::testing {

// The base tables of a file from before schema versions were recorded (version 0).
inline constexpr const char* kV1Schema = R"SQL(
CREATE TABLE providers (id TEXT PRIMARY KEY, name TEXT NOT NULL, provider_type TEXT NOT NULL,
  api_key TEXT, base_url TEXT, description TEXT, is_enabled INTEGER DEFAULT 1,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE models (id TEXT PRIMARY KEY, name TEXT NOT NULL, provider_id TEXT NOT NULL,
  model_id TEXT NOT NULL, description TEXT, is_starred INTEGER DEFAULT 0,
  is_deleted INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  FOREIGN KEY (provider_id) REFERENCES providers(id) ON DELETE CASCADE);
CREATE TABLE model_parameter_presets (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE,
  description TEXT, temperature REAL, max_tokens INTEGER, top_p REAL, frequency_penalty REAL,
  presence_penalty REAL, additional_params TEXT, is_system INTEGER DEFAULT 0,
  is_default INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE assistants (id TEXT PRIMARY KEY, name TEXT NOT NULL, role TEXT, description TEXT,
  system_prompt TEXT NOT NULL, user_prompt TEXT, model_id TEXT NOT NULL,
  model_parameter_preset_id TEXT, avatar_type TEXT DEFAULT 'text', avatar_bg TEXT,
  avatar_text TEXT, avatar_image_path TEXT, avatar_image_url TEXT, group_name TEXT,
  is_starred INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  FOREIGN KEY (model_id) REFERENCES models(id),
  FOREIGN KEY (model_parameter_preset_id) REFERENCES model_parameter_presets(id));
CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT UNIQUE NOT NULL,
  display_name TEXT NOT NULL, email TEXT UNIQUE, avatar_type TEXT DEFAULT 'text',
  avatar_bg TEXT, avatar_text TEXT, avatar_image_path TEXT, avatar_image_url TEXT,
  is_self INTEGER DEFAULT 0, status TEXT DEFAULT 'active', last_seen_at TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE conversation_participants (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL,
  participant_type TEXT NOT NULL, participant_id TEXT, display_name TEXT,
  role TEXT DEFAULT 'member', status TEXT DEFAULT 'active', joined_at TEXT NOT NULL,
  left_at TEXT, last_read_at TEXT, metadata TEXT,
  FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE,
  UNIQUE(conversation_id, participant_type, participant_id));
CREATE INDEX idx_conversation_participants_conversation ON conversation_participants(conversation_id);
CREATE INDEX idx_conversation_participants_status ON conversation_participants(conversation_id, status);
CREATE TABLE tools (id TEXT PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, endpoint TEXT,
  config TEXT, description TEXT, is_enabled INTEGER DEFAULT 1, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE assistant_tools (id TEXT PRIMARY KEY, assistant_id TEXT NOT NULL,
  tool_id TEXT NOT NULL, created_at TEXT NOT NULL,
  FOREIGN KEY (assistant_id) REFERENCES assistants(id) ON DELETE CASCADE,
  FOREIGN KEY (tool_id) REFERENCES tools(id) ON DELETE CASCADE, UNIQUE(assistant_id, tool_id));
CREATE TABLE skills (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT,
  source TEXT NOT NULL DEFAULT 'user', path TEXT NOT NULL, icon TEXT, required_tool_ids TEXT,
  allow_model_invocation INTEGER DEFAULT 1, allow_user_invocation INTEGER DEFAULT 1,
  content_hash TEXT, cached_instructions TEXT, is_enabled INTEGER DEFAULT 1,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE assistant_skills (id TEXT PRIMARY KEY, assistant_id TEXT NOT NULL,
  skill_id TEXT NOT NULL, created_at TEXT NOT NULL,
  FOREIGN KEY (assistant_id) REFERENCES assistants(id) ON DELETE CASCADE,
  FOREIGN KEY (skill_id) REFERENCES skills(id) ON DELETE CASCADE, UNIQUE(assistant_id, skill_id));
CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT, sender_type TEXT NOT NULL,
  sender_id TEXT, content TEXT NOT NULL, tokens INTEGER, created_at TEXT NOT NULL,
  FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE);
CREATE INDEX idx_messages_conversation_created ON messages(conversation_id, created_at DESC);
CREATE TABLE files (id TEXT PRIMARY KEY, file_name TEXT NOT NULL, file_size INTEGER NOT NULL,
  mime_type TEXT NOT NULL, storage_path TEXT NOT NULL, content_hash TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT '');
CREATE INDEX idx_files_content_hash ON files(content_hash);
CREATE TABLE message_attachments (id TEXT PRIMARY KEY, message_id TEXT NOT NULL,
  attachment_type TEXT NOT NULL CHECK(attachment_type IN ('file')), attachment_id TEXT NOT NULL,
  display_order INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_message_attachments_message ON message_attachments(message_id);
CREATE TABLE search_results (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, query TEXT NOT NULL,
  engine TEXT NOT NULL, total_results INTEGER, display_order INTEGER DEFAULT 0,
  searched_at TEXT NOT NULL, created_at TEXT NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_search_results_message ON search_results(message_id);
CREATE TABLE fetch_results (id TEXT PRIMARY KEY, source_type TEXT NOT NULL DEFAULT 'search',
  source_id TEXT, url TEXT NOT NULL, title TEXT, description TEXT, storage_path TEXT NOT NULL,
  content_type TEXT NOT NULL, original_mime TEXT, status TEXT DEFAULT 'pending', error TEXT,
  keywords TEXT, headings TEXT, original_size INTEGER, processed_size INTEGER, favicon_url TEXT,
  content_hash TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_fetch_results_source ON fetch_results(source_type, source_id);
CREATE INDEX idx_fetch_results_content_hash ON fetch_results(content_hash);
CREATE TABLE message_contexts (id TEXT PRIMARY KEY, message_id TEXT NOT NULL,
  context_type TEXT NOT NULL CHECK(context_type IN ('fetch_result')), context_id TEXT NOT NULL,
  display_order INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_message_contexts_message ON message_contexts(message_id);
CREATE TABLE thinking_steps (id TEXT PRIMARY KEY, message_id TEXT NOT NULL,
  content TEXT NOT NULL, source TEXT DEFAULT 'llm', display_order INTEGER DEFAULT 0,
  created_at TEXT NOT NULL, FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_thinking_steps_message ON thinking_steps(message_id);
CREATE TABLE search_decisions (id TEXT PRIMARY KEY, message_id TEXT NOT NULL,
  reasoning TEXT NOT NULL, search_needed INTEGER NOT NULL, search_query TEXT,
  search_result_id TEXT, display_order INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE,
  FOREIGN KEY (search_result_id) REFERENCES search_results(id) ON DELETE SET NULL);
CREATE INDEX idx_search_decisions_message ON search_decisions(message_id);
CREATE TABLE tool_calls (id TEXT PRIMARY KEY, message_id TEXT NOT NULL,
  tool_name TEXT NOT NULL, tool_input TEXT, tool_output TEXT, status TEXT DEFAULT 'pending',
  error TEXT, duration_ms INTEGER, display_order INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  completed_at TEXT, FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_tool_calls_message ON tool_calls(message_id);
CREATE TABLE code_executions (id TEXT PRIMARY KEY, message_id TEXT NOT NULL,
  language TEXT NOT NULL, code TEXT NOT NULL, output TEXT, exit_code INTEGER,
  status TEXT DEFAULT 'pending', error TEXT, duration_ms INTEGER,
  display_order INTEGER DEFAULT 0, created_at TEXT NOT NULL, completed_at TEXT,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_code_executions_message ON code_executions(message_id);
CREATE TABLE content_blocks (id TEXT PRIMARY KEY, message_id TEXT NOT NULL,
  content TEXT NOT NULL, display_order INTEGER NOT NULL, created_at TEXT NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_content_blocks_message ON content_blocks(message_id);
CREATE TABLE prompts (id TEXT PRIMARY KEY, name TEXT NOT NULL, content TEXT NOT NULL,
  description TEXT, category TEXT, is_system INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL);
)SQL";

// What version 1 added to a file made before versions were recorded.
inline constexpr const char* kV1 = R"SQL(
ALTER TABLE prompts ADD COLUMN is_starred INTEGER DEFAULT 0;
PRAGMA user_version = 1;
)SQL";

// Versions 2 to 5: conversation settings (without the columns of v6 and of the every-start
// checks), the step and skill tables already present.
inline constexpr const char* kV2ToV5 = R"SQL(
CREATE TABLE conversation_settings (conversation_id TEXT PRIMARY KEY,
  use_provider_defaults INTEGER DEFAULT 1, use_custom_parameters INTEGER DEFAULT 0,
  parameter_overrides TEXT, context_message_count INTEGER, selected_preset_id TEXT,
  system_prompt_mode TEXT DEFAULT 'none', selected_system_prompt_id TEXT,
  custom_system_prompt TEXT, user_prompt_mode TEXT DEFAULT 'none', selected_user_prompt_id TEXT,
  custom_user_prompt TEXT, enabled_mcp_server_ids TEXT,
  FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE,
  FOREIGN KEY (selected_preset_id) REFERENCES model_parameter_presets(id) ON DELETE SET NULL,
  FOREIGN KEY (selected_system_prompt_id) REFERENCES prompts(id) ON DELETE SET NULL,
  FOREIGN KEY (selected_user_prompt_id) REFERENCES prompts(id) ON DELETE SET NULL);
PRAGMA user_version = 5;
)SQL";

// Versions 6 to 10.
inline constexpr const char* kV6ToV10 = R"SQL(
ALTER TABLE conversation_settings ADD COLUMN enabled_skill_ids TEXT;
ALTER TABLE conversation_settings ADD COLUMN working_directory TEXT;
ALTER TABLE providers ADD COLUMN api_style TEXT;
ALTER TABLE tools ADD COLUMN auth_token TEXT;
CREATE VIRTUAL TABLE messages_fts USING fts5(content, message_id UNINDEXED,
  conversation_id UNINDEXED, tokenize='unicode61');
DROP TABLE assistant_skills;
DROP TABLE skills;
CREATE TABLE skills (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT,
  source TEXT NOT NULL DEFAULT 'user', path TEXT NOT NULL, icon TEXT, required_tool_ids TEXT,
  allow_model_invocation INTEGER DEFAULT 1, allow_user_invocation INTEGER DEFAULT 1,
  content_hash TEXT, cached_instructions TEXT, is_enabled INTEGER DEFAULT 1,
  files_manifest TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE(name, source));
CREATE TABLE assistant_skills (id TEXT PRIMARY KEY, assistant_id TEXT NOT NULL,
  skill_id TEXT NOT NULL, created_at TEXT NOT NULL,
  FOREIGN KEY (assistant_id) REFERENCES assistants(id) ON DELETE CASCADE,
  FOREIGN KEY (skill_id) REFERENCES skills(id) ON DELETE CASCADE, UNIQUE(assistant_id, skill_id));
PRAGMA user_version = 10;
)SQL";

// Rows that every fixture holds: a provider with a model, an assistant using a built-in tool,
// two conversations with messages (one with equal times), a tool call with and one without a
// completion time, a code execution, a search result, a thinking step and an attachment.
inline constexpr const char* kRows = R"SQL(
INSERT INTO providers (id, name, provider_type, api_key, created_at, updated_at)
  VALUES ('p1', 'OpenAI', 'openai', NULL, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at)
  VALUES ('m1', 'GPT', 'p1', 'gpt-4o', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
INSERT INTO assistants (id, name, system_prompt, model_id, created_at, updated_at)
  VALUES ('a1', 'Helper', 'be nice', 'm1', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
INSERT INTO prompts (id, name, content, created_at, updated_at)
  VALUES ('pr1', 'Summary', 'Summarise', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
INSERT INTO tools (id, name, type, created_at, updated_at)
  VALUES ('builtin-bash', 'Bash', 'builtin', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
INSERT INTO assistant_tools (id, assistant_id, tool_id, created_at)
  VALUES ('l1', 'a1', 'builtin-bash', '2024-01-01T00:00:00+00:00');
INSERT INTO conversations (id, title, created_at, updated_at)
  VALUES ('c1', 'First', '2024-01-02T00:00:00+00:00', '2024-01-02T09:00:00+00:00'),
         ('c2', 'Same times', '2024-01-03T00:00:00+00:00', '2024-01-03T00:00:00+00:00');
INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES
  ('m-c', 'c1', 'assistant', 'third', '2024-01-02T00:00:03+00:00'),
  ('m-a', 'c1', 'user', '  hello  ', '2024-01-02T00:00:01+00:00'),
  ('m-b', 'c1', 'user', 'hello', '2024-01-02T00:00:02+00:00'),
  ('z2', 'c2', 'user', 'two', '2024-01-03T00:00:00+00:00'),
  ('z1', 'c2', 'user', 'one', '2024-01-03T00:00:00+00:00');
INSERT INTO tool_calls (id, message_id, tool_name, created_at, completed_at) VALUES
  ('t-done', 'm-c', 'bash', '2024-01-02T00:00:03+00:00', '2024-01-02T00:00:09+00:00'),
  ('t-open', 'm-c', 'bash', '2024-01-02T00:00:04+00:00', NULL);
INSERT INTO code_executions (id, message_id, language, code, created_at, completed_at) VALUES
  ('x1', 'm-c', 'py', 'print(1)', '2024-01-02T00:00:05+00:00', NULL);
INSERT INTO search_results (id, message_id, query, engine, searched_at, created_at) VALUES
  ('s1', 'm-c', 'q', 'web', '2024-01-02T00:00:06+00:00', '2024-01-02T00:00:06+00:00');
INSERT INTO thinking_steps (id, message_id, content, created_at) VALUES
  ('th1', 'm-c', 'hmm', '2024-01-02T00:00:07+00:00');
INSERT INTO files (id, file_name, file_size, mime_type, storage_path, created_at) VALUES
  ('f1', 'a.txt', 3, 'text/plain', 'files/a.txt', '2024-01-02T00:00:08+00:00');
INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) VALUES
  ('ma1', 'm-a', 'file', 'f1', '2024-01-02T00:00:08+00:00');
)SQL";

// The schema states a fixture can stop at, oldest first. V0 has the base tables and no script that
// sets user_version; V1, V5 and V10 end with user_version 1, 5 and 10. The versions in between
// cannot be built separately, since the scripts jump from 1 to 5 and from 5 to 10. build_fixture
// tests these values mostly by equality, not by order, so a new enumerator must be added to each
// condition it needs: one placed after V10 would get kV1 through the "not V0" test, but neither of
// the later scripts.
enum class FixtureVersion { V0, V1, V5, V10 };

// Expects a path with no such tables yet, as the CREATE TABLE statements have no IF NOT EXISTS and
// fail on a second run. Each later version passes through all earlier steps: V5 runs kV1Schema,
// kV1, kV2ToV5 and then kRows, leaving user_version at 5. Since the rows come after the upgrades,
// and no script defines a trigger or fills messages_fts, a V10 file has five messages but an empty
// search table. Insertion order also differs from time and id order: 'm-c' precedes the earlier
// 'm-a', and 'z2' precedes 'z1' at the same time, so reads that rely on row order show up.
inline void build_fixture(const std::string& path, FixtureVersion v) {
  auto c = Connection::open(path);
  c->exec_script(kV1Schema);
  if (v != FixtureVersion::V0) c->exec_script(kV1);
  if (v == FixtureVersion::V5 || v == FixtureVersion::V10) c->exec_script(kV2ToV5);
  if (v == FixtureVersion::V10) c->exec_script(kV6ToV10);
  c->exec_script(kRows);
}

}  // namespace qm::db::testing
