// Start-up seeding on a real migrated database: system presets, built-in tool rows and links,
// and the device-local input history.

#include <gtest/gtest.h>

#include "platform/time/rfc3339.h"
#include "src/db/sqlite/ids_time.h"
#include "src/db/sqlite/init.h"
#include "src/db/sqlite/soft_delete.h"
#include "src/db/schema/schema.h"
#include "tests/db/log_capture.h"
#include "tests/db/test_support.h"

namespace qm::db {
namespace {

using namespace qm::db::testing;

// Gives each test its own pair of databases in a fresh temporary folder. SetUp builds the tables
// but seeds nothing, so each test decides what is stored before the first seeding call and can
// tell a first start from a second one.
class Seeding : public ::testing::Test {
 protected:
  void SetUp() override {
    log_folder();
    pools.main = open_pool(dir.file("data.db"));
    pools.local = open_pool(dir.file("data.local.db"));
    // The schema must exist before a test body runs, since the tests query and insert without
    // creating these tables. The connection taken here is held only until the end of the
    // statement, so the pool has it back for the next call.
    schema::run_migrations(*pools.main->acquire());
    schema::create_local_schema(*pools.local->acquire());
  }
  // Collects the first selected column as strings, in the order the query returns them. Checks
  // that compare several rows therefore need an ORDER BY in their SQL.
  std::vector<std::string> column(Pool& p, const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& r : p.query(sql)) out.push_back(r.get<std::string>(0));
    return out;
  }
  // Declared before the pools because members are destroyed in reverse order: the pools go first,
  // while the folder that holds their files still exists.
  TempDir dir;
  DbPools pools;
};

// Pins the ids as literal text because they are stored in databases. If the namespace or the
// hashing changed, an existing preset row would no longer be found under its seeded id. The third
// group of each value starts with 5, the version digit, as in 53d1.
TEST(DeterministicId, IsTheVersion5IdOfTheNameUnderTheSystemNamespace) {
  // Reference values from an independent UUID v5 implementation.
  EXPECT_EQ(deterministic_id("quillmere.preset.balanced"), "86533501-a566-53d1-aed0-6a1dff64904b");
  EXPECT_EQ(deterministic_id("quillmere.preset.creative"), "2a72eafe-6202-5391-8e3e-aa6580602c98");
  EXPECT_EQ(deterministic_id("quillmere.preset.precise"), "25b4f618-8622-5894-9ea9-6c0f02738fc7");
}

TEST_F(Seeding, PresetsOnANewDatabase) {
  // Reading back by rowid makes the insertion order part of the check: Balanced, then Creative,
  // then Precise.
  ensure_system_presets(*pools.main->acquire());
  auto rows = pools.main->query(
      "SELECT id, name, description, temperature, max_tokens, top_p, frequency_penalty, presence_penalty, "
      "additional_params, is_system, is_default, created_at, updated_at, deleted_at "
      "FROM model_parameter_presets ORDER BY rowid");
  // Stops the test on a wrong row count, because the loop below indexes rows 0 to 2 without a
  // bounds check.
  ASSERT_EQ(rows.size(), 3u);
  // One expected row. The id is not written out but derived from seed, which ties these rows to
  // the reference ids of the test above.
  struct Want {
    const char* seed; const char* name; const char* description;
    double t; std::int64_t max; double p; double f; double pr; int def;
  };
  const Want want[] = {
      {"quillmere.preset.balanced", "Balanced", "Balanced parameters suitable for most tasks", 0.7, 4096, 0.8, 0.0, 0.0, 1},
      {"quillmere.preset.creative", "Creative", "High creativity for brainstorming and creative writing", 1.2, 4096, 0.95, 0.5, 0.5, 0},
      {"quillmere.preset.precise", "Precise", "Low temperature for accurate, deterministic responses", 0.3, 4096, 0.5, 0.0, 0.0, 0},
  };
  for (int i = 0; i < 3; ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(r.get<std::string>("id"), deterministic_id(want[i].seed));
    EXPECT_EQ(r.get<std::string>("name"), want[i].name);
    EXPECT_EQ(r.get<std::string>("description"), want[i].description);
    // Exact comparison of fractions works here because SQLite stores a REAL as an 8-byte double,
    // so 0.7 comes back as the same bits that the literal 0.7 has.
    EXPECT_EQ(r.at("temperature"), Value(want[i].t));
    EXPECT_EQ(r.at("max_tokens"), Value(want[i].max));
    EXPECT_EQ(r.at("top_p"), Value(want[i].p));
    EXPECT_EQ(r.at("frequency_penalty"), Value(want[i].f));  // 0.0, not NULL
    EXPECT_EQ(r.at("presence_penalty"), Value(want[i].pr));
    // Positions count from zero in the SELECT list: 8 is additional_params, and 13 further down is
    // deleted_at.
    EXPECT_TRUE(r.is_null(8));
    EXPECT_EQ(r.get<int>("is_system"), 1);
    EXPECT_EQ(r.get<int>("is_default"), want[i].def);
    // All three rows must carry the creation time of the first, so one time has to serve the whole
    // batch instead of a new reading for each row.
    EXPECT_EQ(r.get<std::string>("created_at"), rows[0].get<std::string>("created_at"));
    EXPECT_EQ(r.get<std::string>("updated_at"), r.get<std::string>("created_at"));
    EXPECT_TRUE(r.is_null(13));
  }
  ensure_system_presets(*pools.main->acquire());  // a second start writes nothing
  EXPECT_EQ(pools.main->query_scalar<int>("SELECT COUNT(*) FROM model_parameter_presets"), 3);
}

// Seeding is decided for the table as a whole, not preset by preset. A single live row, here a
// user's own, is enough to keep all three out. Deleted rows do not count, as the next test shows.
TEST_F(Seeding, AUserPresetKeepsTheSystemPresetsOut) {
  pools.main->execute("INSERT INTO model_parameter_presets (id, name, created_at, updated_at) VALUES ('u', 'Mine', 'x', 'x')");
  ensure_system_presets(*pools.main->acquire());
  EXPECT_EQ(column(*pools.main, "SELECT name FROM model_parameter_presets"), (std::vector<std::string>{"Mine"}));
}

// Tombstones holding a seeded id or a seeded name must not make every start fail: the seeded
// rows are revived (or take the name over) with the seeded values.
TEST_F(Seeding, PresetTombstonesAreRevivedNotAFatalConflict) {
  // Seeds normally first, then turns the rows into three different obstacles: Balanced is deleted
  // under its seeded id, the name Creative is held by a deleted row with a foreign id, and Precise
  // is deleted by name but keeps its seeded id.
  ensure_system_presets(*pools.main->acquire());
  auto balanced = deterministic_id("quillmere.preset.balanced");
  const std::string when = "2031-01-01T00:00:00+00:00";
  // The built statement takes the deletion time as ?1 and the condition's value as ?2, so the time
  // is passed first.
  pools.main->execute(build_soft_delete_sql("model_parameter_presets", "id = ?2"), when, balanced);
  // A deleted user preset holding the name "Creative" under another id.
  pools.main->execute(build_soft_delete_sql("model_parameter_presets", "name = ?2"), when, "Creative");
  // Runs after the deletion and can still find the row by name, because the wipe of this table
  // leaves the name in place. Afterwards the seeded Creative id is free but its name is taken.
  pools.main->execute("UPDATE model_parameter_presets SET id = 'user-creative' WHERE name = 'Creative'");
  pools.main->execute(build_soft_delete_sql("model_parameter_presets", "name = ?2"), when, "Precise");
  // A precondition of the test: one live preset left over would keep the system presets out, and
  // the revival would not be exercised.
  ASSERT_EQ(pools.main->query_scalar<int>("SELECT COUNT(*) FROM model_parameter_presets WHERE deleted_at IS NULL"), 0);

  ASSERT_NO_THROW(ensure_system_presets(*pools.main->acquire()));
  auto live = pools.main->query("SELECT id, name, is_default, temperature FROM model_parameter_presets "
                                "WHERE deleted_at IS NULL ORDER BY name");
  ASSERT_EQ(live.size(), 3u);
  // Sorted by name, so index 0 is Balanced, 1 Creative and 2 Precise. Balanced comes back under
  // its old id, not as a second row.
  EXPECT_EQ(live[0].get<std::string>(0), balanced);
  // The deletion had set is_default and temperature to NULL, so 1 and 0.7 prove that the seeded
  // values were written again and deleted_at was not merely cleared.
  EXPECT_EQ(live[0].get<int>(2), 1);
  EXPECT_EQ(live[0].get<double>(3), 0.7);
  EXPECT_EQ(live[1].get<std::string>(0), deterministic_id("quillmere.preset.creative"));
  EXPECT_EQ(live[2].get<std::string>(0), deterministic_id("quillmere.preset.precise"));
  // The user's tombstone stays a tombstone under another name.
  auto old = pools.main->query_one("SELECT name, deleted_at FROM model_parameter_presets WHERE id = 'user-creative'");
  // The user's row gives up the name so that the seeded row can hold it, but it keeps its id and
  // its original deletion time.
  EXPECT_NE(old.get<std::string>(0), "Creative");
  EXPECT_EQ(old.get<std::string>(1), when);
}

TEST_F(Seeding, BuiltinToolsOnANewDatabase) {
  LogCapture logs;
  ensure_builtin_tools(*pools.main->acquire());
  std::vector<std::string> ids;
  // The expected ids come from the built-in list itself, so this checks that rows are inserted in
  // list order. The literal 10 below has to be changed by hand when the list grows or shrinks.
  for (const auto& t : kBuiltinTools) ids.emplace_back(t.id);
  EXPECT_EQ(column(*pools.main, "SELECT id FROM tools ORDER BY rowid"), ids);
  // Puts every condition into one count, so a single row with a wrong flag, a filled column or
  // differing times brings the result below 10.
  EXPECT_EQ(pools.main->query_scalar<int>("SELECT COUNT(*) FROM tools WHERE type = 'builtin' AND is_enabled = 1 "
                                          "AND endpoint IS NULL AND config IS NULL AND auth_token IS NULL "
                                          "AND created_at = updated_at AND deleted_at IS NULL"),
            10);
  EXPECT_EQ(pools.main->query_scalar<std::string>("SELECT description FROM tools WHERE id = 'builtin-ask-user'"),
            "Let the assistant ask you short multiple-choice or free-text questions when a decision is genuinely "
            "yours to make, and wait for your answer.");
  EXPECT_EQ(logs.count("✅ [db] Created builtin tool: "), 10u);
  EXPECT_EQ(logs.count("Created builtin tool: Kill Shell"), 1u);
  // There are no assistants in this database, so creating tools must not report any links.
  EXPECT_EQ(logs.count("Auto-added"), 0u);

  // A separate capture for the second run, so the ten creation messages of the first run do not
  // enter the count.
  LogCapture second;
  ensure_builtin_tools(*pools.main->acquire());
  EXPECT_EQ(second.count("builtin tool"), 0u);
  EXPECT_EQ(pools.main->query_scalar<int>("SELECT COUNT(*) FROM tools"), 10);
}

TEST_F(Seeding, NewBuiltinToolsAreLinkedToAssistantsUsingBuiltins) {
  ensure_builtin_tools(*pools.main->acquire());
  // The two tools are removed with a real DELETE, which leaves no tombstone, so the next run sees
  // them as new. Parents are inserted before their children: provider, model, assistant, then
  // link. A has a live built-in link, B has only an mcp tool, and the last two tools are built-ins
  // whose ids are not in the list.
  pools.main->exec_script(R"(
    DELETE FROM tools WHERE id IN ('builtin-kill-shell', 'builtin-ask-user');
    INSERT INTO providers (id, name, provider_type, created_at, updated_at) VALUES ('p', 'p', 'x', 'x', 'x');
    INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES ('m', 'm', 'p', 'm', 'x', 'x');
    INSERT INTO assistants (id, name, system_prompt, model_id, created_at, updated_at) VALUES
      ('A', 'A', '', 'm', 'x', 'x'), ('B', 'B', '', 'm', 'x', 'x'), ('C', 'C', '', 'm', 'x', 'x');
    INSERT INTO tools (id, name, type, created_at, updated_at) VALUES ('mcp1', 'srv', 'mcp', 'x', 'x'),
      ('builtin-old', 'Old', 'builtin', 'x', 'x'), ('Builtin-Bash', 'Case', 'builtin', 'x', 'x');
    INSERT INTO assistant_tools (id, assistant_id, tool_id, created_at) VALUES
      ('l1', 'A', 'builtin-bash', 'x'), ('l2', 'B', 'mcp1', 'x'), ('l3', 'C', 'builtin-read', 'x');
    UPDATE assistant_tools SET deleted_at = 'gone' WHERE id = 'l3';
  )");
  // C's only built-in link is deleted; it still counts as an assistant that uses built-ins.

  LogCapture logs;
  ensure_builtin_tools(*pools.main->acquire());
  // Does not filter on deleted_at, so C's deleted link to builtin-read still appears in its
  // result.
  auto links = [&](const char* a) {
    return column(*pools.main, std::string("SELECT tool_id FROM assistant_tools WHERE assistant_id = '") + a +
                                   "' ORDER BY tool_id");
  };
  // A had builtin-bash and gains the two recreated tools. B gains nothing, because an mcp link
  // does not make it a user of built-ins. C gains both although its only link is deleted.
  EXPECT_EQ(links("A"), (std::vector<std::string>{"builtin-ask-user", "builtin-bash", "builtin-kill-shell"}));
  EXPECT_EQ(links("B"), (std::vector<std::string>{"mcp1"}));
  EXPECT_EQ(links("C"), (std::vector<std::string>{"builtin-ask-user", "builtin-kill-shell", "builtin-read"}));
  // The message counts tools and assistants, not links: 2 tools for 2 assistants are four new rows
  // in assistant_tools.
  EXPECT_EQ(logs.count("✅ [db] Auto-added 2 new builtin tool(s) to 2 assistant(s)"), 1u);
  // Stale rows: soft-deleted once with the tools wipe rule; the case-different id counts as stale.
  for (const char* stale : {"builtin-old", "Builtin-Bash"}) {
    // Looks the row up by id without a deleted_at filter, since it must still exist as a
    // tombstone. The emptied type comes from the wipe, and equal times show that both columns were
    // stamped by the same deletion.
    auto r = pools.main->query_one("SELECT type, description, deleted_at, updated_at, name FROM tools WHERE id = ?", stale);
    EXPECT_EQ(r.get<std::string>(0), "");
    EXPECT_FALSE(r.is_null(2));
    EXPECT_EQ(r.get<std::string>(2), r.get<std::string>(3));
    EXPECT_EQ(logs.count(std::string("🗑️ [db] Removed stale builtin tool: ") + stale), 1u);
  }
  LogCapture again;
  // The tombstones from the previous run are still in the table, so this checks that they are not
  // taken for stale tools and deleted a second time.
  ensure_builtin_tools(*pools.main->acquire());
  EXPECT_EQ(again.count("Removed stale"), 0u);
}

// Unlike presets, a tombstone here blocks re-creation: its id is still present, so the tool counts
// as known. In the linking test the rows were gone altogether, and there the tools were created
// again.
TEST_F(Seeding, ADeletedBuiltinToolStaysDeleted) {
  ensure_builtin_tools(*pools.main->acquire());
  pools.main->execute(build_soft_delete_sql("tools", "id = ?2"), qm::now_rfc3339(), "builtin-grep");
  LogCapture logs;
  ASSERT_NO_THROW(ensure_builtin_tools(*pools.main->acquire()));
  // The empty type is what the deletion left behind. Had the row been revived, it would read
  // 'builtin' again.
  EXPECT_EQ(pools.main->query_scalar<std::string>("SELECT type FROM tools WHERE id = 'builtin-grep'"), "");
  EXPECT_EQ(logs.count("Created builtin tool"), 0u);
  // Stored rows are never updated.
  pools.main->execute("UPDATE tools SET name = 'Renamed', is_enabled = 0 WHERE id = 'builtin-bash'");
  ensure_builtin_tools(*pools.main->acquire());
  EXPECT_EQ(pools.main->query_scalar<std::string>("SELECT name FROM tools WHERE id = 'builtin-bash'"), "Renamed");
}

TEST_F(Seeding, HistorySeededFromUserMessages) {
  // Rows 1 to 3 become the same text once the spaces are trimmed, row 4 is blank and row 5 is not
  // from the user. Rows 6 and 7 share a time but differ in text, so both are kept. Seven messages
  // therefore give three entries.
  pools.main->exec_script(R"(
    INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', 'x', 'x');
    INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES
      ('1', 'c', 'user', '  hello', '2024-01-01T00:00:01+00:00'),
      ('2', 'c', 'user', 'hello  ', '2024-01-01T00:00:03+00:00'),
      ('3', 'c', 'user', 'hello', '2024-01-01T00:00:02+00:00'),
      ('4', 'c', 'user', '   ', '2024-01-01T00:00:09+00:00'),
      ('5', 'c', 'assistant', 'not mine', '2024-01-01T00:00:09+00:00'),
      ('6', 'c', 'user', 'b-tie', '2024-01-01T00:00:05+00:00'),
      ('7', 'c', 'user', 'a-tie', '2024-01-01T00:00:05+00:00');
  )");
  seed_prompt_history_from_messages(*pools.main->acquire(), *pools.local->acquire());
  auto rows = pools.local->query("SELECT content, created_at, id FROM prompt_history ORDER BY created_at DESC, content DESC");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].get<std::string>(0), "b-tie");
  EXPECT_EQ(rows[1].get<std::string>(0), "a-tie");
  // The three hello messages merge into one entry that takes the newest of their times: second 03
  // from row 2, although row 3 was inserted later.
  EXPECT_EQ(rows[2].get<std::string>(0), "hello");
  EXPECT_EQ(rows[2].get<std::string>(1), "2024-01-01T00:00:03+00:00");
  // In the text form of a UUID, index 14 is the first digit of the third group (8 digits, a dash,
  // 4 digits, a dash), which holds the version.
  EXPECT_EQ(rows[2].get<std::string>(2)[14], '7');  // a time-ordered id
  EXPECT_TRUE(pools.local->query_opt("SELECT 1 FROM local_meta WHERE key = 'prompt_history_seeded' AND value = '1'"));
  // Once the flag is set, nothing is seeded again.
  pools.main->execute("INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES ('8', 'c', 'user', 'later', 'z')");
  // Message 8 is new and has a text not yet in the history, so the count would rise to 4 if the
  // flag were ignored.
  seed_prompt_history_from_messages(*pools.main->acquire(), *pools.local->acquire());
  EXPECT_EQ(pools.local->query_scalar<int>("SELECT COUNT(*) FROM prompt_history"), 3);
}

