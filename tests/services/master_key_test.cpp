#include "src/services/master_key.h"

#include <gtest/gtest.h>

#include "platform/crypto/base64.h"
#include "src/services/keychain.h"
#include "tests/services/memory_store.h"

namespace qm::services {
namespace {

using qm::test::MemoryStore;

std::string b64(const MasterKey& k) { return crypto::base64_encode(crypto::ByteView(k)); }

TEST(MasterKey, FirstStartMintsAndStoresAndTheNextStartReadsItBack) {
  auto store = std::make_shared<MemoryStore>();
  MasterKeyState first;
  EXPECT_FALSE(first.keychain_available()) << "unset reads as false";
  {
    Keychain kc(store);
    first.init(kc);
  }
  ASSERT_TRUE(first.keychain_available());
  ASSERT_EQ(store->entries.count("master_encryption_key"), 1u);
  std::string stored = store->entries["master_encryption_key"];
  EXPECT_EQ(stored.size(), 44u);
  EXPECT_EQ(stored.back(), '=');
  EXPECT_EQ(stored, b64(first.current().value()));
  auto secret = first.encrypt("sk-live-123").value();

  MasterKeyState second;
  Keychain kc(store);
  second.init(kc);
  EXPECT_TRUE(second.keychain_available());
  EXPECT_EQ(second.current().value(), first.current().value());
  EXPECT_EQ(second.decrypt(secret).value(), "sk-live-123");
  EXPECT_EQ(store->sets, 1) << "a stored key is never replaced";
}

TEST(MasterKey, AnUnusableStoreFallsBackToAKeyInMemoryAndKeepsTheStoredEntry) {
  MasterKey real{};
  real[0] = 7;
  std::string valid = b64(real);
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // the entry's text, if any
    bool fail_read, fail_write;
  } cases[] = {
      {"43 characters without the padding", valid.substr(0, 43), false, false},
      {"a 16-byte key", crypto::base64_encode(crypto::Bytes(16, 1)), false, false},
      {"not base64", std::string("not a key!"), false, false},
      {"a key followed by a line feed", valid + "\n", false, false},
      {"unreadable entry", std::nullopt, true, false},
      {"minted key cannot be stored", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<MemoryStore>();
    if (c.stored) store->entries["master_encryption_key"] = *c.stored;
    store->entries["master_encryption_key_previous"] = valid;
    if (c.fail_read) store->fail_get.insert("master_encryption_key");
    if (c.fail_write) store->fail_set.insert("master_encryption_key");
    Keychain kc(store);
    MasterKeyState state;
    state.init(kc);
    EXPECT_FALSE(state.keychain_available()) << c.what;
    ASSERT_TRUE(state.current().has_value()) << c.what;
    EXPECT_NE(state.current().value(), real) << c.what;
    EXPECT_FALSE(state.previous().has_value()) << c.what;
    EXPECT_EQ(state.decrypt(state.encrypt("x").value()).value(), "x") << c.what;
    if (c.stored) {
      EXPECT_EQ(store->entries["master_encryption_key"], *c.stored) << c.what;
    }
    if (c.fail_write) {
      EXPECT_EQ(store->entries.count("master_encryption_key"), 0u) << c.what;
    }
  }
}

// An unreadable or damaged previous-key entry must not cost the stored current key.
TEST(MasterKey, ABadPreviousEntryKeepsTheStoredCurrentKey) {
  MasterKey current{}, old{};
  current.fill(1);
  old.fill(2);
  struct Case {
    const char* what;
    bool fail_read;
    std::string previous_text;
  } cases[] = {{"unreadable", true, b64(old)}, {"not base64", false, "###"},
               {"wrong length", false, crypto::base64_encode(crypto::Bytes(31, 3))}};
  for (const auto& c : cases) {
    auto store = std::make_shared<MemoryStore>();
    store->entries["master_encryption_key"] = b64(current);
    store->entries["master_encryption_key_previous"] = c.previous_text;
    if (c.fail_read) store->fail_get.insert("master_encryption_key_previous");
    std::string under_current = encrypt_with_key(current, "provider key").value();
    Keychain kc(store);
    MasterKeyState state;
    state.init(kc);
    EXPECT_TRUE(state.keychain_available()) << c.what;
    EXPECT_EQ(state.current().value(), current) << c.what;
    EXPECT_FALSE(state.previous().has_value()) << c.what;
    EXPECT_EQ(state.decrypt(under_current).value(), "provider key") << c.what;
    EXPECT_EQ(store->entries["master_encryption_key_previous"], c.previous_text)
        << c.what << ": the entry stays for the next start";
  }
}

TEST(MasterKey, ThePreviousKeyIsTheSecondTryUntilItIsRetired) {
  MasterKey current{}, old{}, other{};
  current.fill(1);
  old.fill(2);
  other.fill(3);
  auto store = std::make_shared<MemoryStore>();
  store->entries["master_encryption_key"] = b64(current);
  store->entries["master_encryption_key_previous"] = b64(old);
  Keychain kc(store);
  MasterKeyState state;
  state.init(kc);
  ASSERT_EQ(state.previous().value(), old);

  std::string under_old = encrypt_with_key(old, "old secret").value();
  EXPECT_EQ(state.decrypt(under_old).value(), "old secret");
  EXPECT_FALSE(decrypt_with_key(current, under_old).has_value());

  std::string under_other = encrypt_with_key(other, "lost").value();
  auto both_fail = state.decrypt(under_other);
  ASSERT_FALSE(both_fail.has_value());
  EXPECT_EQ(both_fail.error(), decrypt_with_key(current, under_other).error())
      << "the current key's error is the one reported";
  auto bad_text = state.decrypt("@@@@");
  ASSERT_FALSE(bad_text.has_value());
  EXPECT_TRUE(bad_text.error().starts_with("Base64 decode failed: ")) << bad_text.error();

  state.clear_previous(kc);
  EXPECT_FALSE(state.previous().has_value());
  EXPECT_EQ(store->entries.count("master_encryption_key_previous"), 0u);
  EXPECT_FALSE(state.decrypt(under_old).has_value());
  store->fail_remove.insert("master_encryption_key_previous");
  state.clear_previous(kc);  // a failing deletion is ignored
}

TEST(MasterKey, NothingWorksBeforeInitialisation) {
  MasterKeyState state;
  const std::string text = "Encryption key not initialized. Call init_encryption_key first.";
  EXPECT_EQ(state.current().error(), text);
  EXPECT_EQ(state.encrypt("x").error(), text);
  EXPECT_EQ(state.decrypt("AAAA").error(), text);
}

TEST(MasterKey, GeneratedKeysDiffer) {
  EXPECT_NE(generate_master_key(), generate_master_key());
}

TEST(ApiKeyCache, HoldsKeysPerProvider) {
  EXPECT_EQ(get_cached_api_key("p1"), std::nullopt);
  cache_api_key("p1", "k1");
  cache_api_key("p2", "k2");
  cache_api_key("p1", "k1b");
  EXPECT_EQ(get_cached_api_key("p1"), "k1b");
  EXPECT_EQ(get_cached_api_key("p2"), "k2");
  remove_cached_api_key("p1");
  EXPECT_EQ(get_cached_api_key("p1"), std::nullopt);
  EXPECT_EQ(get_cached_api_key("p2"), "k2");
  remove_cached_api_key("p2");
}

}  // namespace
}  // namespace qm::services
