// Compactions: the newest live row of a conversation is the one in force.

#include <string>

#include <gtest/gtest.h>

#include "src/db/conversations/compactions.h"
#include "tests/store_conv/fixture.h"

namespace qm::db::testing {
namespace {

class CompactionsTest : public StoreTest {};

TEST_F(CompactionsTest, LatestLiveRowAndStrictReading) {
  const std::string c = conversation();
  EXPECT_FALSE(load_latest_compaction(db(), c));

  Compaction first = insert_compaction(db(), NewCompaction{c, "summary one", "m5", "soft", std::nullopt, 1200});
  Compaction second = insert_compaction(db(), NewCompaction{c, "summary two", "m9", "snapcompact", std::string("{\"pages\":[]}"), 3400});
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(db().query_scalar<std::string>("SELECT updated_at FROM compactions WHERE id = ?", first.id), first.created_at);
  EXPECT_TRUE(db().query_scalar<std::optional<std::string>>("SELECT archive_json FROM compactions WHERE id = ?", first.id) == std::nullopt);

  // Make the order independent of clock resolution.
  db().execute("UPDATE compactions SET created_at = '2026-01-01T00:00:01+00:00' WHERE id = ?", first.id);
  db().execute("UPDATE compactions SET created_at = '2026-01-01T00:00:02+00:00' WHERE id = ?", second.id);
  auto latest = load_latest_compaction(db(), c);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->id, second.id);
  EXPECT_EQ(latest->archive_json, "{\"pages\":[]}");
  EXPECT_EQ(latest->tokens_before, 3400);

  db().execute("UPDATE compactions SET deleted_at = updated_at WHERE id = ?", second.id);
  EXPECT_EQ(load_latest_compaction(db(), c)->summary, "summary one");

  // A newest row that does not decode fails the read; no older row is tried instead.
  db().execute("UPDATE compactions SET tokens_before = 'many' WHERE id = ?", first.id);
  EXPECT_THROW(load_latest_compaction(db(), c), DbError);
}

}  // namespace
}  // namespace qm::db::testing