TEST_F(Seeding, LegacyHistoryMovesNewest100AndTheTableGoes) {
  // The old table is created by hand in the main database. The second meta row is there to show
  // that only the history flag is removed.
  pools.main->exec_script("CREATE TABLE prompt_history (id TEXT PRIMARY KEY, content TEXT NOT NULL, created_at TEXT NOT NULL);"
                          "INSERT INTO meta (key, value, updated_at) VALUES ('prompt_history_seeded', '1', 'x'), ('other', '1', 'x');");
  // Rows h000 to h249 fall into minutes 00 to 49. The newest 100 are h150 to h249, and since 150 /
  // 5 is 30, the cut lies exactly between two minutes and does not depend on how ties are ordered.
  for (int i = 0; i < 250; ++i) {
    char id[8], when[32];
    // Zero padding makes text order equal to number order, which the MIN(id) check below relies
    // on.
    std::snprintf(id, sizeof id, "h%03d", i);
    std::snprintf(when, sizeof when, "2024-01-01T00:%02d:00+00:00", i / 5);  // five rows share each time
    pools.main->execute("INSERT INTO prompt_history VALUES (?, ?, ?)", id, std::string("text ") + id, when);
  }
  // Has the text of the newest legacy row under another id, so h249 must be skipped as a
  // duplicate.
  pools.local->execute("INSERT INTO prompt_history VALUES ('mine', 'text h249', 'y')");
  LogCapture logs;
  migrate_legacy_prompt_history(*pools.main->acquire(), *pools.local->acquire());
  // The message gives the 100 rows selected, including h249, which was not inserted because its
  // text was already there.
  EXPECT_EQ(logs.count("Moved 100 input history entries to the device-local database"), 1u);
  EXPECT_EQ(pools.local->query_scalar<int>("SELECT COUNT(*) FROM prompt_history"), 100);  // 99 copied + 'mine'
  // h150 as the smallest copied id proves that the newest rows were taken and that they keep their
  // old ids. Its time is checked next and must be kept as well.
  EXPECT_EQ(pools.local->query_scalar<std::string>("SELECT MIN(id) FROM prompt_history WHERE id <> 'mine'"), "h150");
  EXPECT_EQ(pools.local->query_scalar<std::string>("SELECT created_at FROM prompt_history WHERE id = 'h150'"),
            "2024-01-01T00:30:00+00:00");
  EXPECT_FALSE(pools.main->query_opt("SELECT 1 FROM sqlite_master WHERE name = 'prompt_history'"));
  EXPECT_EQ(column(*pools.main, "SELECT key FROM meta"), (std::vector<std::string>{"other"}));
  // The flag stops seeding from messages.
  seed_prompt_history_from_messages(*pools.main->acquire(), *pools.local->acquire());
  EXPECT_EQ(pools.local->query_scalar<int>("SELECT COUNT(*) FROM prompt_history"), 100);
}

