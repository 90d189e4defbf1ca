// The start-up step that re-encrypts stored secrets, as the set-up hook gets it from
// default_setup_deps(): a real database, the process's master keys and its key store (the
// in-memory stand-in), with the key that the current one replaced still in the store.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/crypto/base64.h"
#include "src/app/setup.h"
#include "src/services/keychain.h"
#include "src/services/master_key.h"
#include "src/db/catalog/settings.h"
#include "tests/app/test_support.h"
#include "tests/support/env_guard.h"

namespace {

using namespace qm;

std::string key_text(const services::MasterKey& k) {
  return crypto::base64_encode(std::span<const std::uint8_t>(k.data(), k.size()));
}

// The reader-service key is a setting, outside the provider and tool columns whose pass retires
// the previous key: it has to be rewritten first, or it stays sealed under a key that is gone.
TEST(SetupKeyRepair, RealStepRewritesSecretSettingsAndProviderKeysThenRetiresThePreviousKey) {
  qm::test::EnvGuard mock_keyring("QUILLMERE_TEST_MOCK_KEYRING", "1");  // the process key store: in memory
  const auto old_key = services::generate_master_key();
  const auto new_key = services::generate_master_key();
  ASSERT_TRUE(services::store_keychain_secret(services::kMasterKeyEntry, key_text(new_key)));
  ASSERT_TRUE(services::store_keychain_secret(services::kPreviousMasterKeyEntry, key_text(old_key)));

  test::TempFolder tmp;
  const auto deps = app::default_setup_deps();
  auto pools = deps.init_database((tmp.path() / "data.db").string());  // loads both keys
  ASSERT_TRUE(pools) << pools.error();
  ASSERT_EQ(services::process_master_keys().current(), new_key);
  ASSERT_EQ(services::process_master_keys().previous(), old_key);

  auto& main = *pools->main;
  const std::string jina = "jina_0123456789abcdefghijklmnop";
  main.execute("INSERT INTO settings (key, value, updated_at) VALUES ('jina_api_key', ?, 'x')",
               services::encrypt_with_key(old_key, jina).value());
  main.execute("INSERT INTO providers (id, name, provider_type, api_key, created_at, updated_at) "
               "VALUES ('p-old', 'Old', 'openai', ?, 'c', 'u')",
               services::encrypt_with_key(old_key, "sk-old").value());

  auto repaired = deps.repair_master_key_ciphertexts(*pools);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(*repaired, 2u);  // one setting and one provider key

  // Both secrets open under the current key alone.
  auto opened = [&](const char* sql) {
    auto plain = services::decrypt_with_key(new_key, main.query_scalar<std::string>(sql));
    return plain ? *plain : "not openable: " + plain.error();
  };
  EXPECT_EQ(opened("SELECT value FROM settings WHERE key = 'jina_api_key'"), jina);
  EXPECT_EQ(opened("SELECT api_key FROM providers WHERE id = 'p-old'"), "sk-old");
  EXPECT_EQ(catalog::read_setting(*main.acquire(), "jina_api_key"), jina);

  // The previous key is gone from the key slots and from the key store.
  EXPECT_EQ(services::process_master_keys().previous(), std::nullopt);
  auto entry = services::read_keychain_secret(services::kPreviousMasterKeyEntry);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, std::nullopt);
}

}  // namespace
