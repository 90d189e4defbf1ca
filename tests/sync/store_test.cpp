// The engine's store: opening, the registry check, the meta rows, the row watermark and the
// comparison of sync versions.
#include <gtest/gtest.h>

#include "platform/ids/uuid.h"
#include "tests/sync/fixture.h"

namespace qm::sync {
namespace {

using namespace testing;

// The first open of a database writes its own meta rows: a generated device id, the version
// "0:local" and a clean-exit mark of "0". With no publication behind it, nothing is waiting to be
// flushed.
TEST(SyncEngineOpen, FreshDatabaseGetsDeviceIdAndLocalVersion) {
  Pair p;
  auto& e = p.a.open(std::nullopt);
  const std::string dev = p.a.meta("device_id");
  ASSERT_TRUE(qm::parse_uuid(dev)) << dev;
  // In the dashed form a UUID has 8 characters, a dash, 4 characters and a dash before its third
  // group, so index 14 is the version digit.
  EXPECT_EQ(dev[14], '7');  // version 7
  EXPECT_EQ(p.a.meta("sync_version"), "0:local");
  EXPECT_EQ(p.a.meta("sync_clean_exit"), "0");
  EXPECT_FALSE(e.pending_flush());
  // The watermark reads "live rows:sum of their times", so a database without synced rows gives
  // "0:0".
  EXPECT_EQ(row_watermark(e.connection(), synced_tables()), "0:0");
  // Reopening keeps the device id.
  p.a.open(std::nullopt);
  EXPECT_EQ(p.a.meta("device_id"), dev);
}

// The open decides whether a flush is pending from two meta rows, the version and the watermark
// last shipped. Each block rewrites those rows over a second connection, and the next open reads
// them afresh.
TEST(SyncEngineOpen, PendingFlushOnlyAfterAPublicationAndChangedRows) {
  Pair p;
  p.a.add_conversation("c1", "t", 1);
  p.a.open(std::nullopt);
  p.a.close();
  {
    auto c = Db::open(p.a.db_path().string()).value();
    ASSERT_TRUE(meta_set(*c, "sync_version", "4:x"));
    // Counter 4 stands for an earlier publication, and "1:5" has the right row count but another
    // time sum, so the rows count as changed since they were shipped.
    ASSERT_TRUE(meta_set(*c, "sync_shipped_row_watermark", "1:5"));
  }
  EXPECT_TRUE(p.a.open(std::nullopt).pending_flush());
  {
    auto c = Db::open(p.a.db_path().string()).value();
    // Storing the watermark of the present rows makes shipped and current equal, so the same
    // version 4 no longer leaves a flush pending.
    ASSERT_TRUE(meta_set(*c, "sync_shipped_row_watermark", row_watermark(*c, synced_tables())));
  }
  EXPECT_FALSE(p.a.open(std::nullopt).pending_flush());
  {
    auto c = Db::open(p.a.db_path().string()).value();
    ASSERT_TRUE(meta_set(*c, "sync_version", "0:local"));
    // "junk" cannot match the current watermark, yet the version is back at "0:local": a device
    // that never published has no pending flush, whatever the watermark says.
    ASSERT_TRUE(meta_set(*c, "sync_shipped_row_watermark", "junk"));
  }
  EXPECT_FALSE(p.a.open(std::nullopt).pending_flush());
}

TEST(SyncEngineOpen, RegistryMismatchFailsTheOpen) {
  qm::test::TempFolder dir("sync-reg");
  const auto db = dir / "data.db";
  make_database(db);
  struct Case {
    SyncedTable table;
    std::string text;
  };
  // The table is looked up first, then its primary key. The table meta does have updated_at, so
  // its case can fail only on the missing id column.
  const Case cases[] = {
      {{"no_such_table", "id", std::nullopt, nullptr, true},
       "sync registry validation against live schema: registry validation: table no_such_table: table no_such_table "
       "has no columns (missing?)"},
      {{"meta", "id", std::nullopt, nullptr, true},
       "sync registry validation against live schema: table meta lacks primary-key column id (has [\"key\", \"value\", "
       "\"updated_at\"])"},
  };
  for (const auto& c : cases) {
    auto e = SyncEngine::open_with_registry(db, dir / "c", dir / "s", std::nullopt, {c.table});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().full(), c.text);
  }
  {
    auto conn = Db::open(db.string()).value();
    // This table has its primary key, which lets validation get as far as the updated_at rule.
    ASSERT_TRUE(conn->exec("CREATE TABLE plain (id TEXT PRIMARY KEY, x TEXT)"));
  }
  auto e = SyncEngine::open_with_registry(db, dir / "c", dir / "s", std::nullopt, {{"plain", "id", std::nullopt, nullptr, true}});
  ASSERT_FALSE(e);
  // message() gives only the outermost context, while full() appends the causes behind it, joined
  // by colons.
  EXPECT_EQ(e.error().message(), "sync registry validation against live schema");
  EXPECT_EQ(e.error().full(), "sync registry validation against live schema: mutable table plain lacks updated_at (has [\"id\", \"x\"])");
  // The program's schema passes the full registry.
  EXPECT_TRUE(SyncEngine::open(db, dir / "c", dir / "s", std::nullopt));
}

TEST(SyncRowWatermark, CountsLiveRowsAndSumsMillisecondsModuloAPrime) {
  Pair p;
  auto& e = p.a.open(std::nullopt);
  auto& app = p.a.app();
  app.execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', 'x', 'x')");
  app.execute("UPDATE conversations SET deleted_at = 'x'");  // a tombstone does not count
  auto msg = [&](const char* id, const char* at) {
    app.execute("INSERT INTO messages (id, sender_type, content, created_at, updated_at) VALUES (?1, 'user', '', '', ?2)",
                std::string(id), std::string(at));
  };
  msg("m1", "1970-01-01T00:00:01Z");
  msg("m2", "1970-01-01T00:00:02.500Z");
  // 1000 ms from m1 plus 2500 ms from m2 gives 3500; the deleted conversation adds neither to the
  // count nor to the sum.
  EXPECT_EQ(row_watermark(e.connection(), synced_tables()), "2:3500");
  msg("m3", "1970-01-12T13:46:40.007Z");  // exactly 1000000007 ms
  // A time equal to the modulus leaves the sum at 3500, so only the count, now 3, shows the new
  // row.
  EXPECT_EQ(row_watermark(e.connection(), synced_tables()), "3:3500");
  // A time that cannot be parsed adds 0 to the sum, but its row is still counted.
  app.execute("UPDATE messages SET updated_at = 'not a time' WHERE id = 'm3'");
  EXPECT_EQ(row_watermark(e.connection(), synced_tables()), "3:3500");
  app.execute("UPDATE messages SET updated_at = '1969-12-31T23:59:59Z' WHERE id = 'm3'");  // -1000 ms
  // Times before 1970 are subtracted: 3500 - 1000 = 2500.
  EXPECT_EQ(row_watermark(e.connection(), synced_tables()), "3:2500");
  app.execute("UPDATE messages SET updated_at = '1969-12-31T23:59:50Z'");  // each -10000 ms
  // Three rows of -10000 ms sum to -30000, which wraps to 999970007: the remainder is kept
  // non-negative.
  EXPECT_EQ(row_watermark(e.connection(), synced_tables()), "3:" + std::to_string(1000000007 - 30000));
}

TEST(SyncVersions, CounterAndCanonicalForm) {
  struct Case {
    const char* text;
    std::uint64_t counter;
  };
  // The counter is the text before the first colon, or the whole text without one. A leading plus
  // is accepted; a negative, empty, non-numeric or 64-bit overflowing counter reads as 0.
  const Case cases[] = {{"12:abc", 12}, {"+12:abc", 12}, {"-3:abc", 0}, {":abc", 0}, {"abc", 0}, {"+", 0},
                        {"18446744073709551615:x", 18446744073709551615ull}, {"18446744073709551616:x", 0}, {"7", 7}};
  for (const auto& c : cases) EXPECT_EQ(version_counter(c.text), c.counter) << c.text;
  // The canonical form drops the plus and leading zeros and hashes everything after the first
  // colon, so "a:b" is hashed whole.
  EXPECT_EQ(canonical_version("+007:dev"), "7:" + sc::content_hash(std::string_view("dev")));
  EXPECT_EQ(canonical_version("5"), "5:" + sc::content_hash(std::string_view("")));
  EXPECT_EQ(canonical_version("5:a:b"), "5:" + sc::content_hash(std::string_view("a:b")));
}

TEST(SyncVersions, ComparisonTable) {
  Pair p;
  auto& e = p.a.open(std::nullopt);
  Db& c = e.connection();
  const std::string ha = sc::content_hash(std::string_view("a")), hb = sc::content_hash(std::string_view("b"));
  ASSERT_TRUE(meta_set(c, "sync_version", "5:a"));
  struct Case {
    std::string remote;
    VersionRelation want;
  };
  // A header carries the canonical form. Local "5:a" therefore equals "5:" plus the hash of a,
  // while the raw "5:a" counts as a different version with the same counter.
  const Case header_cases[] = {{"5:" + ha, VersionRelation::NothingToMerge},
                               {"5:a", VersionRelation::Diverged},
                               {"5:" + hb, VersionRelation::Diverged},
                               {"6:" + hb, VersionRelation::RemoteAhead}};
  for (const auto& k : header_cases) EXPECT_EQ(compare_with_remote_version(c, k.remote).value(), k.want) << k.remote;
  ASSERT_TRUE(meta_set(c, "sync_version", "7:a"));
  // A lower remote counter alone does not prove that its rows were merged; only the recorded last
  // merged version does, and it must match in full, so "6:r2" still diverges.
  EXPECT_EQ(compare_with_remote_version(c, "6:r").value(), VersionRelation::Diverged);
  ASSERT_TRUE(meta_set(c, "sync_last_merged_remote", "6:r"));
  EXPECT_EQ(compare_with_remote_version(c, "6:r").value(), VersionRelation::NothingToMerge);
  EXPECT_EQ(compare_with_remote_version(c, "6:r2").value(), VersionRelation::Diverged);

  // Against a snapshot database the raw texts are compared.
  ASSERT_TRUE(meta_set(c, "sync_version", "5:a"));
  auto other = Db::open(p.b.db_path().string()).value();
  // The text "5:a", which diverged as a header, matches here because neither side is hashed.
  const Case snapshot_cases[] = {{"5:a", VersionRelation::NothingToMerge},
                                 {"5:b", VersionRelation::Diverged},
                                 {"6:b", VersionRelation::RemoteAhead}};
  for (const auto& k : snapshot_cases) {
    ASSERT_TRUE(meta_set(*other, "sync_version", k.remote));
    EXPECT_EQ(compare_with_snapshot_db(c, *other).value(), k.want) << k.remote;
  }
}

TEST(SyncMeta, UpsertWritesUnixSecondsAndHeaderSchemaVersionRules) {
  Pair p;
  auto& e = p.a.open(std::nullopt);
  Db& c = e.connection();
  ASSERT_TRUE(meta_set(c, "k", "v1"));
  ASSERT_TRUE(meta_set(c, "k", "v2"));
  EXPECT_EQ(meta_get(c, "k").value(), std::optional<std::string>("v2"));
  EXPECT_EQ(meta_get(c, "absent").value(), std::nullopt);
  const auto ts = meta_timestamp();
  EXPECT_TRUE(ts.starts_with("unix:")) << ts;
  EXPECT_EQ(header_schema_version(c), 7u);
  // "abc" gives 7 although 12 was stored just before it, so unreadable text falls back to a fixed
  // number and not to the previous value.
  const std::pair<const char*, std::uint64_t> cases[] = {{"-5", 0}, {"12", 12}, {"abc", 7}, {"+3", 3}};
  for (const auto& [stored, want] : cases) {
    ASSERT_TRUE(meta_set(c, "schema_version", stored));
    EXPECT_EQ(header_schema_version(c), want) << stored;
  }
}

TEST(SyncStaging, SweepRemovesOnlyOldTemporaryFiles) {
  qm::test::TempFolder dir("sync-sweep");
  auto old_plain = dir.write("snapshot-plain-x.tmp", "x");
  auto young_plain = dir.write("snapshot-plain-y.tmp", "x");
  auto old_staged = dir.write("quillmere-staged-1-u.db", "x");
  auto old_other = dir.write("other.tmp", "x");
  auto future = dir.write("quillmere-snapshot-1-u.db", "x");
  const auto now = fs::file_time_type::clock::now();
  // Ages of 25 and 23 hours lie on either side of the limit. The old other.tmp shows that age is
  // not enough: the name must also be one of the staging patterns.
  fs::last_write_time(old_plain, now - std::chrono::hours(25));
  fs::last_write_time(old_staged, now - std::chrono::hours(25));
  fs::last_write_time(old_other, now - std::chrono::hours(25));
  fs::last_write_time(young_plain, now - std::chrono::hours(23));
  // A write time ahead of the clock gives a negative age, which must not be taken for a large one.
  fs::last_write_time(future, now + std::chrono::hours(48));
  sweep_stale_staging_files(dir.path(), SyncEngine::kStaleTempAge);
  EXPECT_FALSE(fs::exists(old_plain));
  EXPECT_FALSE(fs::exists(old_staged));
  EXPECT_TRUE(fs::exists(young_plain));
  EXPECT_TRUE(fs::exists(old_other));
  EXPECT_TRUE(fs::exists(future));
  sweep_stale_staging_files(dir / "missing", SyncEngine::kStaleTempAge);  // never fails
}

}  // namespace
}  // namespace qm::sync