// The flag alone does not prove the legacy rows were copied: seeding from messages sets it
// after a failed copy. Without a recorded copy the rows are copied before the table goes.
TEST_F(Seeding, LegacyRowsAreNotLostWhenSeedingSetTheFlagFirst) {
  // Row x exists only in the old table, while the text of row y is already in the local history
  // under another id.
  pools.main->exec_script("CREATE TABLE prompt_history (id TEXT PRIMARY KEY, content TEXT NOT NULL, created_at TEXT NOT NULL);"
                          "INSERT INTO prompt_history VALUES ('x', 'old text', 'z'), ('y', 'seeded text', 'z');");
  pools.local->exec_script("INSERT INTO local_meta VALUES ('prompt_history_seeded', '0', 't');"  // any value counts
                           "INSERT INTO prompt_history VALUES ('s', 'seeded text', 't');");
  LogCapture logs;
  migrate_legacy_prompt_history(*pools.main->acquire(), *pools.local->acquire());
  // One row is copied here, yet no message about moved entries is expected when the flag was
  // already set.
  EXPECT_EQ(logs.count("Moved"), 0u);
  // Row x arrives and the text of row y appears once, so the copy skips texts that are already
  // stored.
  EXPECT_EQ(column(*pools.local, "SELECT content FROM prompt_history ORDER BY content"),
            (std::vector<std::string>{"old text", "seeded text"}));
  EXPECT_FALSE(pools.main->query_opt("SELECT 1 FROM sqlite_master WHERE name = 'prompt_history'"));
}

