// Provider store over a real database and the real master key: stable ids and revival of
// built-in providers, keys encrypted at rest and masked towards the interface, the masked key
// sent back, failed encryption, live-only updates, and the in-memory keys of a process whose
// key store is unavailable (run in a child process).

#include "tests/store_catalog/fixture.h"

#include <fstream>
#include <iterator>

#include "platform/ids/uuid.h"
#include "src/services/master_key.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/secret_mask.h"
#include "src/db/catalog/settings.h"
#include "tests/store_catalog/key_environment.h"

namespace qm::catalog {
namespace {

// The searches below look for the run of digits and letters in the middle, not for the whole key,
// so a mask that shows some characters at the ends does not trip them.
constexpr const char* kKey = "sk-test-0123456789abcdefXYZW";

// A missing key and an empty key are different requests: nullopt leaves the stored key as it is,
// while an empty string clears it.
CreateProviderRequest provider_req(std::string name, std::string type,
                                   std::optional<std::string> key = std::nullopt) {
  CreateProviderRequest r;
  r.name = std::move(name);
  r.provider_type = std::move(type);
  r.api_key = std::move(key);
  return r;
}

// Every byte the database keeps on disk: the file and its write-ahead log.
std::string database_bytes(const std::string& path) {
  std::string all;
  // In write-ahead mode a fresh commit may be only in the log until a checkpoint copies it over,
  // so searching the main file alone could miss a key in clear text. A file that does not exist
  // simply adds no bytes.
  for (const auto& p : {path, path + "-wal"}) {
    std::ifstream in(p, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

class ProviderStore : public test::CatalogDb {
 protected:
  void SetUp() override {
    if (test::keychain_down_run()) GTEST_SKIP() << "runs with an available key store";
    CatalogDb::SetUp();
  }
  // The injected failure is set through a free function and does not end with the fixture.
  // Resetting it here also covers a test that leaves early, which would otherwise make encryption
  // fail in the tests after it.
  void TearDown() override { keys::inject_encryption_failure(std::nullopt); }
  // Returns the column as it stands, without decryption, and nullopt for SQL NULL.
  std::optional<std::string> stored_key(const std::string& id) {
    return main->query_one("SELECT api_key FROM providers WHERE id = ?", id)
        .get<std::optional<std::string>>(0);
  }
};

TEST_F(ProviderStore, BuiltinTypeTwiceIsOneRowAndComesBackAfterDelete) {
  ASSERT_TRUE(qm::services::keychain_available());
  auto first = create_provider_record(*main, provider_req("OpenAI", "openai", kKey));
  // The id depends on the type alone, not on the name. That is why the next create, under another
  // name, lands on the same row.
  EXPECT_EQ(first.id,
            qm::uuid_v5("6f9619ff-8b86-d011-b42d-00c04fc964ff", "quillmere.provider.openai"));
  auto second = create_provider_record(*main, provider_req("OpenAI 2", "openai"));
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_EQ(second.name, "OpenAI 2");
  EXPECT_EQ(second.api_key, std::optional<std::string>(kKey));  // no key in the request: kept
  EXPECT_EQ(load_all_providers(*main).size(), 1u);

  soft_delete_provider(*main, first.id);
  EXPECT_FALSE(load_provider(*main, first.id));
  // load_provider hides tombstones, unlike load_model, so the dead row has to be read by SQL. The
  // delete keeps the name but blanks the type and drops the key.
  auto tomb = main->query_one("SELECT name, provider_type, api_key FROM providers WHERE id = ?", first.id);
  EXPECT_EQ(tomb.get<std::string>(0), "OpenAI 2");
  EXPECT_EQ(tomb.get<std::string>(1), "");
  EXPECT_TRUE(tomb.is_null(2));

  // The revival must write the type again, since the delete blanked it, and takes the key from
  // this request because the old one is gone. Only id and created_at carry over.
  auto back = create_provider_record(*main, provider_req("OpenAI 3", "openai", "sk-another-key-0000000"));
  EXPECT_EQ(back.id, first.id);
  EXPECT_EQ(back.created_at, first.created_at);
  EXPECT_EQ(back.name, "OpenAI 3");
  EXPECT_EQ(back.provider_type, "openai");
  EXPECT_EQ(back.api_key, std::optional<std::string>("sk-another-key-0000000"));
  EXPECT_EQ(load_all_providers(*main).size(), 1u);

  // "custom" is not a built-in type, so each create adds a provider of its own.
  auto c1 = create_provider_record(*main, provider_req("A", "custom"));
  auto c2 = create_provider_record(*main, provider_req("B", "custom"));
  EXPECT_NE(c1.id, c2.id);
  // The comparison is case-sensitive: only the exact lower-case spelling counts as built in.
  EXPECT_FALSE(is_builtin_provider_type("Openai"));
  EXPECT_TRUE(is_builtin_provider_type("ollama"));
}

// The user turned the built-in row into another type; creating the built-in type again must
// neither overwrite that row nor fail on its id.
TEST_F(ProviderStore, RetypedBuiltinRowKeepsItsContentWhenTheTypeIsCreatedAgain) {
  auto seeded = create_provider_record(*main, provider_req("Groq", "groq", kKey));
  // The row is now custom but still holds the id derived from "groq". The next create of that type
  // finds no row of the type and finds its derived id occupied by a live row, so it has to use
  // another id.
  auto retyped = save_provider_with_key(*main, seeded.id, provider_req("My endpoint", "custom"));
  ASSERT_EQ(retyped.provider_type, "custom");

  auto fresh = create_provider_record(*main, provider_req("Groq again", "groq"));
  EXPECT_NE(fresh.id, seeded.id);
  EXPECT_EQ(fresh.provider_type, "groq");
  auto mine = load_provider(*main, seeded.id);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->name, "My endpoint");
  EXPECT_EQ(mine->provider_type, "custom");
  // The request that changed the type carried no key, so the first key must still be there after
  // both steps.
  EXPECT_EQ(mine->api_key, std::optional<std::string>(kKey));
  EXPECT_EQ(load_all_providers(*main).size(), 2u);

  // From now on the type is found by the existing-row rule and updated in place.
  auto again = create_provider_record(*main, provider_req("Groq 3", "groq"));
  // This row does not have the id derived from its type, so it can be found again only by looking
  // for a live row of that type first.
  EXPECT_EQ(again.id, fresh.id);
  EXPECT_EQ(load_all_providers(*main).size(), 2u);
}

TEST_F(ProviderStore, KeyIsEncryptedAtRestAndMaskedForTheInterface) {
  auto p = create_provider_record(*main, provider_req("Mine", "custom", kKey));
  auto stored = stored_key(p.id);
  ASSERT_TRUE(stored);
  // The stored text must not contain the key, and it must also decrypt back to it; the first check
  // alone would pass for any damaged value.
  EXPECT_EQ(stored->find(kKey), std::string::npos);
  EXPECT_EQ(qm::services::decrypt_secret(*stored).value(), kKey);
  EXPECT_EQ(database_bytes(main_path).find("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(load_provider(*main, p.id)->api_key, std::optional<std::string>(kKey));
  auto json = p.to_json();
  // The record in memory holds the clear key, and to_json is where it gets masked. Code that
  // passes the record on by another route has to mask it itself.
  EXPECT_EQ(json["api_key"], mask_secret(kKey));
  EXPECT_EQ(json.dump().find("0123456789abcdef"), std::string::npos);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // Checks names and order together, so a field added to, removed from or moved within to_json has
  // to be changed here as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "provider_type", "api_key", "base_url",
                                            "api_style", "description", "is_enabled",
                                            "created_at", "updated_at"}));
}

TEST_F(ProviderStore, UpdateKeyCases) {
  auto p = create_provider_record(*main, provider_req("Mine", "custom", kKey));
  auto ciphertext = stored_key(p.id);

  struct Case {
    const char* what;
    std::optional<std::string> sent;
    std::optional<std::string> expected_key;
    // Compares the stored ciphertext, not only the decrypted key, so it also notices a key that
    // was encrypted and written again without need.
    bool column_unchanged;
  };
  // The order matters, as all cases work on one row. The first two expect the original key, the
  // third replaces it and the fourth clears the replacement. With the new key moved to the front,
  // the mask of the original would no longer match the stored key.
  const std::vector<Case> cases = {
      {"masked form sent back", mask_secret(kKey), kKey, true},
      {"no key in the request", std::nullopt, kKey, true},
      {"a new key", std::string("sk-new-key-abcdefghijkl"), std::string("sk-new-key-abcdefghijkl"), false},
      {"the empty key clears", std::string(""), std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto before = stored_key(p.id);
    auto r = provider_req("Mine", "custom", c.sent);
    auto out = save_provider_with_key(*main, p.id, r);
    EXPECT_EQ(out.api_key, c.expected_key) << c.what;
    if (c.column_unchanged) EXPECT_EQ(stored_key(p.id), before) << c.what;
    else EXPECT_NE(stored_key(p.id), before) << c.what;
  }
  // An emptied key is stored as NULL, not as an encrypted empty text.
  EXPECT_FALSE(stored_key(p.id));
  (void)ciphertext;
}

TEST_F(ProviderStore, FailedEncryptionKeepsThePreviousKey) {
  auto p = create_provider_record(*main, provider_req("Mine", "custom", kKey));
  auto before = stored_key(p.id);
  keys::inject_encryption_failure("cipher refused");
  try {
    // Sends a new name along with the new key, so a save that wrote the other fields before
    // encrypting would show up as "Renamed".
    save_provider_with_key(*main, p.id, provider_req("Renamed", "custom", "sk-new-key-abcdefghijkl"));
    FAIL() << "the failure must be reported";
  } catch (const db::StoreError& e) {
    EXPECT_STREQ(e.what(), "Failed to encrypt API key: cipher refused");
  }
  EXPECT_EQ(stored_key(p.id), before);
  auto now = load_provider(*main, p.id);
  EXPECT_EQ(now->api_key, std::optional<std::string>(kKey));
  EXPECT_EQ(now->name, "Mine");

  // The failure is still injected, so a create with a key must be refused as well. The count of
  // one shows that it left no provider without its key behind.
  EXPECT_THROW(create_provider_record(*main, provider_req("New", "custom", "sk-other-key-123456789")),
               db::StoreError);
  EXPECT_EQ(load_all_providers(*main).size(), 1u);
}

TEST_F(ProviderStore, TombstonesAreNotUpdatedAndUndecryptableKeysFallBack) {
  auto p = create_provider_record(*main, provider_req("Mine", "custom", kKey));
  soft_delete_provider(*main, p.id);
  try {
    save_provider_with_key(*main, p.id, provider_req("Ghost", "custom"));
    FAIL();
  } catch (const db::StoreError& e) {
    EXPECT_STREQ(e.what(), "Provider not found");
  }
  auto tomb = main->query_one("SELECT name, provider_type FROM providers WHERE id = ?", p.id);
  EXPECT_EQ(tomb.get<std::string>(0), "Mine");
  // The type stays blank as the delete left it; the refused save would have set it to "custom".
  EXPECT_EQ(tomb.get<std::string>(1), "");
  EXPECT_THROW(save_provider_with_key(*main, "no-such-id", provider_req("X", "custom")), db::StoreError);

  // A stored text no key opens: the read still succeeds, with no key.
  auto other = create_provider_record(*main, provider_req("Other", "custom"));
  // The texts go in by SQL, past the encryption. A key that cannot be opened must cost only the
  // key: if the whole read failed, the provider would vanish from view and could not be given a
  // new key.
  for (const char* bad : {"not base64!", "", "AAAA", "c29tZXRoaW5nIGVsc2UgZW50aXJlbHkgZGlmZmVyZW50"}) {
    main->execute("UPDATE providers SET api_key = ? WHERE id = ?", std::string(bad), other.id);
    auto read = load_provider(*main, other.id);
    ASSERT_TRUE(read) << bad;
    EXPECT_FALSE(read->api_key) << bad;
  }
}

TEST_F(ProviderStore, ReaderServiceKeyIsEncryptedAndMasked) {
  const std::string jina = "jina_0123456789abcdefghijklmnop";
  // write_setting encrypts this value because of the setting's name; the caller passes plain text
  // and does not ask for encryption. The raw query after it bypasses read_setting, which would
  // decrypt the value.
  write_setting(*main, "jina_api_key", jina);
  auto raw = main->query_one("SELECT value FROM settings WHERE key = 'jina_api_key'").get<std::string>(0);
  EXPECT_EQ(raw.find("0123456789"), std::string::npos);
  EXPECT_EQ(read_setting(*main, "jina_api_key"), std::optional<std::string>(jina));
  EXPECT_EQ(read_setting_for_interface(*main, "jina_api_key"), std::optional<std::string>(mask_secret(jina)));

  write_setting(*main, "jina_api_key", mask_secret(jina));  // the form sends the mask back
  // The mask of the stored value is taken as "unchanged". If it were saved like any other text,
  // the real key would be lost the first time a form was submitted untouched.
  EXPECT_EQ(read_setting(*main, "jina_api_key"), std::optional<std::string>(jina));
  for (const auto& [k, v] : list_settings_for_interface(*main)) {
    if (k == "jina_api_key") {
      EXPECT_EQ(v, mask_secret(jina));
    }
  }

  // A value written before secrets were encrypted still reads, and is masked.
  main->execute("UPDATE settings SET value = 'jina_legacy_plain_value_1234' WHERE key = 'jina_api_key'");
  // Text that does not decrypt is returned as it stands, so older values keep working. Provider
  // keys follow the opposite rule and read as absent in that case.
  EXPECT_EQ(read_setting(*main, "jina_api_key"), std::optional<std::string>("jina_legacy_plain_value_1234"));

  write_setting(*main, "jina_api_key", "");
  // An emptied setting reads back as a present, empty string, whereas an emptied provider key
  // reads as none.
  EXPECT_EQ(read_setting(*main, "jina_api_key"), std::optional<std::string>(""));

  // The counterpart: a setting that is not a secret reaches the interface unmasked, with its upper
  // case kept.
  write_setting(*main, "search_provider", "BING");
  EXPECT_EQ(read_setting_for_interface(*main, "search_provider"), std::optional<std::string>("BING"));
}

// ---- with the key store unavailable (child process) ----------------------------------------

class ProviderKeysWithoutKeychain : public test::CatalogDb {
 protected:
  // The reverse of the condition in ProviderStore, so a given run executes either those tests or
  // this one, never both.
  void SetUp() override {
    if (!test::keychain_down_run()) GTEST_SKIP() << "runs in the child without a key store";
    CatalogDb::SetUp();
  }
};

TEST_F(ProviderKeysWithoutKeychain, KeysLiveInMemoryOnly) {
  ASSERT_FALSE(qm::services::keychain_available());
  auto p = create_provider_record(*main, provider_req("Mine", "custom", kKey));
  // With nothing to encrypt with, the column stays NULL instead of taking the clear key. The
  // record still carries the key, which is held in memory under the provider's id.
  EXPECT_TRUE(main->query_one("SELECT api_key FROM providers WHERE id = ?", p.id).is_null(0));
  EXPECT_EQ(p.api_key, std::optional<std::string>(kKey));
  EXPECT_EQ(database_bytes(main_path).find("0123456789abcdef"), std::string::npos);

  // An update must replace the key in memory too; otherwise the read would go on returning the
  // first one.
  auto updated = save_provider_with_key(*main, p.id, provider_req("Mine", "custom", "sk-second-key-000000000"));
  EXPECT_EQ(updated.api_key, std::optional<std::string>("sk-second-key-000000000"));
  EXPECT_TRUE(main->query_one("SELECT api_key FROM providers WHERE id = ?", p.id).is_null(0));

  // No provider, no cached key: an update of an unknown id caches nothing.
  EXPECT_THROW(save_provider_with_key(*main, "ghost", provider_req("G", "custom", kKey)), db::StoreError);
  EXPECT_FALSE(qm::services::get_cached_api_key("ghost"));

  soft_delete_provider(*main, p.id);
  // Deleting the provider also drops its key from memory, where it would otherwise remain until
  // the process ends.
  EXPECT_FALSE(qm::services::get_cached_api_key(p.id));

  write_setting(*main, "jina_api_key", "jina_0123456789abcdefghijklmnop");
  // There is no settings row at all here, while a provider keeps its row and only has a NULL in
  // the key column. The value comes back from memory alone.
  EXPECT_FALSE(main->query_opt("SELECT value FROM settings WHERE key = 'jina_api_key'"));
  EXPECT_EQ(read_setting(*main, "jina_api_key"),
            std::optional<std::string>("jina_0123456789abcdefghijklmnop"));
}

TEST(ProviderKeys, UnavailableKeyStoreRunInAChild) {
  // Keeps the child from starting a child of its own, should this test ever be selected there.
  if (test::keychain_down_run()) GTEST_SKIP() << "this is the child";
  std::string output;
  // The filter picks only the fixture that needs the missing key store; the child's printed output
  // comes back through the second argument.
  int status = test::run_without_keychain("ProviderKeysWithoutKeychain.*", output);
  EXPECT_EQ(status, 0) << output;
  // A zero status is not enough, because gtest also exits with zero when the filter matches
  // nothing or the test is skipped. The text proves that one test really passed. A second test in
  // that fixture would change it to "2 tests", and this line would have to follow.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace qm::catalog
