// The migration runner on fresh and older main databases, compared with the schema as written.

#include <gtest/gtest.h>

#include <algorithm>

#include "src/db/sqlite/init.h"
#include "src/db/schema/schema.h"
#include "tests/db/fixtures.h"
#include "tests/db/log_capture.h"
#include "tests/db/schema_expectations.h"
#include "tests/db/test_support.h"

namespace qm::db {
namespace {

using namespace qm::db::testing;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::set<std::string> expected_table_names() {
  std::set<std::string> names;
  for (const auto& [name, t] : expected_main_schema()) names.insert(name);
  return names;
}

// A fresh file matches the written schema exactly, column order included.
TEST(Schema, FreshDatabaseReachesVersion13WithTheWrittenSchema) {
  TempDir dir;
  auto pool = open_pool(dir.file("data.db"));
  schema::run_migrations(*pool->acquire());
  EXPECT_EQ(schema::get_user_version(*pool->acquire()), 13);
  EXPECT_EQ(actual_tables(*pool), expected_table_names());
  for (const auto& [table, want] : expected_main_schema()) {
    SCOPED_TRACE(table);
    EXPECT_EQ(actual_columns(*pool, table), want.columns);
    EXPECT_EQ(actual_indexes(*pool, table), want.indexes);
    EXPECT_EQ(actual_indexes(*pool, table, true), want.unique_indexes);
    EXPECT_EQ(actual_foreign_keys(*pool, table), want.foreign_keys);
    EXPECT_EQ(actual_unique_constraints(*pool, table), expected_for(expected_unique_constraints(), table));
    EXPECT_EQ(actual_checks(*pool, table), expected_for(expected_checks(), table));
  }
  auto fts = pool->query_one("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'").get<std::string>(0);
  EXPECT_NE(fts.find("fts5"), std::string::npos);
  EXPECT_NE(fts.find("tokenize='unicode61'"), std::string::npos);
}

// A version step commits with its version mark or not at all: a step that fails part-way
// leaves the previous version and none of its own changes, and the next run completes it.
TEST(Schema, AFailedStepLeavesThePreviousVersionAndRunsAgain) {
  TempDir dir;
  auto pool = open_pool(dir.file("data.db"));
  auto conn = pool->acquire();
  schema::run_migrations(*conn);
  // Back to version 12 with both tables that step 13 drops; a row that references the second
  // one makes its drop fail after the first drop went through.
  conn->exec_script(R"(
    PRAGMA user_version = 12;
    CREATE TABLE message_prompts (id TEXT PRIMARY KEY);
    CREATE TABLE message_tools (id TEXT PRIMARY KEY);
    INSERT INTO message_tools VALUES ('t');
    CREATE TABLE pin (t TEXT REFERENCES message_tools(id));
    INSERT INTO pin VALUES ('t');
  )");
  auto table_exists = [&](const char* name) {
    return conn->query_opt("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", std::string(name))
        .has_value();
  };
  EXPECT_THROW(schema::run_migrations(*conn), DbError);
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(schema::get_user_version(*conn), 12);
  EXPECT_TRUE(table_exists("message_prompts"));

  conn->execute("DELETE FROM pin");
  schema::run_migrations(*conn);
  EXPECT_EQ(schema::get_user_version(*conn), 13);
  EXPECT_FALSE(table_exists("message_prompts"));
  EXPECT_FALSE(table_exists("message_tools"));
}

// The title index is a check of every start, not a numbered version: a fresh file gets it with
// its merge setting, and a file that an earlier build moved to version 14 or 15 keeps its
// version, its rows and its index, and gets back a merge setting it lacks.
TEST(Schema, TheTitleIndexMergesInPairsOnFreshAndUpgradedFiles) {
  TempDir dir;
  auto pool = open_pool(dir.file("data.db"));
  auto conn = pool->acquire();
  auto automerge = [&] {
    return conn->query_opt("SELECT v FROM conversation_titles_fts_config WHERE k = 'automerge'");
  };
  schema::run_migrations(*conn);
  ASSERT_TRUE(automerge());
  EXPECT_EQ(automerge()->get<std::int64_t>(0), 2);

  conn->exec_script("DELETE FROM conversation_titles_fts_config WHERE k = 'automerge'; PRAGMA user_version = 14;");
  schema::run_migrations(*conn);
  EXPECT_EQ(schema::get_user_version(*conn), 14);
  ASSERT_TRUE(automerge());
  EXPECT_EQ(automerge()->get<std::int64_t>(0), 2);
}

TEST(Schema, AFileOfAnEarlierBuildAtVersion15OpensWithNoStepAndKeepsItsIndex) {
  TempDir dir;
  auto path = dir.file("data.db");
  {
    auto pool = open_pool(path);
    schema::run_migrations(*pool->acquire());
    pool->exec_script("INSERT INTO conversations (id, title, created_at, updated_at) "
                      "VALUES ('c1', 'Quarterly planning', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');"
                      "PRAGMA user_version = 15;");
  }
  auto pool = open_pool(path);
  LogCapture logs;
  schema::run_migrations(*pool->acquire());
  EXPECT_EQ(logs.count("Database version: 15, target version: 13"), 1u);
  EXPECT_EQ(logs.count("Migration to v"), 0u);
  EXPECT_EQ(logs.count("Created the trigram index"), 0u);
  EXPECT_EQ(schema::get_user_version(*pool->acquire()), 15);
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT c.id FROM conversation_titles_fts f JOIN conversations c "
                                            "ON c.rowid = f.rowid WHERE conversation_titles_fts MATCH 'planning'"),
            "c1");
}