// A copy recorded by an earlier start whose drop failed: the next start only drops the table.
TEST_F(Seeding, LegacyTableAlreadyCopiedIsOnlyDropped) {
  pools.main->exec_script("CREATE TABLE prompt_history (id TEXT PRIMARY KEY, content TEXT NOT NULL, created_at TEXT NOT NULL);"
                          "INSERT INTO prompt_history VALUES ('x', 'y', 'z');");
  // A complete first run, which leaves the record of the copy behind. Using the real call keeps
  // the test independent of how that record is stored.
  migrate_legacy_prompt_history(*pools.main->acquire(), *pools.local->acquire());
  // Empties the local history so that a second copy would show up as a row.
  pools.local->execute("DELETE FROM prompt_history");
  // Plain CREATE TABLE succeeds because the first run dropped the table. Putting it back gives the
  // state after a failed drop.
  pools.main->exec_script("CREATE TABLE prompt_history (id TEXT PRIMARY KEY, content TEXT NOT NULL, created_at TEXT NOT NULL);"
                          "INSERT INTO prompt_history VALUES ('x', 'y', 'z');");
  LogCapture logs;
  migrate_legacy_prompt_history(*pools.main->acquire(), *pools.local->acquire());
  EXPECT_EQ(logs.count("Moved"), 0u);
  EXPECT_EQ(pools.local->query_scalar<int>("SELECT COUNT(*) FROM prompt_history"), 0);
  EXPECT_FALSE(pools.main->query_opt("SELECT 1 FROM sqlite_master WHERE name = 'prompt_history'"));
}

}  // namespace
}  // namespace qm::db
