// Secret settings across a change of the master key: a value sealed under the previous key is
// rewritten under the current one before that key is retired, and still reads afterwards.

#include "tests/store_catalog/fixture.h"

#include <map>

#include "platform/crypto/base64.h"
#include "src/services/keychain.h"
#include "src/services/master_key.h"
#include "src/db/catalog/settings.h"

namespace qm::catalog {
namespace {

// A key store that keeps what it is given, in memory.
class MapBackend : public services::KeyStoreBackend {
 public:
  // Nothing has to be opened, so this succeeds whatever the arguments are.
  std::expected<void, std::string> open(std::string_view, std::string_view) override { return {}; }
  // The first argument is ignored here and in set and remove, so entries are told apart by name
  // alone. A missing name is a success holding an empty optional, not an error.
  std::expected<std::optional<std::string>, std::string> get(std::string_view,
                                                             std::string_view name) override {
    auto it = entries.find(std::string(name));
    if (it == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> set(std::string_view, std::string_view name,
                                       std::string_view value) override {
    entries[std::string(name)] = std::string(value);
    return {};
  }
  std::expected<bool, std::string> remove(std::string_view, std::string_view name) override {
    // erase returns how many entries went, 0 or 1 for a map, so the result tells whether the name
    // was there.
    return entries.erase(std::string(name)) > 0;
  }
  // Public so that a test can put keys in place before a Keychain uses the backend.
  std::map<std::string, std::string> entries;
};

std::string key_text(const services::MasterKey& k) {
  return crypto::base64_encode(std::span<const std::uint8_t>(k.data(), k.size()));
}

using SecretSettings = test::CatalogDb;

TEST_F(SecretSettings, RewrittenUnderTheCurrentKeyBeforeThePreviousIsRetired) {
  auto backend = std::make_shared<MapBackend>();
  const auto old_key = services::generate_master_key();
  const auto new_key = services::generate_master_key();
  // Both entries must be stored before keys.init reads the keychain, so that the state starts out
  // in the middle of a key change.
  backend->entries[std::string(services::kMasterKeyEntry)] = key_text(new_key);
  backend->entries[std::string(services::kPreviousMasterKeyEntry)] = key_text(old_key);
  services::Keychain keychain(backend);
  services::MasterKeyState keys;
  keys.init(keychain);
  // Stops the test early if the previous key was not picked up, since the value below is sealed
  // under that key.
  ASSERT_TRUE(keys.previous());

  const std::string jina = "jina_0123456789abcdefghijklmnop";
  // Sealed directly with old_key, which gives the row the form it had before the key changed.
  main->execute("INSERT INTO settings (key, value, updated_at) VALUES ('jina_api_key', ?, 'x')",
                services::encrypt_with_key(old_key, jina).value());
  // A plain setting next to the secret one: the repair must count 1, not 2, and leave `bing` as it
  // is.
  main->execute("INSERT INTO settings (key, value, updated_at) VALUES ('search_provider', 'bing', 'x')");

  EXPECT_EQ(repair_secret_settings(*main, keys), 1u);
  auto stored = main->query_one("SELECT value FROM settings WHERE key = 'jina_api_key'").get<std::string>(0);
  // Decrypted with new_key itself and not through keys, which still has the previous key at this
  // point and could hide a value that was never rewritten.
  EXPECT_EQ(services::decrypt_with_key(new_key, stored).value(), jina);
  EXPECT_EQ(main->query_one("SELECT value FROM settings WHERE key = 'search_provider'").get<std::string>(0), "bing");

  keys.clear_previous(keychain);
  EXPECT_EQ(keys.decrypt(stored).value(), jina);
  EXPECT_EQ(repair_secret_settings(*main, keys), 0u);  // nothing left to do, no previous key
}

}  // namespace
}  // namespace qm::catalog