// A file that reached version 13 without the title index (made before there was one) gets it,
// with the titles it already holds, at its next start; a new title is then indexed by trigger.
TEST(Schema, AFileAtVersion13WithoutTheTitleIndexGetsItWithItsTitles) {
  TempDir dir;
  auto path = dir.file("data.db");
  {
    auto pool = open_pool(path);
    schema::run_migrations(*pool->acquire());
    pool->exec_script("DROP TRIGGER conversation_titles_fts_insert; DROP TRIGGER conversation_titles_fts_update;"
                      "DROP TRIGGER conversation_titles_fts_delete; DROP TABLE conversation_titles_fts;"
                      "INSERT INTO conversations (id, title, created_at, updated_at) "
                      "VALUES ('c1', 'Garden notes', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');");
  }
  auto pool = open_pool(path);
  LogCapture logs;
  schema::run_migrations(*pool->acquire());
  EXPECT_EQ(logs.count("Database version: 13, target version: 13"), 1u);
  EXPECT_EQ(logs.count("Created the trigram index of conversation titles"), 1u);
  pool->exec_script("INSERT INTO conversations (id, title, created_at, updated_at) "
                    "VALUES ('c2', 'Garden budget', '2024-01-02T00:00:00+00:00', '2024-01-02T00:00:00+00:00');");
  EXPECT_EQ(pool->query_scalar<int>("SELECT COUNT(*) FROM conversation_titles_fts WHERE conversation_titles_fts MATCH 'garden'"), 2);
}

