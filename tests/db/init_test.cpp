// Database initialisation and the start-up steps of the database layer, on real files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/services/keychain.h"
#include "src/services/master_key.h"
#include "src/db/sqlite/ids_time.h"
#include "src/db/sqlite/init.h"
#include "src/db/sqlite/key_repair.h"
#include "src/services/sealed_text.h"
#include "src/db/sqlite/startup_steps.h"
#include "src/db/schema/schema.h"
#include "tests/db/log_capture.h"
#include "tests/db/test_support.h"

namespace qm::db {
namespace {

using namespace qm::db::testing;

// These tests start the database layer on real files in a temporary folder and then read back the
// files, rows and log lines that the start left behind. init_database returns two pools, main and
// local, and the tests query both directly. gtest builds a new fixture object for each test, so no
// database file carries over from one test to the next, while the logger and the environment are
// shared by the whole process.
class Init : public ::testing::Test {
 protected:
  // Runs once, before the first test of this suite. The variable has to be in the environment
  // before init_database reaches the key store, or the tests would depend on the machine's own
  // keyring.
  static void SetUpTestSuite() {
    ::setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);  // the process key store: in memory
    // Called for its side effect: the first call starts the process logger, so what a test logs
    // later lands where LogCapture reads it. The returned path is not needed here.
    log_folder();
  }
  // Pools made in a test body are locals, so they are destroyed before this member and the
  // database files are let go before the folder is.
  TempDir dir;
};

TEST_F(Init, FirstStartPreparesBothDatabases) {
  auto pools = init_database(dir.file("data.db"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "data.db"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "data.local.db"));
  // The schema version after the last migration step. A new step changes this number, just as a
  // new local table changes the count below.
  EXPECT_EQ(schema::get_user_version(*pools.main->acquire()), 13);
  EXPECT_EQ(pools.local->query_scalar<int>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 7);
  EXPECT_EQ(pools.main->query_scalar<int>("SELECT COUNT(*) FROM model_parameter_presets"), 3);
  EXPECT_EQ(pools.main->query_scalar<int>("SELECT COUNT(*) FROM tools WHERE type = 'builtin'"), 10);
  // The mark is set even when there was no old history to move, as here, where prompt_history
  // stays empty.
  EXPECT_TRUE(pools.local->query_opt("SELECT 1 FROM local_meta WHERE key = 'prompt_history_seeded'"));
  EXPECT_EQ(pools.local->query_scalar<int>("SELECT COUNT(*) FROM prompt_history"), 0);
  EXPECT_TRUE(services::get_encryption_key().has_value());  // the master key was loaded or minted

  // A second start repeats nothing.
  pools = {};
  // A capture remembers the log's size when it is made and returns only what follows. Made after
  // the first start, it leaves out that start's own migration and tool lines, so the zero counts
  // below speak for the second start alone.
  LogCapture second;
  auto again = init_database(dir.file("data.db"));
  EXPECT_EQ(second.count("Migration to v"), 0u);
  EXPECT_EQ(second.count("Created builtin tool"), 0u);
  EXPECT_EQ(again.main->query_scalar<int>("SELECT COUNT(*) FROM model_parameter_presets"), 3);
}

// The message index of a started file is, object for object, the table that its one creation
// statement makes in an empty file, with the same shadow tables and settings and nothing
// beside it: a program that writes the table by that statement's columns shares the file.
TEST_F(Init, TheMessageIndexIsExactlyWhatItsCreationStatementMakes) {
  auto pools = init_database(dir.file("data.db"));
  auto by_statement = open_pool(dir.file("by-statement.db"));
  by_statement->execute(
      "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(content, message_id UNINDEXED, "
      "conversation_id UNINDEXED, tokenize='unicode61')");
  // Turns the schema entries and index settings into sorted strings, so that two databases can be
  // compared with one equality. quote() writes a NULL as the text NULL, which keeps entries
  // without SQL readable as strings, and it also tells the number 4 from the text '4'. The match
  // on tbl_name catches a trigger or index attached to these tables under some other name.
  const auto objects = [](Pool& db) {
    std::vector<std::string> out;
    for (const Row& r : db.query("SELECT type, name, tbl_name, quote(sql) FROM sqlite_master "
                                 "WHERE name LIKE 'messages_fts%' OR tbl_name LIKE 'messages_fts%' ORDER BY name"))
      out.push_back(r.get<std::string>(0) + " " + r.get<std::string>(1) + " on " + r.get<std::string>(2) + ": " +
                    r.get<std::string>(3));
    for (const Row& r : db.query("SELECT k, quote(v) FROM messages_fts_config ORDER BY k"))
      out.push_back("setting " + r.get<std::string>(0) + " = " + r.get<std::string>(1));
    return out;
  };
  const auto expected = objects(*by_statement);
  // Pins the reference list first: without it, a pattern that matched nothing would give two empty
  // lists, and they would compare equal.
  ASSERT_EQ(expected.size(), 7u) << "the table, its five shadow tables and the engine's format number";
  EXPECT_EQ(objects(*pools.main), expected);
}

// The main file here has no extension, so the local name is built from the stem and not by
// replacing ".db": "store" gives "store.local.db", as "data.db" gives "data.local.db".
TEST_F(Init, LocalFileNameFollowsTheMainStem) {
  auto pools = init_database(dir.file("store"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "store.local.db"));
}

TEST_F(Init, PathWithLocatorCharactersOpensThatFile) {
  // In an SQLite URI, %20 decodes to a space and # starts a fragment, so a path passed on as an
  // unescaped URI would name another file. The folder is made under its literal name, and both
  // databases must appear inside it.
  auto sub = dir.path() / "a%20b #1";
  std::filesystem::create_directory(sub);
  auto pools = init_database((sub / "data.db").string());
  EXPECT_TRUE(std::filesystem::is_regular_file(sub / "data.db"));
  EXPECT_TRUE(std::filesystem::is_regular_file(sub / "data.local.db"));
}

// Refused with a reason, and nothing already on disk is overwritten. (The program's fatal exit
// on these files is shown end to end by the first-start tests.)
TEST_F(Init, UnusableMainFileIsRefusedAndTouchesNothing) {
  struct Case {
    const char* name;
    // Puts the obstacle in place at the path that is about to be opened. The missing-folder case
    // does nothing, since there the obstacle is the absent parent.
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"folder", [](const auto& p) { std::filesystem::create_directory(p); }},
      {"text file", [](const auto& p) { std::ofstream(p) << std::string(5000, 'x'); }},
      {"missing folder", [](const auto&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    auto path = std::string(c.name) == "missing folder" ? d.path() / "nope" / "data.db" : d.path() / "data.db";
    c.make(path);
    // Stays empty for the folder and missing-folder cases, so the comparison after the refusal
    // runs only for the text file.
    std::string before;
    if (std::filesystem::is_regular_file(path)) {
      std::ifstream in(path);
      before.assign(std::istreambuf_iterator<char>(in), {});
    }
    try {
      init_database(path.string());
      // FAIL returns from the test function, so a start that wrongly succeeds also ends the loop
      // and the later cases do not run.
      FAIL() << "started";
    } catch (const std::exception& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    if (!before.empty()) {
      std::ifstream in(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
    }
    // The main file must be refused before the local one is created, and a missing parent folder
    // must not be made on the way.
    EXPECT_FALSE(std::filesystem::exists(d.path() / "data.local.db"));
    EXPECT_FALSE(std::filesystem::exists(d.path() / "nope"));
  }
}

TEST_F(Init, UnusableLocalFileIsFatal) {
  // A folder already holds the local file's name, so that database cannot be opened even though
  // the main one can.
  std::filesystem::create_directory(dir.path() / "data.local.db");
  EXPECT_ANY_THROW(init_database(dir.file("data.db")));
}

TEST_F(Init, FailedMigrationStopsBeforeTheLocalTables) {
  {
    // The inner scope closes this connection before init_database opens the same file.
    auto c = Connection::open(dir.file("data.db"));
    c->exec_script("CREATE VIEW conversations AS SELECT 1 AS id");  // step 1 cannot create the table
  }
  EXPECT_THROW(init_database(dir.file("data.db")), DbError);
  auto local = Connection::open(dir.file("data.local.db"));
  // No schema object at all shows that the local tables were not begun. Whether the local file
  // itself exists is left open, as the check opens it either way.
  EXPECT_EQ(local->query_scalar<int>("SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST_F(Init, FailedLegacyMoveIsOnlyAWarning) {
  {
    auto c = Connection::open(dir.file("data.db"));
    // A legacy table without the text columns the move reads.
    c->exec_script("CREATE TABLE prompt_history (id TEXT PRIMARY KEY, other TEXT)");
  }
  LogCapture logs;
  // Must not throw: unlike a failed migration, a failed move of the old history leaves a usable
  // start, and the seeded mark is still set.
  auto pools = init_database(dir.file("data.db"));
  EXPECT_EQ(logs.count("Failed to migrate legacy input history: "), 1u);
  EXPECT_TRUE(pools.local->query_opt("SELECT 1 FROM local_meta WHERE key = 'prompt_history_seeded'"));
}

// A key store that keeps what is written, for the master-key slots.
class MapBackend : public services::KeyStoreBackend {
 public:
  // Keyed by entry name alone; the first argument of the calls is ignored. It is public so that
  // tests can plant keys before loading and look for them afterwards.
  std::map<std::string, std::string> entries;
  std::expected<void, std::string> open(std::string_view, std::string_view) override { return {}; }
  std::expected<std::optional<std::string>, std::string> get(std::string_view, std::string_view name) override {
    auto it = entries.find(std::string(name));
    // A missing entry is a successful answer holding no value, which is different from the error
    // side of the expected.
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, std::string> set(std::string_view, std::string_view name, std::string_view value) override {
    entries[std::string(name)] = value;
    return {};
  }
  std::expected<bool, std::string> remove(std::string_view, std::string_view name) override {
    // erase returns 0 or 1 for a map, so the result says whether there was an entry to remove.
    return entries.erase(std::string(name)) > 0;
  }
};

// Sets up a database whose secrets are sealed under two different keys, an old and a new one. A
// test calls load_keys first, adds rows sealed with either key, runs
// repair_master_key_ciphertexts, and then checks the rows, the key state and the key store.
class KeyRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    log_folder();
    backend = std::make_shared<MapBackend>();
    old_key = services::generate_master_key();
    new_key = services::generate_master_key();
    pool = open_pool(dir.file("data.db"));
    // Only the migrations run here, not init_database, so the tables exist while the keys stay
    // under the control of load_keys.
    schema::run_migrations(*pool->acquire());
  }
  static std::string b64(const services::MasterKey& k);
  // The new key always takes the current slot, and the old one is added only on request. The
  // entries must be in the backend before keys.init, which takes its keys from there.
  void load_keys(bool with_previous) {
    backend->entries["master_encryption_key"] = b64(new_key);
    if (with_previous) backend->entries["master_encryption_key_previous"] = b64(old_key);
    keychain = std::make_unique<services::Keychain>(backend);
    keys.init(*keychain);
  }
  // Returns the bare ciphertext, as the api_key and auth_token columns hold it. Values inside a
  // tool's config also carry kSealedPrefix, which the test for them adds itself.
  std::string seal(const services::MasterKey& k, const std::string& text) { return *services::encrypt_with_key(k, text); }
  // The timestamps are placeholder letters, so an updated_at that is no longer 'u' shows that the
  // row was rewritten. A nullopt key is stored as NULL, and deleted fills deleted_at.
  void provider(const std::string& id, std::optional<std::string> key, bool deleted = false) {
    pool->execute("INSERT INTO providers (id, name, provider_type, api_key, created_at, updated_at, deleted_at) "
                  "VALUES (?, ?, 'x', ?, 'c', 'u', ?)",
                  id, id, key, deleted ? std::optional<std::string>("d") : std::nullopt);
  }
  void tool(const std::string& id, std::optional<std::string> token) {
    pool->execute("INSERT INTO tools (id, name, type, auth_token, created_at, updated_at) VALUES (?, ?, 'mcp', ?, 'c', 'u')",
                  id, id, token);
  }
  // Table and column names cannot be bound as SQL parameters, so they are joined into the text and
  // must be literals from the tests; the id is bound.
  std::string stored(const char* table, const char* col, const std::string& id) {
    return pool->query_scalar<std::string>(std::string("SELECT ") + col + " FROM " + table + " WHERE id = ?", id);
  }
  // Declared first and so destroyed last, after the pool has let go of the file inside it.
  TempDir dir;
  PoolPtr pool;
  // Shared with the Keychain, so a removal made through the keychain is visible in entries.
  std::shared_ptr<MapBackend> backend;
  std::unique_ptr<services::Keychain> keychain;
  services::MasterKeyState keys;
  services::MasterKey old_key{}, new_key{};
};

// Standard base64 with padding, the form in which the key slots are filled. For the single byte
// 0xFF the loop emits '/' (63) and keeps 2 bits; these are shifted up to 48, which is 'w', and
// padding completes "/w==".
std::string KeyRepair::b64(const services::MasterKey& k) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto b : k) {
    // Older bits run off the top of the unsigned accumulator without harm: at most 4 bits are
    // pending before a byte is added, so only the low 12 matter.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) out.push_back(kAlphabet[(acc >> (bits -= 6)) & 63]);
  }
  // Left-over bits are the high end of a last character, filled up with zeros on the right.
  if (bits) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

TEST_F(KeyRepair, SecretsUnderThePreviousKeyAreRewrittenAndTheKeyRetired) {
  load_keys(true);
  ASSERT_TRUE(keys.previous());
  provider("p-old", seal(old_key, "sk-old"));
  provider("p-new", seal(new_key, "sk-new"));
  provider("p-junk", std::string("bm66DPBiv2KxqjY3BII0NWGwqI=="));
  provider("p-null", std::nullopt);
  provider("p-empty", std::string());
  provider("p-deleted", seal(old_key, "sk-deleted"), true);
  tool("t-old", seal(old_key, "token"));
  const std::string new_before = stored("providers", "api_key", "p-new");
  const std::string deleted_before = stored("providers", "api_key", "p-deleted");

  LogCapture logs;
  // The two are p-old and t-old. p-new already opens with the current key, the NULL, empty and
  // deleted rows are passed over, and p-junk is skipped with a log line.
  EXPECT_EQ(repair_master_key_ciphertexts(*pool->acquire(), keys, *keychain), 2u);
  EXPECT_EQ(services::decrypt_with_key(new_key, stored("providers", "api_key", "p-old")), "sk-old");
  EXPECT_EQ(services::decrypt_with_key(new_key, stored("tools", "auth_token", "t-old")), "token");
  // Equal stamps across the two tables: one run gives its rewritten rows the same time.
  EXPECT_EQ(stored("providers", "updated_at", "p-old"), stored("tools", "updated_at", "t-old"));
  EXPECT_NE(stored("providers", "updated_at", "p-old"), "u");
  EXPECT_EQ(stored("providers", "api_key", "p-new"), new_before);  // already current: untouched
  EXPECT_EQ(stored("providers", "updated_at", "p-new"), "u");
  // A soft-deleted row is not repaired, and it does not keep the previous key from being retired.
  EXPECT_EQ(stored("providers", "api_key", "p-deleted"), deleted_before);
  EXPECT_EQ(stored("providers", "api_key", "p-junk"), "bm66DPBiv2KxqjY3BII0NWGwqI==");
  EXPECT_EQ(logs.count("🔐 [key-repair] Re-encrypted 2 row(s) under the adopted master key"), 1u);
  EXPECT_EQ(logs.count("provider p-junk ciphertext not openable locally; skipped"), 1u);
  // The previous key is retired from the slot and from the key store.
  EXPECT_FALSE(keys.previous());
  // The row that could not be opened does not hold the key back either; only a failure of the run
  // does, as the failing-update test shows.
  EXPECT_EQ(backend->entries.count("master_encryption_key_previous"), 0u);
  // A later start finds nothing to do.
  EXPECT_EQ(repair_master_key_ciphertexts(*pool->acquire(), keys, *keychain), 0u);
}

TEST_F(KeyRepair, NoPreviousKeyMeansNoWork) {
  load_keys(false);
  // This row opens only with a key that was not loaded. Without a previous key, the repair must
  // return 0 and log nothing, not even a skipped row.
  provider("p", seal(old_key, "x"));
  LogCapture logs;
  EXPECT_EQ(repair_master_key_ciphertexts(*pool->acquire(), keys, *keychain), 0u);
  EXPECT_EQ(logs.count("key-repair"), 0u);
}

TEST_F(KeyRepair, FailingUpdateKeepsThePreviousKeyAndResumesNextTime) {
  load_keys(true);
  provider("p1", seal(old_key, "one"));
  provider("p2", seal(old_key, "two"));
  tool("t1", seal(old_key, "three"));
  // Lets p1 through and aborts the update of p2, so the run breaks between two providers and
  // before the tools.
  pool->exec_script("CREATE TRIGGER stop_p2 BEFORE UPDATE ON providers WHEN OLD.id = 'p2' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(repair_master_key_ciphertexts(*pool->acquire(), keys, *keychain), DbError);
  // p1 stays rewritten after the exception, so the rows are not one transaction. t1 is still under
  // the old key, which is why that key has to survive in both the state and the store.
  EXPECT_EQ(services::decrypt_with_key(new_key, stored("providers", "api_key", "p1")), "one");
  EXPECT_FALSE(services::decrypt_with_key(new_key, stored("tools", "auth_token", "t1")).has_value());
  EXPECT_TRUE(keys.previous());
  EXPECT_EQ(backend->entries.count("master_encryption_key_previous"), 1u);

  pool->exec_script("DROP TRIGGER stop_p2");
  EXPECT_EQ(repair_master_key_ciphertexts(*pool->acquire(), keys, *keychain), 2u);  // p1 passed over
  EXPECT_EQ(services::decrypt_with_key(new_key, stored("tools", "auth_token", "t1")), "three");
  EXPECT_FALSE(keys.previous());
}

TEST_F(KeyRepair, McpEnvAndHeaderValuesUnderThePreviousKeyAreSealedAgain) {
  load_keys(true);
  const std::string prefix(services::kSealedPrefix);
  const std::string current = prefix + seal(new_key, "already-current");
  nlohmann::ordered_json cfg = {{"transport", "stdio"},
                                {"command", "srv"},
                                {"env", {{"OLD", prefix + seal(old_key, "env-secret")}, {"CUR", current}}},
                                {"headers", {{"X-Key", prefix + seal(old_key, "header-secret")}}}};
  pool->execute("INSERT INTO tools (id, name, type, config, created_at, updated_at) VALUES ('m', 'm', 'mcp', ?, 'c', 'u')",
                cfg.dump());
  // One row is counted although two of its values were sealed again: the result counts rows, not
  // secrets.
  EXPECT_EQ(repair_master_key_ciphertexts(*pool->acquire(), keys, *keychain), 1u);
  auto after = nlohmann::ordered_json::parse(stored("tools", "config", "m"));
  // Checks the prefix, then decrypts what follows it. A value that does not open becomes a marker
  // text, so it shows up as a failed comparison.
  auto open = [&](const nlohmann::ordered_json& v) {
    std::string s = v.get<std::string>();
    EXPECT_TRUE(s.starts_with(prefix)) << s;
    return services::decrypt_with_key(new_key, s.substr(prefix.size())).value_or("<not openable>");
  };
  EXPECT_EQ(open(after["env"]["OLD"]), "env-secret");
  EXPECT_EQ(open(after["headers"]["X-Key"]), "header-secret");
  EXPECT_EQ(after["env"]["CUR"], current);  // already current: untouched
  EXPECT_EQ(after["command"], "srv");
  EXPECT_NE(stored("tools", "updated_at", "m"), "u");
}

TEST_F(Init, ScratchConversationsAreSweptWithTheirChildren) {
  auto pools = init_database(dir.file("data.db"));
  auto& main = *pools.main;
  // 'keep' has a trailing space in its title and must survive, which proves the match exact.
  // 'gone' is already deleted, so it must be neither counted nor given a new deletion time.
  main.exec_script(R"(
    INSERT INTO conversations (id, title, created_at, updated_at, deleted_at) VALUES
      ('s1', '__translation__', 'x', 'x', NULL), ('s2', '__translation__', 'x', 'x', NULL),
      ('gone', '__translation__', 'x', 'x', 'old'), ('keep', '__translation__ ', 'x', 'x', NULL);
    INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES
      ('m1', 's1', 'user', 'bonjour', 'x'), ('m2', 'keep', 'user', 'hi', 'x');
    INSERT INTO messages_fts (content, message_id, conversation_id) VALUES ('bonjour', 'm1', 's1'), ('hi', 'm2', 'keep');
    INSERT INTO thinking_steps (id, message_id, content, created_at) VALUES ('t', 'm1', 'think', 'x');
    INSERT INTO conversation_settings (conversation_id) VALUES ('s1');
  )");
  EXPECT_EQ(sweep_translation_scratch(*main.acquire()), 2u);
  EXPECT_EQ(main.query_scalar<int>("SELECT COUNT(*) FROM conversations WHERE deleted_at IS NULL"), 1);
  // The sweep blanks the title and the message text as well as marking the rows, so the words do
  // not remain in the deleted records.
  EXPECT_EQ(main.query_scalar<std::string>("SELECT title FROM conversations WHERE id = 's1'"), "");
  EXPECT_EQ(main.query_scalar<std::string>("SELECT deleted_at FROM conversations WHERE id = 'gone'"), "old");
  EXPECT_EQ(main.query_scalar<std::string>("SELECT content FROM messages WHERE id = 'm1'"), "");
  // A thinking step names only its message, so it has to be reached through the conversation's
  // messages.
  EXPECT_FALSE(main.query_one("SELECT deleted_at FROM thinking_steps WHERE id = 't'").is_null(0));
  EXPECT_FALSE(main.query_one("SELECT deleted_at FROM conversation_settings WHERE conversation_id = 's1'").is_null(0));
  // Index entries are really removed, not marked; the one left belongs to m2.
  EXPECT_EQ(main.query_scalar<int>("SELECT COUNT(*) FROM messages_fts"), 1);
  EXPECT_EQ(sweep_translation_scratch(*main.acquire()), 0u);
}

TEST_F(Init, AConversationDeleteThatFailsLeavesEverythingAsItWas) {
  auto pools = init_database(dir.file("data.db"));
  // One connection is held throughout, because in_transaction tells only about the connection it
  // is asked on.
  auto main = pools.main->acquire();
  main->exec_script(R"(
    INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('s1', '__translation__', 'x', 'x');
    INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES ('m1', 's1', 'user', 'bonjour', 'x');
    INSERT INTO messages_fts (content, message_id, conversation_id) VALUES ('bonjour', 'm1', 's1');
    INSERT INTO thinking_steps (id, message_id, content, created_at) VALUES ('t', 'm1', 'think', 'x');
    CREATE TRIGGER keep_conversations BEFORE UPDATE ON conversations BEGIN SELECT RAISE(ABORT, 'refused'); END;
  )");
  // The conversation row is the last one written: everything before it is undone.
  EXPECT_THROW(soft_delete_conversation(*main, "s1"), DbError);
  // The rollback is finished by the time the exception reaches the caller, so the connection can
  // be used again at once.
  EXPECT_FALSE(main->in_transaction());
  EXPECT_EQ(main->query_scalar<int>("SELECT COUNT(*) FROM messages_fts"), 1);
  EXPECT_EQ(main->query_scalar<std::string>("SELECT content FROM messages WHERE id = 'm1'"), "bonjour");
  EXPECT_TRUE(main->query_one("SELECT deleted_at FROM thinking_steps WHERE id = 't'").is_null(0));
  EXPECT_TRUE(main->query_one("SELECT deleted_at FROM messages WHERE id = 'm1'").is_null(0));
}

}  // namespace
}  // namespace qm::db
