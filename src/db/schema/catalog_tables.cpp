// Catalogue tables of the main database: providers, models, parameter presets, assistants,
// users, tools and their links, prompts, settings, meta.

#include "src/db/schema/catalog_tables.h"

namespace qm::db::schema {

// IF NOT EXISTS leaves an existing table exactly as it is, so a column added only here never
// reaches an older database. That is why api_style also has add_providers_api_style_column.
void create_providers_table(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS providers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    provider_type TEXT NOT NULL,
    api_key TEXT,
    base_url TEXT,
    api_style TEXT,
    description TEXT,
    is_enabled INTEGER DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))");
}

// Other tables refer to a model by id, not by model_id, which may repeat. The cascade from
// providers runs only on a real DELETE with foreign keys enforced on the connection; an UPDATE
// that marks a provider as deleted leaves its models alone.
void create_models_table(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS models (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    model_id TEXT NOT NULL,
    description TEXT,
    is_starred INTEGER DEFAULT 0,
    is_deleted INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (provider_id) REFERENCES providers(id) ON DELETE CASCADE
))");
}

// The sampling columns have no default, so NULL (not set) stays distinct from a chosen 0, as in
// temperature 0.
void create_model_parameter_presets_table(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS model_parameter_presets (
    id TEXT PRIMARY KEY,
    -- UNIQUE(name) is the conflict target of the sync merge: when a synced row and a local
    -- row share a name, the natural-key twin loses and the local row keeps its id. System
    -- presets use deterministic UUID-v5 ids, so every device seeds the same rows and the
    -- primary-key conflict path (whole-row last-writer-wins) takes precedence over the name
    -- path; no identity split arises.
    name TEXT NOT NULL UNIQUE,
    description TEXT,
    temperature REAL,
    max_tokens INTEGER,
    top_p REAL,
    frequency_penalty REAL,
    presence_penalty REAL,
    additional_params TEXT,
    is_system INTEGER DEFAULT 0,
    is_default INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))");
}

// Neither foreign key has an ON DELETE action, so with enforcement on, a model or preset still
// used by an assistant cannot be deleted. This also stops the delete of a provider whose cascade
// would remove such a model. The preset may be NULL; the model may not.
void create_assistants_table(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS assistants (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    role TEXT,
    description TEXT,
    system_prompt TEXT NOT NULL,
    user_prompt TEXT,
    model_id TEXT NOT NULL,
    model_parameter_preset_id TEXT,
    avatar_type TEXT DEFAULT 'text',
    avatar_bg TEXT,
    avatar_text TEXT,
    avatar_image_path TEXT,
    avatar_image_url TEXT,
    group_name TEXT,
    is_starred INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (model_id) REFERENCES models(id),
    FOREIGN KEY (model_parameter_preset_id) REFERENCES model_parameter_presets(id)
))");
}

// SQLite counts NULLs as distinct under UNIQUE, so many users can have no email. An empty string
// is an ordinary value: a second user with '' would be refused, so a missing email has to be
// stored as NULL.
void create_users_table(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    username TEXT UNIQUE NOT NULL,
    display_name TEXT NOT NULL,
    email TEXT UNIQUE,
    avatar_type TEXT DEFAULT 'text',
    avatar_bg TEXT,
    avatar_text TEXT,
    avatar_image_path TEXT,
    avatar_image_url TEXT,
    is_self INTEGER DEFAULT 0,
    status TEXT DEFAULT 'active',
    last_seen_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))");
}

void create_tool_tables(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS tools (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    endpoint TEXT,
    config TEXT,
    description TEXT,
    is_enabled INTEGER DEFAULT 1,
    auth_token TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))");
  // A link row holds one assistant and tool pair, at most once: (a1, t1) and (a1, t2) can stand
  // together, but a second (a1, t1) is a conflict even under a new id. Deleting either side takes
  // the link with it and leaves the other side in place.
  conn.execute(R"(CREATE TABLE IF NOT EXISTS assistant_tools (
    id TEXT PRIMARY KEY,
    assistant_id TEXT NOT NULL,
    tool_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (assistant_id) REFERENCES assistants(id) ON DELETE CASCADE,
    FOREIGN KEY (tool_id) REFERENCES tools(id) ON DELETE CASCADE,
    UNIQUE(assistant_id, tool_id)
))");
}

void create_prompts_table(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS prompts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    content TEXT NOT NULL,
    description TEXT,
    category TEXT,
    is_system INTEGER DEFAULT 0,
    is_starred INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))");
  // Gives the column to a prompts table made before it existed. On every other table it
  // fails with a duplicate-column error, which is the normal course and is dropped.
  try {
    // SQLite has no IF NOT EXISTS for ADD COLUMN, hence the attempt and the catch. It runs after
    // the CREATE, so the table is there, and the default gives rows already stored a 0.
    conn.execute("ALTER TABLE prompts ADD COLUMN is_starred INTEGER DEFAULT 0");
  } catch (const DbError&) {
  }
}

// Values have TEXT affinity, so a number 1 is stored and read back as '1'. As value cannot be
// NULL, a setting without a value is a missing row.
void create_settings_table(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
))");
}

// Has the same shape as settings, but create_base_tables does not call it, so whoever needs meta
// must create it separately.
void create_meta_table(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
))");
}

// A name is unique only within its source, so two sources can each hold a skill of the same name.
// An insert that omits source gets 'user' and can therefore collide with a user skill of that
// name.
void create_skill_tables(Connection& conn) {
  conn.execute(R"(CREATE TABLE IF NOT EXISTS skills (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    source TEXT NOT NULL DEFAULT 'user',
    path TEXT NOT NULL,
    icon TEXT,
    required_tool_ids TEXT,
    allow_model_invocation INTEGER DEFAULT 1,
    allow_user_invocation INTEGER DEFAULT 1,
    content_hash TEXT,
    cached_instructions TEXT,
    is_enabled INTEGER DEFAULT 1,
    files_manifest TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(name, source)
))");
  // SQLite checks that the referenced tables exist when rows are written, not when this table is
  // created; assistants must be there before the first link is.
  conn.execute(R"(CREATE TABLE IF NOT EXISTS assistant_skills (
    id TEXT PRIMARY KEY,
    assistant_id TEXT NOT NULL,
    skill_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (assistant_id) REFERENCES assistants(id) ON DELETE CASCADE,
    FOREIGN KEY (skill_id) REFERENCES skills(id) ON DELETE CASCADE,
    UNIQUE(assistant_id, skill_id)
))");
}

}  // namespace qm::db::schema