TEST(Schema, SecondRunChangesNothing) {
  TempDir dir;
  auto pool = open_pool(dir.file("data.db"));
  schema::run_migrations(*pool->acquire());
  auto before = pool->query("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  schema::run_migrations(*pool->acquire());
  auto after = pool->query("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(before[i].get<std::optional<std::string>>(2), after[i].get<std::optional<std::string>>(2));
}

struct UpgradeCase {
  const char* name;
  FixtureVersion version;
};

class Upgrade : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(Upgrade, ReachesVersion13WithRowsIntactAndBackFilled) {
  TempDir dir;
  auto path = dir.file("data.db");
  build_fixture(path, GetParam().version);
  auto pool = open_pool(path);
  schema::run_migrations(*pool->acquire());
  EXPECT_EQ(schema::get_user_version(*pool->acquire()), 13);

  // Every table and column of the written schema, in whatever order ALTER appended them, with
  // its indexes and constraints (the skill tables that version 10 recreates included).
  EXPECT_EQ(actual_tables(*pool), expected_table_names());
  for (const auto& [table, want] : expected_main_schema()) {
    SCOPED_TRACE(table);
    EXPECT_EQ(sorted(actual_columns(*pool, table)), sorted(want.columns));
    EXPECT_EQ(actual_indexes(*pool, table), want.indexes);
    EXPECT_EQ(actual_indexes(*pool, table, true), want.unique_indexes);
    EXPECT_EQ(actual_foreign_keys(*pool, table), want.foreign_keys);
    EXPECT_EQ(actual_unique_constraints(*pool, table), expected_for(expected_unique_constraints(), table));
    EXPECT_EQ(actual_checks(*pool, table), expected_for(expected_checks(), table));
  }

  // Rows intact.
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT name FROM assistants WHERE id = 'a1'"), "Helper");
  EXPECT_EQ(pool->query_scalar<int>("SELECT COUNT(*) FROM messages"), 5);
  EXPECT_EQ(pool->query_scalar<int>("SELECT COUNT(*) FROM messages WHERE deleted_at IS NULL"), 5);
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT content FROM messages WHERE id = 'm-a'"), "  hello  ");
  EXPECT_EQ(pool->query_scalar<int>("SELECT COUNT(*) FROM message_attachments"), 1);

  // Message chains: oldest first, equal times by id, the newest live message active.
  auto parent = [&](const char* id) {
    return pool->query_one("SELECT parent_id FROM messages WHERE id = ?", id).get<std::optional<std::string>>(0);
  };
  EXPECT_EQ(parent("m-a"), std::nullopt);
  EXPECT_EQ(parent("m-b"), "m-a");
  EXPECT_EQ(parent("m-c"), "m-b");
  EXPECT_EQ(parent("z1"), std::nullopt);
  EXPECT_EQ(parent("z2"), "z1");
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT active_message_id FROM conversations WHERE id = 'c1'"), "m-c");
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT active_message_id FROM conversations WHERE id = 'c2'"), "z2");

  // The titles already stored are in the title index, each under its conversation's row.
  EXPECT_EQ(pool->query_scalar<int>("SELECT COUNT(*) FROM conversation_titles_fts f JOIN conversations c "
                                    "ON c.rowid = f.rowid AND c.title = f.title"),
            pool->query_scalar<int>("SELECT COUNT(*) FROM conversations"));
  // The conversation's own updated_at is not touched by the back-fill.
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT updated_at FROM conversations WHERE id = 'c1'"),
            "2024-01-02T09:00:00+00:00");
  // Linked messages carry one back-fill time; the root keeps its created_at.
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT updated_at FROM messages WHERE id = 'm-a'"),
            "2024-01-02T00:00:01+00:00");
  EXPECT_EQ(pool->query_scalar<int>("SELECT COUNT(DISTINCT updated_at) FROM messages WHERE parent_id IS NOT NULL"), 1);

  // updated_at back-fills of version 11.
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT updated_at FROM tool_calls WHERE id = 't-done'"),
            "2024-01-02T00:00:09+00:00");
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT updated_at FROM tool_calls WHERE id = 't-open'"),
            "2024-01-02T00:00:04+00:00");
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT updated_at FROM code_executions WHERE id = 'x1'"),
            "2024-01-02T00:00:05+00:00");
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT updated_at FROM search_results WHERE id = 's1'"),
            "2024-01-02T00:00:06+00:00");
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT updated_at FROM thinking_steps WHERE id = 'th1'"), "");
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT updated_at FROM assistant_tools WHERE id = 'l1'"), "");
  // Defaults of added columns on old rows.
  EXPECT_EQ(pool->query_scalar<std::optional<std::string>>("SELECT api_style FROM providers"), std::nullopt);
  // A prompts table from before the starred flag gains it with its default.
  EXPECT_EQ(pool->query_scalar<int>("SELECT is_starred FROM prompts WHERE id = 'pr1'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Upgrade,
                         ::testing::Values(UpgradeCase{"v0", FixtureVersion::V0},
                                           UpgradeCase{"v1", FixtureVersion::V1},
                                           UpgradeCase{"v5", FixtureVersion::V5},
                                           UpgradeCase{"v10", FixtureVersion::V10}),
                         [](const auto& info) { return std::string(info.param.name); });

// A version 11 run that stopped after some of its ALTER statements must complete at the next
// start instead of failing on a duplicate column for ever.
TEST(Schema, HalfAppliedVersion11CompletesAtTheNextStart) {
  TempDir dir;
  auto path = dir.file("data.db");
  build_fixture(path, FixtureVersion::V10);
  {
    auto c = Connection::open(path);
    c->exec_script(
        "ALTER TABLE tool_calls ADD COLUMN updated_at TEXT NOT NULL DEFAULT '';"
        "UPDATE tool_calls SET updated_at = COALESCE(completed_at, created_at);"
        "ALTER TABLE code_executions ADD COLUMN updated_at TEXT NOT NULL DEFAULT '';"  // no back-fill yet
        "ALTER TABLE messages ADD COLUMN updated_at TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE conversations ADD COLUMN deleted_at TEXT;"
        "ALTER TABLE messages ADD COLUMN deleted_at TEXT;");
    // A value written after the interrupted run is not overwritten by the resumed back-fill.
    c->exec_script("UPDATE tool_calls SET updated_at = '2025-05-05T00:00:00+00:00' WHERE id = 't-done'");
  }
  auto pool = open_pool(path);
  ASSERT_EQ(schema::get_user_version(*pool->acquire()), 10);
  ASSERT_NO_THROW(schema::run_migrations(*pool->acquire()));
  EXPECT_EQ(schema::get_user_version(*pool->acquire()), 13);
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT updated_at FROM tool_calls WHERE id = 't-done'"),
            "2025-05-05T00:00:00+00:00");
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT updated_at FROM code_executions WHERE id = 'x1'"),
            "2024-01-02T00:00:05+00:00");
  for (auto table : schema::sync_ready_tables()) {
    SCOPED_TRACE(std::string(table));
    EXPECT_TRUE(schema::has_column(*pool->acquire(), table, "deleted_at"));
    EXPECT_TRUE(schema::has_column(*pool->acquire(), table, "updated_at"));
  }
}

