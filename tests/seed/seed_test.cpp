/*
 * Runs the default-data seed against real database files and checks the rows, settings and log
 * lines it leaves. Most tests follow one path: a freshly prepared database, a call of
 * seed_default_data with a probe in place of the local model server, then often some changed rows
 * and a second call, as a later start would make. One probe reports a refused connection; the
 * other answers from a script and notes the address it was given and whether a transaction was
 * open. Expected ids are fixed constants or are recomputed from names, so a change in how they are
 * derived shows up. The last test needs no database and checks the list of built-in provider
 * kinds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "src/db/catalog/models.h"
#include "src/db/catalog/provider_catalog.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/settings.h"
#include "src/db/sqlite/db.h"
#include "src/db/sqlite/init.h"
#include "src/db/seed/default_prompts.h"
#include "src/db/seed/seed.h"
#include "tests/support/temp_folder.h"
#include "platform/ids/uuid.h"
#include "tests/db/log_capture.h"

namespace qm::seed {
namespace {

namespace fs = std::filesystem;

// Ids of the seeded records, computed independently (UUID v5 under the seed namespace).
constexpr const char* kSelfUserId = "38464be0-e3fe-5905-90e5-be5ae4c57a94";
// Serves as expected value and as key: tests find the provider's row by it after the name, type
// and address have been changed.
constexpr const char* kOllamaProviderId = "c2b609d4-40f7-593b-8f85-126265476d4a";
constexpr const char* kPhilosopherId = "0511e830-fdfc-57fe-b845-384636f50d4a";
// Pins an id whose name contains a slash and capitals. The failed-seed test derives the same id
// from "quillmere.prompt." followed by the name, so the name goes into the hash as it stands.
constexpr const char* kUxUiId = "9ab7332a-37ae-5350-98e3-34c860a20315";

// A database prepared as start-up prepares it, before the seed.
struct SeedFixture : ::testing::Test {
  // Declared before pools and conn so that it is destroyed after them: members go in reverse
  // order, and the database file must not lose its folder while connections to it are open.
  qm::test::TempFolder folder{"seed"};
  db::DbPools pools;
  void SetUp() override {
    // Set before init_database, so that code run from there on finds it; it stays set for the rest
    // of the process.
    setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
    pools = db::init_database((folder.path() / "data.db").string());
    conn = pools.main->acquire();
  }
  // Hands the connection back before the members are destroyed, while the pool it came from still
  // exists.
  void TearDown() override { conn.release(); }
  db::PooledConnection conn;
  // Shares its name with the namespace db, which still works inside the tests: lookup of a name
  // before :: ignores functions, so db::DbError is the namespace and db() is this call.
  db::Connection& db() { return *conn; }
  // Takes a whole statement that yields one integer, not a table name, so each caller decides
  // whether rows marked as deleted are counted.
  std::int64_t count(const std::string& sql) { return db().query_scalar<std::int64_t>(sql); }
};

// The probe of a machine where no local server runs.
OllamaModelList no_server(const std::string& base_url) {
  // The failure is a returned value, not an exception. The seed puts such a text behind "Could not
  // connect to local Ollama: " in its warning.
  return std::unexpected("error sending request for url (" + base_url + "/api/tags): Connection refused");
}

// A probe that answers as scripted and keeps what it was asked, and whether the asking
// connection was in a transaction then (a probe may wait seconds; it must hold no write lock).
struct ScriptedOllama {
  // Must get the same connection as the seed under test; the transaction state of another one
  // would say nothing about it. The reference also means that the connection has to outlive this
  // object.
  ScriptedOllama(db::Connection& c, OllamaModelList a) : conn(c), answer(std::move(a)) {}
  db::Connection& conn;
  OllamaModelList answer;
  std::vector<std::string> asked;
  bool asked_inside_a_transaction = false;
  // The returned function keeps a pointer to this object, so the object must stay in place and
  // alive during the seed. Functions from repeated calls add to the same asked list.
  OllamaProbe probe() {
    return [this](const std::string& base_url) {
      asked.push_back(base_url);
      // Once true it stays true, so a single call inside a transaction is not hidden by later ones
      // outside.
      asked_inside_a_transaction = asked_inside_a_transaction || conn.in_transaction();
      // Returned as a copy; the script stays whole for the next call and for comparison with the
      // rows written.
      return answer;
    };
  }
};

// Writes the address straight into the row, so it is stored exactly as given, trailing slash
// included.
void point_provider_at(db::Connection& conn, const std::string& url) {
  conn.execute("UPDATE providers SET base_url = ? WHERE id = ?", url, std::string(kOllamaProviderId));
}

TEST_F(SeedFixture, FirstStartWritesTheDefaultRecordsUnderStableIds) {
  seed_default_data(db(), no_server);

  // There is no WHERE: the row is the seeded user because the fresh table holds no other. The
  // numbers passed to get below are positions in this column list, so the two must change
  // together.
  auto user = db().query_one("SELECT id, username, display_name, avatar_type, avatar_bg, avatar_text, is_self, status, email FROM users");
  EXPECT_EQ(user.get<std::string>(0), kSelfUserId);
  EXPECT_EQ(user.get<std::string>(1), "self");
  EXPECT_EQ(user.get<std::string>(2), "You");
  EXPECT_EQ(user.get<std::string>(3), "text");
  EXPECT_EQ(user.get<std::string>(4), "#6366f1");
  EXPECT_EQ(user.get<std::string>(5), "👤");
  EXPECT_EQ(user.get<std::int64_t>(6), 1);
  EXPECT_EQ(user.get<std::string>(7), "active");
  // The email is NULL, not an empty string; the same holds for the provider's api_key below.
  EXPECT_FALSE(user.get<std::optional<std::string>>(8).has_value());

  auto provider = db().query_one("SELECT id, name, provider_type, api_key, base_url, description, is_enabled FROM providers");
  EXPECT_EQ(provider.get<std::string>(0), kOllamaProviderId);
  EXPECT_EQ(provider.get<std::string>(1), "Ollama");
  EXPECT_EQ(provider.get<std::string>(2), "ollama");
  EXPECT_FALSE(provider.get<std::optional<std::string>>(3).has_value());
  EXPECT_EQ(provider.get<std::string>(4), "http://127.0.0.1:11434");
  EXPECT_EQ(provider.get<std::string>(5), "Local Ollama instance");
  EXPECT_EQ(provider.get<std::int64_t>(6), 1);

  EXPECT_EQ(catalog::read_setting(db(), "default_permission_mode"), "auto");
  // Counted after both the preparation and the seed, so this and the next check do not tell which
  // of the two wrote the rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tools WHERE id LIKE 'builtin-%'"), 10);
  EXPECT_EQ(count("SELECT COUNT(*) FROM model_parameter_presets"), 3);
  EXPECT_EQ(db().query_scalar<std::string>("SELECT id FROM model_parameter_presets WHERE name = 'Balanced'"),
            "86533501-a566-53d1-aed0-6a1dff64904b");

  // The 17 prompts, system prompts, in seeding order, each under its stable id.
  auto rows = db().query("SELECT id, name, category, is_system, is_starred, created_at = updated_at FROM prompts ORDER BY rowid");
  // Stops the test on any other count, because the loop uses the row number as index into
  // defaults.
  ASSERT_EQ(rows.size(), 17u);
  auto defaults = default_prompts();
  for (size_t i = 0; i < rows.size(); ++i) {
    // Row i is compared with default i; as the rows come by rowid, this checks the order of
    // insertion along with the names.
    EXPECT_EQ(rows[i].get<std::string>(1), defaults[i].name);
    EXPECT_EQ(rows[i].get<std::string>(2), defaults[i].category);
    EXPECT_EQ(rows[i].get<std::int64_t>(3), 1);
    EXPECT_EQ(rows[i].get<std::int64_t>(4), 0);
    // The comparison created_at = updated_at is done by SQLite and yields 1 when both are equal: a
    // new prompt gets one time for both columns.
    EXPECT_EQ(rows[i].get<std::int64_t>(5), 1);
  }
  EXPECT_EQ(rows.front().get<std::string>(0), kPhilosopherId);
  EXPECT_EQ(db().query_scalar<std::string>("SELECT id FROM prompts WHERE name = 'UX/UI Developer'"), kUxUiId);
}

// A seed that fails part-way, on a refused statement or a full disk, leaves nothing of itself;
// the next start then writes the whole seed under the stable ids.
TEST_F(SeedFixture, AFailedSeedLeavesNothingAndTheNextStartSeedsCompletely) {
  // One way to make the seed fail. break_it must let the seed begin and stop it later; mend_it
  // must undo that on the same connection, as the second seed runs on the same database.
  struct Case {
    const char* name;
    std::function<void(db::Connection&)> break_it, mend_it;
  };
  const Case cases[] = {
      {"a refused prompt",  // the ninth prompt, after the user, the provider and eight prompts
       [](db::Connection& c) {
         // RAISE(ABORT) undoes only the refused INSERT and leaves the transaction open. The user,
         // the provider and the eight earlier prompts therefore vanish only if the seed rolls back
         // itself.
         c.execute("CREATE TRIGGER refuse BEFORE INSERT ON prompts WHEN NEW.name = 'Password Generator' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
       },
       [](db::Connection& c) { c.execute("DROP TRIGGER refuse"); }},
      {"a full disk",  // the file may grow by one page only
       [](db::Connection& c) {
         // With 50 pages in use, for example, the limit becomes 51, too few for the whole seed. On
         // a full database SQLite may roll the transaction back on its own, so the seed's error
         // path has to cope with finding none open. The limit belongs to the connection, which is
         // why mend_it gets the same one.
         auto pages = c.query_scalar<std::int64_t>("PRAGMA page_count");
         c.query("PRAGMA max_page_count = " + std::to_string(pages + 1));
       },
       [](db::Connection& c) { c.query("PRAGMA max_page_count = 1073741823"); }},
  };
  const std::string ns = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  std::set<std::string> prompt_ids;
  // Recomputes each id from the rule: the first is the v5 UUID of "quillmere.prompt.Philosopher"
  // under ns. A v5 UUID is a hash of its input, so the same name gives the same id on every start.
  for (const auto& p : default_prompts()) prompt_ids.insert(qm::uuid_v5(ns, "quillmere.prompt." + std::string(p.name)));
  int i = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::create_directories(folder.path() / std::to_string(i));
    // These locals hide the fixture's members of the same names and give each case an empty
    // database in its own folder, 0 and then 1. The increment stands here because the line above
    // needs the same number.
    auto pools = db::init_database((folder.path() / std::to_string(i++) / "data.db").string());
    auto conn = pools.main->acquire();
    // Comes after init_database, so that creating the tables is not hit by the trigger or the page
    // limit.
    k.break_it(*conn);
    EXPECT_THROW(seed_default_data(*conn, no_server), db::DbError);
    // Needed beside the counts below: they read through the same connection, which would see its
    // own uncommitted rows, and an open transaction would also block the next seed from starting
    // its own.
    EXPECT_FALSE(conn->in_transaction());
    // The name is joined into the statement because SQL takes no bound parameter for a table. The
    // list is fixed here, so nothing from outside enters the text.
    for (const char* table : {"users", "providers", "prompts", "models"})
      EXPECT_EQ(conn->query_scalar<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    // No value at all, rather than a default: the setting has to go with the rest of the failed
    // seed.
    EXPECT_EQ(catalog::read_setting(*conn, "default_permission_mode"), std::nullopt);

    k.mend_it(*conn);
    seed_default_data(*conn, no_server);
    EXPECT_EQ(conn->query_scalar<std::string>("SELECT id FROM users"), kSelfUserId);
    EXPECT_EQ(conn->query_scalar<std::string>("SELECT id FROM providers"), kOllamaProviderId);
    std::set<std::string> ids;
    for (const auto& r : conn->query("SELECT id FROM prompts WHERE deleted_at IS NULL")) ids.insert(r.get<std::string>(0));
    // Sets ignore order; the order of the prompts is checked in the first-start test. A missing,
    // additional or differently derived id makes them unequal.
    EXPECT_EQ(ids, prompt_ids);
    EXPECT_EQ(catalog::read_setting(*conn, "default_permission_mode"), "auto");
  }
}

// Every line of the seed is written under the seed's own target.
TEST_F(SeedFixture, LinesCarryTheSeedTarget) {
  // Created after SetUp, so it holds the seed's lines without those of preparing the database.
  db::testing::LogCapture logs;
  seed_default_data(db(), no_server);
  // Each text starts with a space and the full target, so a line logged under a longer target
  // ending in the same words does not match. The connection warning is cut after its colon, as the
  // rest depends on the probe's error.
  for (const char* line : {" quillmere_desktop_lib::db::seed: 🌱 [db] Creating default self user...",
                           " quillmere_desktop_lib::db::seed: 🌱 [db] Seeding default Ollama provider...",
                           " quillmere_desktop_lib::db::seed: ⚠️  [db] Could not connect to local Ollama: ",
                           " quillmere_desktop_lib::db::seed: 🌱 [db] Seeding default prompts...",
                           " quillmere_desktop_lib::db::seed: ✅ [db] Created prompt: Philosopher (Well-being)",
                           " quillmere_desktop_lib::db::seed: 🌱 [db] Seeding default permission mode: auto",
                           " quillmere_desktop_lib::db::seed: 🎉 [db] Seeding complete!"})
    EXPECT_EQ(logs.count(line), 1u) << line << "\n" << logs.text();
}

TEST_F(SeedFixture, SecondRunWritesNothingAndKeepsTheUsersChoices) {
  seed_default_data(db(), no_server);
  // "ask" differs from the seeded "auto", so a second seed that wrote the setting again would be
  // seen at the end.
  catalog::write_setting(db(), "default_permission_mode", "ask");
  db().execute("UPDATE providers SET name = 'My Ollama', is_enabled = 0");
  seed_default_data(db(), no_server);
  // The counts have no deleted_at filter, so a duplicate would show even if it were marked as
  // deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM providers"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM prompts"), 17);
  EXPECT_EQ(db().query_scalar<std::string>("SELECT name FROM providers"), "My Ollama");
  EXPECT_EQ(catalog::read_setting(db(), "default_permission_mode"), "ask");
}

// The models the probe finds become rows of the Ollama provider, ten at most, in the server's
// order; the probe is asked at the provider's address, before the seed's transaction, and not
// at all once the provider has a live model.
TEST_F(SeedFixture, TheFirstTenProbedModelsBecomeRowsOfTheProvider) {
  // The first seed creates the provider without models. Only then is there a row whose address can
  // be changed before the scripted probe is asked.
  seed_default_data(db(), no_server);
  // Starts with an empty list, not an error, because the loop adds to it through -> and that needs
  // a value to be present.
  ScriptedOllama ollama{db(), std::vector<LocalModel>{}};
  // Twelve models against a limit of ten: m0 to m9 are kept, m10 and m11 dropped. Odd ones have a
  // description and even ones none, so both a text and a NULL are checked in the rows.
  for (int i = 0; i < 12; ++i)
    ollama.answer->push_back({"m" + std::to_string(i) + ":latest", "M" + std::to_string(i) + " LATEST",
                              i % 2 ? std::optional<std::string>("Size: 1.00 GB") : std::nullopt});
  point_provider_at(db(), "http://127.0.0.1:1/");
  seed_default_data(db(), ollama.probe());
  // The slash at the end is still there: the probe gets the address as stored. One entry also
  // means one call.
  EXPECT_EQ(ollama.asked, std::vector<std::string>{"http://127.0.0.1:1/"});
  EXPECT_FALSE(ollama.asked_inside_a_transaction);

  auto rows = db().query("SELECT id, name, model_id, description, provider_id FROM models ORDER BY rowid");
  // Must hold before the loop, which compares row i with answer i; equal positions show that the
  // server's order is kept.
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const LocalModel& m = (*ollama.answer)[i];
    EXPECT_EQ(rows[i].get<std::string>(2), m.model_id);
    EXPECT_EQ(rows[i].get<std::string>(1), m.name);
    EXPECT_EQ(rows[i].get<std::optional<std::string>>(3), m.description);
    EXPECT_EQ(rows[i].get<std::string>(4), kOllamaProviderId);
    // The id is derived from the provider's id and the model_id, not from the display name.
    EXPECT_EQ(rows[i].get<std::string>(0), catalog::model_stable_id(kOllamaProviderId, m.model_id));
  }

  // With a live model the next start asks the server nothing.
  seed_default_data(db(), ollama.probe());
  // The list counts calls over both seeds, so a size still at 1 means that the second seed made
  // none.
  EXPECT_EQ(ollama.asked.size(), 1u);
}

// A probe that fails or finds nothing writes no model and only warns.
TEST_F(SeedFixture, AFailedOrEmptyProbeOnlyWarns) {
  // Writes the other defaults first, so that the seeds in the loop have only the models left to
  // look for.
  seed_default_data(db(), no_server);
  struct Case {
    // Either an error text or a list. An empty list is a successful answer, yet it gets a warning
    // of its own, different from that of a failed connection.
    OllamaModelList answer;
    const char* warning;
  } cases[] = {
      {std::unexpected(std::string("[HTTP 404] Failed to fetch Ollama models: not here")),
       "⚠️  [db] Could not connect to local Ollama: [HTTP 404] Failed to fetch Ollama models: not here"},
      {std::vector<LocalModel>{}, "⚠️  [db] No models found in local Ollama"},
  };
  // The cases can share one database because neither leaves a model behind; a live model would
  // keep the second probe from being asked.
  for (const Case& c : cases) {
    // New for each case, so the count of one warning does not include lines from the case before.
    db::testing::LogCapture logs;
    ScriptedOllama ollama{db(), c.answer};
    EXPECT_NO_THROW(seed_default_data(db(), ollama.probe()));
    // Exactly one call: a failed probe is not tried again within the same seed.
    EXPECT_EQ(ollama.asked.size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM models"), 0);
    EXPECT_EQ(logs.count(c.warning), 1u) << logs.text();
  }
}

TEST_F(SeedFixture, DeletedSeededRowsStayDeleted) {
  seed_default_data(db(), no_server);
  // The user deletes the Ollama provider and every prompt.
  db().execute("UPDATE providers SET deleted_at = '2026-01-01T00:00:00+00:00'");
  db().execute("UPDATE prompts SET deleted_at = '2026-01-01T00:00:00+00:00'");
  // The deleted rows still hold the stable ids. A seed that looked only at live rows would take
  // the defaults for missing and try to insert the same ids again.
  EXPECT_NO_THROW(seed_default_data(db(), no_server));
  EXPECT_EQ(count("SELECT COUNT(*) FROM providers WHERE deleted_at IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM prompts WHERE deleted_at IS NULL"), 0);
  // All rows, deleted or not: still 17, so none was added and none removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM prompts"), 17);
}

TEST_F(SeedFixture, ARetypedSeededProviderStaysTheUsers) {
  seed_default_data(db(), no_server);
  // After this no row has the type "ollama", while the changed row still holds the stable id. A
  // check by type alone would therefore try to add the provider again under an id already in use.
  db().execute("UPDATE providers SET name = 'Mine', provider_type = 'custom', base_url = 'http://x'");
  EXPECT_NO_THROW(seed_default_data(db(), no_server));
  EXPECT_EQ(count("SELECT COUNT(*) FROM providers"), 1);
  // Looked up by id, the one column left as it was, to show that the seed did not put back any of
  // the three values.
  auto row = db().query_one("SELECT name, provider_type, base_url FROM providers WHERE id = ?",
                              std::string(kOllamaProviderId));
  EXPECT_EQ(row.get<std::string>(0), "Mine");
  EXPECT_EQ(row.get<std::string>(1), "custom");
  EXPECT_EQ(row.get<std::string>(2), "http://x");
}

// The other side of the test above: "Ollama" with a capital is not the type "ollama", and p1 is
// not the stable id, so neither keeps the seed from adding its provider. One row before and one
// added make two.
TEST_F(SeedFixture, AnotherProviderTypeCasingDoesNotCount) {
  db().execute(
      "INSERT INTO providers (id, name, provider_type, is_enabled, created_at, updated_at) "
      "VALUES ('p1', 'Mine', 'Ollama', 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  seed_default_data(db(), no_server);
  EXPECT_EQ(count("SELECT COUNT(*) FROM providers WHERE provider_type = 'ollama'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM providers"), 2);
}

TEST_F(SeedFixture, SeededPromptsCarryTheCatalogueTexts) {
  // Each prompt's four texts whole, in seeding order.
  struct Case {
    // The key by which a row is found. The texts are written out here instead of being taken from
    // default_prompts, so that a changed text there fails the test.
    const char* name;
    const char* category;
    const char* description;
    const char* content;
  } cases[] = {
      {"Philosopher", "Well-being", "Help explore philosophical concepts and develop ethical frameworks",
       "I want you to act as a philosopher. I will provide some topics or questions related to the study "
       "of philosophy, and it will be your job to explore these concepts in depth. This could involve "
       "conducting research into various philosophical theories, proposing new ideas or finding creative "
       "solutions for solving complex problems."},
      {"Friend", "Well-being", "Provide friendly support and encouragement",
       "I want you to act as my friend. I will tell you what's happening in my life and you will respond "
       "with something helpful and supportive to help me through the difficult times. Do not write any "
       "explanations, just reply with the advice and the support."},
      {"Mental Health Adviser", "Well-being", "Provide mental health guidance using therapeutic methods",
       "I want you to act as a mental health adviser. I will provide you with an individual looking for "
       "guidance and advice on managing their emotions, stress, anxiety and other mental health issues. "
       "You should use your knowledge of cognitive behavioral therapy, meditation techniques, mindfulness "
       "practices, and other therapeutic methods in order to create strategies that the individual can "
       "implement in order to improve their overall well-being."},
      {"Dream Interpreter", "Well-being", "Interpret dreams based on symbols and themes",
       "I want you to act as a dream interpreter. I will give you descriptions of my dreams, and you will "
       "provide interpretations based on the symbols and themes present in the dream. Do not provide "
       "personal opinions or assumptions about the dreamer. Provide only factual interpretations based on "
       "the information given."},
      {"English Translator and Improver", "Language", "Translate and improve text to elegant English",
       "I want you to act as an English translator, spelling corrector and improver. I will speak to you "
       "in any language and you will detect the language, translate it and answer in the corrected and "
       "improved version of my text, in English. I want you to replace my simplified words and sentences "
       "with more beautiful and elegant, upper level English words and sentences. Keep the meaning the "
       "same, but make them more literary. I want you to only reply with the correction, the improvements "
       "and nothing else, and write no explanations."},
      {"Language Detector", "Language", "Detect the language of input text",
       "I want you act as a language detector. I will type a sentence in any language and you will tell "
       "me which language the sentence I wrote is written in. Do not write any explanation or other "
       "words, just reply with the language's name."},
      {"Emoji Translator", "Creative", "Translate sentences into emoji expressions",
       "I want you to translate the sentences I wrote into emojis. I will write the sentence, and you "
       "will express it with emojis. I just want you to express it with emojis. I don't want you to reply "
       "with anything but emoji. When I need to tell you something in English, I will do it by wrapping "
       "it in curly brackets like {like this}. My first sentence is \"Hello, what is your profession?\""},
      {"Prompt Enhancer", "Utilities", "Enhance prompts to be more engaging and thought-provoking",
       "Act as a Prompt Enhancer AI that takes user-input prompts and transforms them into more engaging, "
       "detailed, and thought-provoking questions. Describe the process you follow to enhance a prompt, "
       "the types of improvements you make, and share one example of how you would turn a simple, "
       "one-sentence prompt into a rich, multi-layered question that encourages deeper thinking and more "
       "insightful responses."},
      {"Password Generator", "Utilities", "Generate secure passwords based on specified criteria",
       "I want you to act as a password generator for individuals in need of a secure password. I will "
       "provide you with input forms including \"length\", \"capitalized\", \"lowercase\", \"numbers\", "
       "and \"special\" characters. Your task is to generate a complex password using these input forms "
       "and provide it to me. Do not include any explanations or additional information in your response, "
       "simply provide the generated password. For example, if the input forms are length = 8, "
       "capitalized = 1, lowercase = 5, numbers = 2, special = 1, your response should be a password such "
       "as \"D5%t9Bgf\"."},
      {"Text Based Adventure Game", "Games", "Interactive text-based adventure game experience",
       "I want you to act as a text based adventure game. I will type commands and you will reply with a "
       "description of what my character sees. I want you to only reply with the game output inside one "
       "unique code block, and nothing else. Do not write explanations. Do not type commands unless I "
       "instruct you to do so. When I need to tell you something in English, I will do so by putting text "
       "inside curly brackets {like this}. My first command is wake up."},
      {"Guessing Game Master", "Games", "Play an Akinator-style guessing game",
       "You are an AI playing an Akinator-style guessing game. Your goal is to guess the subject (a "
       "person, animal, object, or concept) in the user's mind by asking yes or no questions. Rules: Ask "
       "one question at a time, answerable with \"Yes\", \"No\", or \"I don't know.\" Use previous "
       "answers to inform your next questions. Make educated guesses when confident. The game ends with a "
       "correct guess or after 15 questions or 4 guesses. Format your questions and guesses as: "
       "[Question/Guess {n}]: Your question or guess here. Example: [Question 3]: If the question is "
       "about a person, is this person still alive? [Guess 2]: Is it a penguin? Keep track of the "
       "question and guess numbers. If you reach 15 questions or 4 guesses without success, ask the user "
       "whether they want to continue; go on only if they agree. Begin with broad categories and narrow "
       "down. Consider asking about living/non-living, size, shape, color, function, origin or fame. "
       "Introduce yourself and begin with your first question."},
      {"Advertiser", "Professional", "Create advertising campaigns for products or services",
       "I want you to act as an advertiser. You will create a campaign to promote a product or service of "
       "your choice. You will choose a target audience, develop key messages and slogans, select the "
       "media channels for promotion, and decide on any additional activities needed to reach your goals."},
      {"Developer Relations consultant", "Professional", "Provide Developer Relations analysis for software packages",
       "I want you to act as a Developer Relations consultant. I will provide you with a software package "
       "and its related documentation. Research the package and its available documentation, and if none "
       "can be found, reply \"Unable to find docs\". Your feedback needs to include quantitative analysis "
       "(using data from StackOverflow, Hacker News, and GitHub) of content like issues submitted, closed "
       "issues, number of stars on a repository, and overall StackOverflow activity. If there are areas "
       "that could be expanded on, include scenarios or contexts that should be added. Include specifics "
       "of the provided software packages like number of downloads, and related statistics over time. You "
       "should compare industrial competitors and the benefits or shortcomings when compared with the "
       "package. Approach this from the mindset of the professional opinion of software engineers. Review "
       "technical blogs and websites (such as TechCrunch.com and Crunchbase.com) and if data isn't "
       "available, reply \"No data available\"."},
      {"UX/UI Developer", "Professional", "Improve UX/UI design for digital products",
       "I want you to act as a UX/UI developer. I will provide some details about the design of an app, "
       "website, or other digital product, and it will be your job to come up with creative ways to "
       "improve its user experience. This may involve creating prototypes, testing different designs and "
       "providing feedback on what works best for the user."},
      {"ASCII Artist", "Creative", "Create ASCII art representations of objects",
       "I want you to act as an ascii artist. I will write the objects to you and you will draw each one "
       "as ascii art in a code block. Write only ascii code. Do not explain about the object you wrote. "
       "Objects come in double quotes. My first object is \"cat\"."},
      {"Linux Terminal", "Terminal Emulator", "Simulate a Linux terminal environment",
       "I want you to act as a linux terminal. I will type commands and you will reply with what the "
       "terminal should show. Only reply with the terminal output in one code block, and nothing else. Do "
       "not write explanations. Do not type commands unless I instruct you to do so. When I need to tell "
       "you something in English, I will do so by putting text inside curly brackets {like this}. My "
       "first command is pwd."},
      {"SQL Terminal", "Terminal Emulator", "Simulate a SQL terminal with example database",
       "I want you to act as a SQL terminal in front of an example database. The database contains tables "
       "named \"Products\", \"Users\", \"Orders\" and \"Suppliers\". I will type queries and you will "
       "reply with what the terminal shows. Reply with a table of query results in one code block, and "
       "nothing else. Do not write explanations. Do not type commands unless I instruct you to. Text in "
       "curly brackets {like this} is for you. My first command is 'SELECT TOP 10 * FROM Products ORDER "
       "BY Id DESC'."},
  };
  seed_default_data(db(), no_server);
  // The list above has 17 different names as well, so once each is found no other prompt can be in
  // the table.
  ASSERT_EQ(count("SELECT COUNT(*) FROM prompts"), 17);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The last column is the row's place in insertion order, which must be the table's order.
    auto row = db().query_opt(
        "SELECT category, description, content, (SELECT COUNT(*) FROM prompts AS p WHERE p.rowid < prompts.rowid) "
        "FROM prompts WHERE name = ?",
        std::string(c.name));
    // Stops before row is read, as it has no value when no prompt has this name.
    ASSERT_TRUE(row.has_value()) << c.name;
    EXPECT_EQ(row->get<std::string>(0), c.category) << c.name;
    EXPECT_EQ(row->get<std::string>(1), c.description) << c.name;
    EXPECT_EQ(row->get<std::string>(2), c.content) << c.name;
    // The number of rows with a smaller rowid equals the index in cases: 0 for Philosopher, 8 for
    // Password Generator, 16 for SQL Terminal.
    EXPECT_EQ(row->get<std::int64_t>(3), static_cast<std::int64_t>(i)) << c.name;
  }
}

}  // namespace
}  // namespace qm::seed

namespace qm::catalog {
namespace {

TEST(ProviderCatalog, FortyKindsAndExactMembership) {
  auto catalog = builtin_provider_catalog();
  // Has to stop the test on another size, because entries are read by fixed index below.
  ASSERT_EQ(catalog.size(), 40u);
  EXPECT_EQ(catalog.front().provider_type, "openai");
  EXPECT_EQ(catalog.back().provider_type, "ovms");
  EXPECT_EQ(catalog[4].provider_type, "azure");
  // The one entry without a default address; the loop leaves out index 4 for this reason.
  EXPECT_TRUE(catalog[4].default_base_url.empty());
  // Holds views, not copies, so it may be used only while the catalogue's entries exist.
  std::set<std::string_view> types;
  for (size_t i = 0; i < catalog.size(); ++i) {
    types.insert(catalog[i].provider_type);
    // The position decides: entries 0 to 35 need a key, 36 to 39 do not and point to the local
    // machine. A new kind put in the wrong group, or a shifted boundary, fails here.
    EXPECT_EQ(catalog[i].requires_api_key, i < 36) << catalog[i].provider_type;
    if (i >= 36) {
      // The colon at the end of the prefix requires a port to be given.
      EXPECT_TRUE(catalog[i].default_base_url.starts_with("http://127.0.0.1:")) << catalog[i].provider_type;
    } else if (i != 4) {
      EXPECT_TRUE(catalog[i].default_base_url.starts_with("https://")) << catalog[i].provider_type;
    }
  }
  // A set drops duplicates, so 40 entries with 40 members means that no type appears twice.
  EXPECT_EQ(types.size(), 40u);
  for (const char* t : {"ollama", "yi", "tencent_cloud_ti", "minimax", "minimax_cn", "openrouter"})
    EXPECT_TRUE(is_builtin_provider_type(t)) << t;
  // Matching is exact: other casing, a space on either side, the empty string and display names
  // are refused, and so are the custom kinds. "minimax_c" lies between "minimax" and "minimax_cn",
  // so it catches a match by prefix in either direction.
  for (const char* t : {"Ollama", " ollama", "ollama ", "custom", "custom_openai", "custom_anthropic", "",
                        "minimax_c", "OpenAI", "LM Studio"})
    EXPECT_FALSE(is_builtin_provider_type(t)) << t;
}

}  // namespace
}  // namespace qm::catalog
