/*
 * Drives Keychain over in-memory stores to pin how its cache and the store behind it stay in step.
 * The test shares the MemoryStore with the Keychain, so it can change entries behind the cache,
 * count the gets and make chosen keys fail. Whether a read then returns the old or the changed
 * value shows which side answered.
 */
#include "src/services/keychain.h"

#include <gtest/gtest.h>

#include "tests/services/memory_store.h"

namespace qm::services {
namespace {

using qm::test::MemoryStore;

TEST(Keychain, ReadsAreCachedOnlyForEntriesThatExist) {
  auto store = std::make_shared<MemoryStore>();
  store->entries["present"] = "v1";
  Keychain kc(store);

  EXPECT_EQ(kc.read("missing").value(), std::nullopt);
  EXPECT_EQ(kc.read("missing").value(), std::nullopt);
  EXPECT_EQ(store->gets, 2) << "a missing entry is asked for again";

  // The two misses above made two gets and this first hit makes the third. The count then stays at
  // 3 through the cached reread and the read after store.
  EXPECT_EQ(kc.read("present").value(), "v1");
  store->entries["present"] = "changed elsewhere";
  EXPECT_EQ(kc.read("present").value(), "v1") << "a cached entry is not read again";
  EXPECT_EQ(store->gets, 3);

  ASSERT_TRUE(kc.store("written", "v2").has_value());
  EXPECT_EQ(kc.read("written").value(), "v2");
  EXPECT_EQ(store->gets, 3) << "a stored entry is served from the cache";

  ASSERT_TRUE(kc.remove("present").has_value());
  EXPECT_EQ(kc.read("present").value(), std::nullopt);
  ASSERT_TRUE(kc.remove("never-there").has_value()) << "deleting a missing entry succeeds";
}

TEST(Keychain, FailuresCarryTheirPrefixAndLeaveTheCacheConsistent) {
  auto store = std::make_shared<MemoryStore>();
  Keychain kc(store);
  ASSERT_TRUE(kc.store("k", "old").has_value());

  store->fail_set.insert("k");
  auto stored = kc.store("k", "new");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), "Failed to store secret: store is read-only");
  EXPECT_EQ(kc.read("k").value(), "old") << "a failed write leaves the cache as it was";

  store->fail_remove.insert("k");
  auto removed = kc.remove("k");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "Failed to delete secret: store is busy");
  store->fail_remove.clear();
  // Differs from the cached "old", so the read below can return it only if the failed remove
  // dropped the cache entry.
  store->entries["k"] = "from the store";
  EXPECT_EQ(kc.read("k").value(), "from the store") << "a failed delete still forgets the entry";

  store->fail_get.insert("g");
  auto read = kc.read("g");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "Failed to retrieve secret: store is locked");

  // A failure to open the entry precedes the operation itself, so read, store and remove report
  // the same prefix here instead of their own.
  store->fail_open.insert("o");
  for (auto err : {kc.read("o").error(), kc.store("o", "v").error(), kc.remove("o").error()})
    EXPECT_EQ(err, "Failed to create keyring entry: bad entry");
}

TEST(Keychain, TheTestStoreKeepsNothing) {
  Keychain kc(make_mock_backend());
  EXPECT_EQ(kc.read("a").value(), std::nullopt);
  ASSERT_TRUE(kc.store("a", "v").has_value());
  // The backend held nothing for this name before, so the value can come only from what store left
  // in the cache.
  EXPECT_EQ(kc.read("a").value(), "v") << "served by the cache";
  ASSERT_TRUE(kc.remove("a").has_value());
  EXPECT_EQ(kc.read("a").value(), std::nullopt);
}

}  // namespace
}  // namespace qm::services