// Duplicate natural keys would make the unique index fail at every start; one row per key is
// kept (a live one before a deleted one, then the newest).
TEST(Schema, DuplicateLinkRowsAreReducedBeforeTheUniqueIndex) {
  TempDir dir;
  auto path = dir.file("data.db");
  build_fixture(path, FixtureVersion::V10);
  {
    auto c = Connection::open(path);
    c->exec_script(R"(
      INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) VALUES
        ('ma-old', 'm-a', 'file', 'f1', '2024-01-01T00:00:00+00:00'),
        ('ma-new', 'm-a', 'file', 'f1', '2024-06-01T00:00:00+00:00');
      INSERT INTO fetch_results (id, url, storage_path, content_type, created_at, updated_at)
        VALUES ('fr', 'https://x', 'p', 'text/html', 't', 't');
      INSERT INTO message_contexts (id, message_id, context_type, context_id, created_at) VALUES
        ('mc1', 'm-b', 'fetch_result', 'fr', '2024-01-01T00:00:00+00:00'),
        ('mc2', 'm-b', 'fetch_result', 'fr', '2024-01-01T00:00:00+00:00'),
        ('mc-other', 'm-c', 'fetch_result', 'fr', '2024-01-01T00:00:00+00:00');
    )");
  }
  auto pool = open_pool(path);
  ASSERT_NO_THROW(schema::run_migrations(*pool->acquire()));
  EXPECT_EQ(schema::get_user_version(*pool->acquire()), 13);
  auto ids = [&](const char* sql) {
    std::vector<std::string> out;
    for (const auto& r : pool->query(sql)) out.push_back(r.get<std::string>(0));
    return out;
  };
  EXPECT_EQ(ids("SELECT id FROM message_attachments ORDER BY id"), (std::vector<std::string>{"ma-new"}));
  // Equal times: the most recently inserted row stays.
  EXPECT_EQ(ids("SELECT id FROM message_contexts ORDER BY id"), (std::vector<std::string>{"mc-other", "mc2"}));
  EXPECT_THROW(pool->execute("INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, "
                             "created_at) VALUES ('again', 'm-a', 'file', 'f1', 'now')"),
               DbError);
}

