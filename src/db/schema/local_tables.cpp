// Tables of the device-local database. It has no schema version: everything is created with
// IF NOT EXISTS at every start.

#include "src/db/schema/schema.h"

namespace qm::db::schema {

void create_prompt_history_table(Connection& local_pool) {
  local_pool.execute("CREATE TABLE IF NOT EXISTS prompt_history ("
                     "id TEXT PRIMARY KEY, "
                     "content TEXT NOT NULL UNIQUE, "
                     "created_at TEXT NOT NULL)");
}

void create_translation_history_table(Connection& local_pool) {
  local_pool.execute("CREATE TABLE IF NOT EXISTS translation_history ("
                     "id TEXT PRIMARY KEY, "
                     "source_text TEXT NOT NULL, "
                     "translated_text TEXT NOT NULL, "
                     "source_language TEXT NOT NULL, "
                     "target_language TEXT NOT NULL, "
                     "model_id TEXT, "
                     "created_at TEXT NOT NULL, "
                     "UNIQUE (source_text, source_language, target_language))");
  local_pool.execute("CREATE INDEX IF NOT EXISTS idx_translation_history_created_at\n"
                     "ON translation_history (created_at DESC)");
}

void create_skill_local_state_table(Connection& local_pool) {
  local_pool.execute("CREATE TABLE IF NOT EXISTS skill_local_state ("
                     "skill_id TEXT PRIMARY KEY, "
                     "content_hash TEXT NOT NULL, "
                     "updated_at TEXT NOT NULL)");
}

// What the program keeps of its turns past their run, for any page that opens the chat: the
// error of each conversation's last failed turn (until its next turn starts), the error a saved
// reply ended with, and why a tool call ran without a question. All are facts of this device's
// runs, so they are not synced.
void create_turn_record_tables(Connection& local_pool) {
  local_pool.execute("CREATE TABLE IF NOT EXISTS turn_failures ("
                     "conversation_id TEXT PRIMARY KEY, "
                     "error TEXT NOT NULL)");
  local_pool.execute("CREATE TABLE IF NOT EXISTS tool_call_reasons ("
                     "conversation_id TEXT NOT NULL, "
                     "tool_call_id TEXT NOT NULL, "
                     "reason TEXT NOT NULL, "
                     "PRIMARY KEY (conversation_id, tool_call_id))");
  local_pool.execute("CREATE TABLE IF NOT EXISTS reply_notices ("
                     "message_id TEXT PRIMARY KEY, "
                     "conversation_id TEXT NOT NULL, "
                     "notice TEXT NOT NULL)");
  local_pool.execute("CREATE INDEX IF NOT EXISTS idx_reply_notices_conversation ON reply_notices (conversation_id)");
}

void create_local_schema(Connection& local_pool) {
  local_pool.execute("CREATE TABLE IF NOT EXISTS local_meta ("
                     "key TEXT PRIMARY KEY, "
                     "value TEXT NOT NULL, "
                     "updated_at TEXT NOT NULL)");
  create_prompt_history_table(local_pool);
  create_translation_history_table(local_pool);
  create_skill_local_state_table(local_pool);
  create_turn_record_tables(local_pool);
}

}  // namespace qm::db::schema