TEST(Schema, DuplicatesAtVersion13AreReducedByTheEveryStartCheck) {
  TempDir dir;
  auto pool = open_pool(dir.file("data.db"));
  schema::run_migrations(*pool->acquire());
  pool->exec_script(R"(
    INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', 'x', 'x');
    INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES ('m', 'c', 'user', 'hi', 'x');
    DROP INDEX idx_message_attachments_uniq;
    INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at, deleted_at) VALUES
      ('live', 'm', 'file', 'f', '2024-01-01T00:00:00+00:00', NULL),
      ('gone', 'm', 'file', 'f', '2024-09-01T00:00:00+00:00', '2024-09-02T00:00:00+00:00');
  )");
  ASSERT_NO_THROW(schema::run_migrations(*pool->acquire()));
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT id FROM message_attachments"), "live");
  EXPECT_EQ(actual_indexes(*pool, "message_attachments", true),
            (std::set<std::string>{"idx_message_attachments_uniq"}));
}

TEST(Schema, EveryStartChecksAddMissingColumnsWithoutChangingTheVersion) {
  TempDir dir;
  auto path = dir.file("data.db");
  {
    auto pool = open_pool(path);
    schema::run_migrations(*pool->acquire());
  }
  {
    // Rebuild tool_calls without call_id, as an older file at version 13 might hold it.
    auto c = Connection::open(path);
    c->exec_script("DROP TABLE tool_calls; CREATE TABLE tool_calls (id TEXT PRIMARY KEY, "
                   "message_id TEXT NOT NULL, tool_name TEXT NOT NULL, created_at TEXT NOT NULL, "
                   "updated_at TEXT NOT NULL DEFAULT '', deleted_at TEXT);"
                   "PRAGMA user_version = 20;");
  }
  auto pool = open_pool(path);
  schema::run_migrations(*pool->acquire());
  EXPECT_TRUE(schema::has_column(*pool->acquire(), "tool_calls", "call_id"));
  EXPECT_EQ(schema::get_user_version(*pool->acquire()), 20);  // never lowered
}

TEST(Schema, NegativeVersionRunsEveryStep) {
  TempDir dir;
  auto pool = open_pool(dir.file("data.db"));
  schema::set_user_version(*pool->acquire(), -1);
  EXPECT_EQ(schema::get_user_version(*pool->acquire()), -1);
  schema::run_migrations(*pool->acquire());
  EXPECT_EQ(schema::get_user_version(*pool->acquire()), 13);
  EXPECT_EQ(actual_tables(*pool), expected_table_names());
}

TEST(Schema, FailedStepLeavesTheVersionAndResumesThere) {
  TempDir dir;
  auto path = dir.file("data.db");
  build_fixture(path, FixtureVersion::V5);
  {
    // A view where version 10 drops a table makes that step fail.
    auto c = Connection::open(path);
    c->exec_script("DROP TABLE assistant_skills; CREATE VIEW assistant_skills AS SELECT 1 AS x");
  }
  auto pool = open_pool(path);
  EXPECT_THROW(schema::run_migrations(*pool->acquire()), DbError);
  EXPECT_EQ(schema::get_user_version(*pool->acquire()), 9);
  EXPECT_TRUE(schema::has_column(*pool->acquire(), "tools", "auth_token"));  // earlier steps stay applied
  pool->exec_script("DROP VIEW assistant_skills");
  schema::run_migrations(*pool->acquire());
  EXPECT_EQ(schema::get_user_version(*pool->acquire()), 13);
}

TEST(Schema, BackFillLeavesExistingLinksDeletedRowsAndSetConversationsAlone) {
  TempDir dir;
  auto pool = open_pool(dir.file("data.db"));
  schema::run_migrations(*pool->acquire());
  pool->exec_script(R"(
    INSERT INTO conversations (id, title, created_at, updated_at, active_message_id, deleted_at) VALUES
      ('live', 't', 'x', 'x', NULL, NULL),
      ('set', 't', 'x', 'x', 'keep', NULL),
      ('dead', 't', 'x', 'x', NULL, 'y'),
      ('empty', 't', 'x', 'x', NULL, NULL);
    INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, updated_at, deleted_at) VALUES
      ('a', 'live', NULL, 'user', '', '1', 'ua', NULL),
      ('b', 'live', NULL, 'user', '', '2', 'ub', 'gone'),
      ('c', 'live', 'zz', 'user', '', '3', 'uc', NULL),
      ('d', 'live', NULL, 'user', '', '4', 'ud', NULL),
      ('s1', 'set', NULL, 'user', '', '1', 'u', NULL),
      ('s2', 'set', NULL, 'user', '', '2', 'u', NULL),
      ('x1', 'dead', NULL, 'user', '', '1', 'u', NULL),
      ('x2', 'dead', NULL, 'user', '', '2', 'u', NULL);
  )");
  schema::backfill_message_chains(*pool->acquire());
  auto row = [&](const char* id) { return pool->query_one("SELECT parent_id, updated_at FROM messages WHERE id = ?", id); };
  EXPECT_EQ(row("b").get<std::optional<std::string>>(0), std::nullopt);  // deleted: untouched
  EXPECT_EQ(row("b").get<std::string>(1), "ub");
  EXPECT_EQ(row("c").get<std::string>(0), "zz");  // keeps its parent and its time
  EXPECT_EQ(row("c").get<std::string>(1), "uc");
  EXPECT_EQ(row("d").get<std::string>(0), "c");   // linked to the live message before it
  EXPECT_EQ(row("s2").get<std::optional<std::string>>(0), std::nullopt);
  EXPECT_EQ(row("x2").get<std::optional<std::string>>(0), std::nullopt);
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT active_message_id FROM conversations WHERE id = 'live'"), "d");
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT active_message_id FROM conversations WHERE id = 'set'"), "keep");
  EXPECT_EQ(pool->query_scalar<std::optional<std::string>>("SELECT active_message_id FROM conversations WHERE id = 'empty'"),
            std::nullopt);
}

TEST(Schema, LocalSchemaHasItsTablesAndIndex) {
  TempDir dir;
  auto pool = open_pool(dir.file("data.local.db"));
  schema::create_local_schema(*pool->acquire());
  schema::create_local_schema(*pool->acquire());
  // Besides the four of the input history and skills: what a turn left for any page to show
  // (its failure, a reply's notice, why a call ran unasked), kept on this device only.
  EXPECT_EQ(actual_tables(*pool), (std::set<std::string>{"local_meta", "prompt_history",
                                                          "translation_history", "skill_local_state",
                                                          "turn_failures", "reply_notices",
                                                          "tool_call_reasons"}));
  EXPECT_EQ(actual_columns(*pool, "local_meta"),
            (std::vector<std::string>{"key TEXT PK", "value TEXT NOT NULL", "updated_at TEXT NOT NULL"}));
  EXPECT_EQ(actual_columns(*pool, "prompt_history"),
            (std::vector<std::string>{"id TEXT PK", "content TEXT NOT NULL", "created_at TEXT NOT NULL"}));
  EXPECT_EQ(actual_columns(*pool, "translation_history"),
            (std::vector<std::string>{"id TEXT PK", "source_text TEXT NOT NULL", "translated_text TEXT NOT NULL",
                                      "source_language TEXT NOT NULL", "target_language TEXT NOT NULL",
                                      "model_id TEXT", "created_at TEXT NOT NULL"}));
  EXPECT_EQ(actual_columns(*pool, "skill_local_state"),
            (std::vector<std::string>{"skill_id TEXT PK", "content_hash TEXT NOT NULL", "updated_at TEXT NOT NULL"}));
  EXPECT_EQ(actual_indexes(*pool, "translation_history"),
            (std::set<std::string>{"idx_translation_history_created_at"}));
  pool->execute("INSERT INTO prompt_history VALUES ('1', 'same', 't')");
  EXPECT_THROW(pool->execute("INSERT INTO prompt_history VALUES ('2', 'same', 't')"), DbError);
}

TEST(Schema, NameCounts) {
  struct Skill { std::string source; };
  std::vector<Skill> skills;
  for (int i = 0; i < 12; ++i) skills.push_back({"user"});
  skills.push_back({"User"});
  skills.push_back({"project"});
  EXPECT_EQ(schema::format_name_counts(std::vector<std::string>{"user", "project", "user", "global"}, skills),
            (std::vector<std::string>{"12 user", "1 project", "12 user", "0 global"}));
  EXPECT_TRUE(schema::format_name_counts(std::vector<std::string>{}, skills).empty());
}

}  // namespace
}  // namespace qm::db
