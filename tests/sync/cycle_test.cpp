// One engine cycle, row by row of its decision table, with two engines over one container
// folder, in encrypted mode and in compressed mode.
#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/sync/fixture.h"

namespace qm::sync {
namespace {

using namespace testing;

// Runs whole sync cycles for two devices that share one container folder, and checks each by its
// outcome name, the number of rows merged in and whether it published again. The usual path is
// rows written through a device's own connection, an engine opened on the same database, then a
// cycle that merges the container's snapshot, publishes its own, or both. An engine must be opened
// before a device can sync or have its meta values read. Versions have the form counter:device, so
// many cases follow how the counter climbs as the two take turns. Parameterized cases run in both
// modes, while the plain tests at the end each cover behaviour of one mode.
struct Mode {
  const char* name;
  bool encrypted;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

// The key state is made once per test and handed to both devices, because each call of
// group_state() makes a different content key and two calls would give devices that cannot read
// each other. In compressed mode state_ stays empty, and that empty value is what opens the engine
// without encryption.
class SyncCycle : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam().encrypted) state_ = group_state();
  }
  std::optional<sc::SyncCryptoState> state() const { return state_; }
  fs::path artifact() const {
    return p.container / (GetParam().encrypted ? "snapshot.db.enc" : "snapshot.db.zst");
  }
  Pair p;
  std::optional<sc::SyncCryptoState> state_;
};

// Staged remote snapshots left in a staging folder (each cycle removes its own).
std::size_t staged_files(const fs::path& staging) {
  std::size_t n = 0;
  // Iterating over a folder that does not exist would throw, so a device that never staged
  // anything counts as zero.
  if (!fs::exists(staging)) return 0;
  for (const auto& e : fs::directory_iterator(staging))
    if (e.path().filename().string().starts_with("quillmere-")) ++n;
  return n;
}

// The rows are those merged in from the container, not those published. A cycle can therefore
// report zero rows and still have republished, as "flushed" and "republished-ahead" do.
void expect_outcome(const SyncOutcome& o, const std::string& outcome, std::uint64_t rows, bool republished) {
  EXPECT_EQ(o.outcome, outcome);
  EXPECT_EQ(o.rows_merged, rows);
  EXPECT_EQ(o.republished, republished);
}

TEST_P(SyncCycle, EmptyContainerPublishesInitial) {
  p.a.add_conversation("c1", "first", 1);
  p.a.open(state());
  // meta() reads through the engine's connection, so the id can be asked for only after open().
  const std::string dev = p.a.meta("device_id");
  expect_outcome(p.a.sync(), "published-initial", 0, false);
  EXPECT_TRUE(fs::exists(artifact()));
  EXPECT_EQ(p.a.meta("sync_version"), "1:" + dev);
  EXPECT_EQ(p.a.meta("sync_clean_exit"), "1");
  // The stored watermark must equal one computed afresh from the rows now in the database, so the
  // engine knows that everything it holds has been shipped.
  EXPECT_EQ(p.a.meta("sync_shipped_row_watermark"), row_watermark(p.a.engine().connection(), synced_tables()));
  for (const auto& e : fs::directory_iterator(p.a.staging()))
    ADD_FAILURE() << "left in staging: " << e.path();
  // The other mode's artifact is never written.
  EXPECT_FALSE(fs::exists(p.container / (GetParam().encrypted ? "snapshot.db.zst" : "snapshot.db.enc")));
}

TEST_P(SyncCycle, NothingToMergeGivesUpToDateOrFlushed) {
  p.a.add_conversation("c1", "first", 1);
  p.a.open(state());
  p.a.sync();
  expect_outcome(p.a.sync(), "up-to-date", 0, false);
  p.a.rename_conversation("c1", "renamed", 2);
  // Deferred: the last publication was just now, so the write waits for the interval.
  expect_outcome(p.a.sync(false), "up-to-date", 0, false);
  // The instant is taken once, so the replaced clock stands still 271 seconds ahead. That is far
  // enough for the deferred rename to be published without the immediate flag.
  auto now = std::chrono::steady_clock::now();
  p.a.engine().set_clock([&] { return now + std::chrono::seconds(271); });
  expect_outcome(p.a.sync(false), "flushed", 0, true);
  EXPECT_EQ(version_counter(p.a.meta("sync_version")), 2u);
  p.a.rename_conversation("c1", "again", 3);
  // The frozen clock has not moved since the flush above, so it is the immediate flag that gets
  // this write out at once.
  expect_outcome(p.a.sync(true), "flushed", 0, true);
  EXPECT_EQ(version_counter(p.a.meta("sync_version")), 3u);
}

TEST_P(SyncCycle, RemoteAheadMergesAndAdvances) {
  p.a.add_conversation("c1", "one", 1);
  p.a.add_message("m1", "c1", "hello", 2);
  p.a.add_conversation("c2", "two", 3);
  p.a.add_message("m2", "c2", "there", 4);
  p.a.open(state());
  p.a.sync();
  const std::string remote_version = p.a.meta("sync_version");
  p.b.open(state());
  const std::string b_dev = p.b.meta("device_id");
  // The four rows are two conversations and two messages. B publishes after merging and counts one
  // above the version it merged, so 1 from A becomes 2 from B.
  expect_outcome(p.b.sync(), "merged", 4, true);
  EXPECT_EQ(staged_files(p.b.staging()), 0u);
  EXPECT_EQ(p.b.rows("conversations"), p.a.rows("conversations"));
  EXPECT_EQ(p.b.rows("messages"), p.a.rows("messages"));
  EXPECT_EQ(p.b.meta("sync_version"), "2:" + b_dev);
  // In encrypted mode the engine learns the remote version from the artifact header, which carries
  // the canonical form and not the device id, so that form is what gets remembered.
  EXPECT_EQ(p.b.meta("sync_last_merged_remote"),
            GetParam().encrypted ? canonical_version(remote_version) : remote_version);
  // A takes B's version back without rows to merge or publish.
  expect_outcome(p.a.sync(), "converged", 0, false);
  EXPECT_EQ(p.a.meta("sync_version"), "2:" + b_dev);
  expect_outcome(p.a.sync(), "up-to-date", 0, false);
  expect_outcome(p.b.sync(), "up-to-date", 0, false);
}

// B has never merged A's snapshot, yet the snapshot holds nothing B lacks. B merges zero rows but
// still owns a row to ship, so it publishes at 2, one above A's 1, and A then picks up exactly
// that row.
TEST_P(SyncCycle, DivergedWithOnlyLocalRowsRepublishesAhead) {
  p.a.open(state());
  p.a.sync();  // 1:a, an empty database
  p.b.add_conversation("cb", "only on b", 5);
  p.b.open(state());
  const std::string b_dev = p.b.meta("device_id");
  expect_outcome(p.b.sync(), "republished-ahead", 0, true);
  EXPECT_EQ(p.b.meta("sync_version"), "2:" + b_dev);
  expect_outcome(p.a.sync(), "merged", 1, true);
  EXPECT_EQ(p.a.rows("conversations"), p.b.rows("conversations"));
}

TEST_P(SyncCycle, NewerLocalRowCountsAsUnshipped) {
  p.a.add_conversation("c1", "one", 1);
  p.a.open(state());
  p.a.sync();
  p.b.open(state());
  p.b.sync();  // merged
  p.a.sync();  // converged
  // Both at the same version; B edits its copy later than the snapshot's, A publishes an
  // unrelated change so that B must plan against it.
  p.a.add_conversation("c2", "two", 2);
  p.a.sync();
  // The rename happens while B's engine is closed, so the reopened engine has to find the newer
  // row by comparing it with the snapshot.
  p.b.close();
  p.b.rename_conversation("c1", "newer on b", 10);
  p.b.open(state());
  // The one merged row is "c2". B's "c1", stamped 10, must outlast the snapshot's copy stamped 1,
  // and the later cycle on A shows that it was also published.
  auto o = p.b.sync();
  EXPECT_EQ(o.outcome, "merged");
  EXPECT_EQ(o.rows_merged, 1u);
  expect_outcome(p.a.sync(), "merged", 1, true);
  EXPECT_EQ(p.a.rows("conversations"), p.b.rows("conversations"));
}

TEST_P(SyncCycle, ConvergedThenFlushedWhenLocalWritesAreDue) {
  p.a.add_conversation("c1", "one", 1);
  p.a.open(state());
  p.a.sync();
  p.b.open(state());
  p.b.sync();  // merged, 2:b
  // A has the rows already; a write outside the synced tables moves its data version.
  p.a.app().execute("CREATE TABLE IF NOT EXISTS scratch (x)");
  p.a.app().execute("INSERT INTO scratch VALUES (1)");
  // A write is due in the same cycle that meets B's version 2, so the cycle ends as "flushed" and
  // not "converged", and the new counter is 3, one above B's.
  expect_outcome(p.a.sync(true), "flushed", 0, true);
  EXPECT_EQ(version_counter(p.a.meta("sync_version")), 3u);
}

TEST_P(SyncCycle, MergedRowsSurviveAFailedPublicationAndAreNotTakenTwice) {
  p.a.add_conversation("c1", "one", 1);
  p.a.open(state());
  p.a.sync();
  // A row only B holds, so that every later plan of B's must publish.
  p.b.add_user("u-b", "only on b", 5);
  p.b.open(state());
  {
    // A second connection plants the values and closes at the end of the block, before the cycle
    // runs. The counter is the largest 64-bit unsigned value, and "none" matches no version A
    // published, so A's snapshot does not pass for one already merged.
    auto c = Db::open(p.b.db_path().string()).value();
    ASSERT_TRUE(meta_set(*c, "sync_version", "18446744073709551615:x"));
    ASSERT_TRUE(meta_set(*c, "sync_last_merged_remote", "none"));
  }
  // Local counter at its maximum: the merge commits, advancing the version fails clearly.
  auto r = p.b.engine().sync(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sync version counter is at its maximum (18446744073709551615) and cannot advance");
  EXPECT_EQ(staged_files(p.b.staging()), 0u);
  // The merge is committed before the version is advanced, so A's rows stay although the cycle as
  // a whole reports an error.
  EXPECT_EQ(p.b.rows("conversations"), p.a.rows("conversations"));
  EXPECT_EQ(p.b.meta("sync_version"), "18446744073709551615:x");
  // On the retry the conversation is already present, but user "u-b" is still unshipped, so B must
  // publish again and meets the same error. Without that user B could simply take A's version
  // over, and the failure would not repeat.
  auto again = p.b.engine().sync(true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), r.error().message());
  EXPECT_EQ(p.b.rows("conversations"), p.a.rows("conversations"));
}

TEST_P(SyncCycle, ForcedPublicationAtTheMaximumCounterFails) {
  p.a.open(state());
  ASSERT_TRUE(meta_set(p.a.engine().connection(), "sync_version", "18446744073709551615:x"));
  // The version has to be advanced before anything is written to the container. The failed call
  // therefore leaves no artifact, and this device had published none before.
  auto r = p.a.engine().force_publish_snapshot();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("cannot advance"), std::string::npos);
  EXPECT_FALSE(fs::exists(artifact()));
}

TEST_P(SyncCycle, PublishWithoutBumpKeepsTheVersion) {
  p.a.open(state());
  p.a.sync();
  const auto v = p.a.meta("sync_version");
  // Republishing writes the snapshot again under the same version, whereas a forced publication
  // advances it, here from 41 to 42, and puts this device's id in place of "x".
  ASSERT_TRUE(p.a.engine().republish_snapshot());
  EXPECT_EQ(p.a.meta("sync_version"), v);
  ASSERT_TRUE(meta_set(p.a.engine().connection(), "sync_version", "41:x"));
  ASSERT_TRUE(p.a.engine().force_publish_snapshot());
  EXPECT_EQ(p.a.meta("sync_version"), "42:" + p.a.meta("device_id"));
  // A stored version that cannot be parsed does not block a forced publication; counting starts
  // over and gives 1.
  ASSERT_TRUE(meta_set(p.a.engine().connection(), "sync_version", "junk"));
  ASSERT_TRUE(p.a.engine().force_publish_snapshot());
  EXPECT_EQ(version_counter(p.a.meta("sync_version")), 1u);
}

// The container holds again a snapshot B merged before, while B's own later version is gone:
// B plans it as diverged, publishes what it lacks, or takes its version over when it lacks
// nothing; it never reads it as a snapshot with nothing to do.
TEST_P(SyncCycle, SnapshotMergedBeforeUnderANewerLocalVersionIsPlannedAgain) {
  for (const bool b_has_own_row : {true, false}) {
    SCOPED_TRACE(b_has_own_row ? "B holds a row the snapshot lacks" : "B holds nothing more");
    // Each pass needs devices and a container of its own, since the first pass leaves rows and
    // versions that would change the second. The fixture's artifact() supplies just the file name
    // for the mode.
    Pair q;
    q.a.add_conversation("ca", "from a", 1);
    q.a.open(state());
    q.a.sync();
    const std::string a_version = q.a.meta("sync_version");
    const fs::path shared = q.container / artifact().filename();
    const fs::path kept = q.root.path() / "kept-artifact";
    // The copy must be taken before B syncs, because B's publication replaces the shared artifact.
    fs::copy_file(shared, kept);
    if (b_has_own_row) q.b.add_conversation("cb", "from b", 2);
    q.b.open(state());
    q.b.sync();  // merged, and B's version above A's
    // A's snapshot again, unchanged: a rename of A's that met B's in the same instant.
    fs::rename(kept, shared);
    ASSERT_GT(version_counter(q.b.meta("sync_version")), version_counter(a_version));
    const std::string remote = GetParam().encrypted ? canonical_version(a_version) : a_version;
    // Going by versions alone there would be nothing to do: B remembers this remote version as
    // merged and its own counter is higher. The cycle below must still compare the rows.
    ASSERT_EQ(compare_with_remote_version(q.b.engine().connection(), remote).value(),
              VersionRelation::NothingToMerge);
    const auto o = q.b.sync();
    if (b_has_own_row) {
      expect_outcome(o, "republished-ahead", 0, true);
      expect_outcome(q.a.sync(), "merged", 1, true);
    } else {
      expect_outcome(o, "converged", 0, false);
      // B's version moves back here to A's lower one, because the container no longer holds the
      // later version and B has nothing to add to it.
      EXPECT_EQ(q.b.meta("sync_version"), a_version);
    }
    EXPECT_EQ(q.a.rows("conversations"), q.b.rows("conversations"));
    // In the first pass A has just published its merge, so B still has a version to take over. In
    // the second both already agree.
    expect_outcome(q.b.sync(), b_has_own_row ? "converged" : "up-to-date", 0, false);
  }
}

TEST_P(SyncCycle, PendingFlushPublishesDeferredAtOnce) {
  p.a.open(state());
  p.a.sync();
  p.a.close();
  p.a.add_conversation("c1", "while closed", 1);
  // Opening compares the database with what was last shipped and finds the conversation added
  // while the engine was closed. The flag makes even a non-immediate cycle publish at once,
  // although the last publication was moments ago, and the publication clears it.
  auto& e = p.a.open(state());
  ASSERT_TRUE(e.pending_flush());
  expect_outcome(p.a.sync(false), "flushed", 0, true);
  EXPECT_FALSE(e.pending_flush());
}

// The lambda supplies the suffix of each generated test name, where googletest accepts only
// letters, digits and underscores, so a new mode's name must keep to those.
INSTANTIATE_TEST_SUITE_P(Modes, SyncCycle, ::testing::Values(Mode{"encrypted", true}, Mode{"compressed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- mode-specific ----

TEST(SyncCycleEncrypted, SlotlessKeyStateTakesTheContainersSlot) {
  Pair p;
  auto st = group_state();
  p.a.open(st);
  p.a.sync();
  // B gets the right content key but no slot and a cleared flag. It can decrypt the artifact, and
  // must then adopt both the slot and the flag from the header.
  sc::SyncCryptoState bare{std::nullopt, st.content_key, false};
  p.b.open(bare);
  p.b.sync();
  ASSERT_TRUE(p.b.engine().crypto_state()->slot);
  EXPECT_EQ(*p.b.engine().crypto_state()->slot, *st.slot);
  EXPECT_TRUE(p.b.engine().crypto_state()->sticky_flag);
}

TEST(SyncCycleEncrypted, SlotlessFirstPublicationFailsBeforeWritingTheContainer) {
  Pair p;
  auto st = group_state();
  p.a.open(sc::SyncCryptoState{std::nullopt, st.content_key, true});
  // Neither the state nor the empty container can supply a slot for the header. The cycle has to
  // fail before it creates a file, so that no artifact appears which nobody could open by
  // passphrase.
  auto r = p.a.engine().sync(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(sc::ErrorKind::BadChain));
  EXPECT_TRUE(fs::is_empty(p.container));
}

TEST(SyncCycleEncrypted, OtherContentKeyFailsWithAuthAndChangesNothing) {
  Pair p;
  p.a.add_conversation("c1", "one", 1);
  p.a.open(group_state());
  p.a.sync();
  p.b.add_conversation("cb", "b", 2);
  p.b.open(group_state());  // another group's key
  // Both tables are captured before the cycle so that any change made ahead of the failed
  // decryption shows up. The meta table is ordered by "key", the column that identifies its rows.
  const auto before_rows = p.b.rows("conversations");
  const auto before_meta = p.b.rows("meta", "key");
  auto r = p.b.engine().sync(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(sc::ErrorKind::Auth)) << r.error().full();
  EXPECT_EQ(p.b.rows("conversations"), before_rows);
  EXPECT_EQ(p.b.rows("meta", "key"), before_meta);
  // The staging folder may never have been made, and is_empty() throws on a missing path, so
  // existence is tested first.
  EXPECT_TRUE(!fs::exists(p.b.staging()) || fs::is_empty(p.b.staging()));
}

TEST(SyncCycleEncrypted, NeverReadsCompressedOrPlainSnapshots) {
  Pair p;
  p.a.add_conversation("c1", "compressed only", 1);
  p.a.open(std::nullopt);
  p.a.sync();  // snapshot.db.zst
  // VACUUM INTO writes a complete standalone database, so the container now holds a compressed and
  // a plain snapshot. B, opened with a key, must treat it as empty and publish as the first
  // device.
  p.a.app().execute("VACUUM INTO ?1", (p.container / "snapshot.db").string());
  p.b.open(group_state());
  expect_outcome(p.b.sync(), "published-initial", 0, false);
  EXPECT_TRUE(p.b.rows("conversations").empty());
}

TEST(SyncCycleCompressed, PlainSnapshotIsMergedWhereItLiesThenReplaced) {
  Pair p;
  p.a.add_conversation("c1", "from a plain file", 1);
  p.a.open(std::nullopt);
  // The version is set by hand and the engine closed without a cycle, so the container gets no
  // compressed artifact. The copy made next carries this version in its meta table, which is where
  // B reads "3:a" from.
  ASSERT_TRUE(meta_set(p.a.engine().connection(), "sync_version", "3:a"));
  p.a.close();
  p.a.app().execute("VACUUM INTO ?1", (p.container / "snapshot.db").string());
  p.b.open(std::nullopt);
  expect_outcome(p.b.sync(), "merged", 1, true);
  EXPECT_EQ(p.b.rows("conversations"), p.a.rows("conversations"));
  EXPECT_FALSE(fs::exists(p.container / "snapshot.db"));  // deleted by the compressed publication
  EXPECT_TRUE(fs::exists(p.container / "snapshot.db.zst"));
  EXPECT_EQ(p.b.meta("sync_last_merged_remote"), "3:a");
}

TEST(SyncCycleCompressed, ArtifactIsAZstdFrameOfADatabaseThatSqliteOpens) {
  Pair p;
  p.a.add_conversation("c1", "readable by the tools", 1);
  p.a.open(std::nullopt);
  p.a.sync();
  const auto out = p.root.path() / "unpacked.db";
  {
    // The separate programs zstd and sqlite3 must be installed. Unpacking has to finish before the
    // second one opens the result.
    qm::test::ChildProcess z(qm::test::ChildOptions({"zstd", "-d", "-q", "-o", out.string(), (p.container / "snapshot.db.zst").string()}));
    ASSERT_EQ(z.wait_exit(std::chrono::seconds(60)), std::optional<int>(0)) << z.err();
  }
  qm::test::ChildProcess q(qm::test::ChildOptions({"sqlite3", out.string(), "SELECT title FROM conversations; SELECT value FROM meta WHERE key = 'sync_version';"}));
  ASSERT_EQ(q.wait_exit(std::chrono::seconds(60)), std::optional<int>(0)) << q.err();
  // Each query prints one line. The version inside the snapshot equals the one the engine stores,
  // so it must be written into the copy before that copy is compressed.
  EXPECT_EQ(q.out(), "readable by the tools\n" + p.a.meta("sync_version") + "\n");
}

TEST(SyncCycleEncrypted, HeaderVersionDisagreeingWithTheSnapshotStillMergesEverything) {
  Pair p;
  auto st = group_state();
  p.a.add_conversation("c1", "one", 1);
  p.a.open(st);
  p.a.sync();
  const auto path = p.container / "snapshot.db.enc";
  const std::string bytes = qm::test::read_file(path);
  auto parsed = sc::parse_artifact_header(qm::crypto::as_bytes(bytes)).value();
  // The header now claims counter 9 while the database inside still says 1. B remembers the
  // header's text as the merged remote, yet ends at 2 and not 10.
  parsed.header.sync_version = "9:" + sc::content_hash(std::string_view("someone else"));
  // parsed.length is where the header ends, so the encrypted body is carried over byte for byte
  // behind the new header.
  auto forged = sc::encode_artifact(parsed.header, qm::crypto::as_bytes(bytes).subspan(parsed.length));
  qm::test::write_file(path, qm::crypto::bytes_to_string(forged));
  p.b.open(st);
  expect_outcome(p.b.sync(), "merged", 1, true);
  EXPECT_EQ(p.b.rows("conversations"), p.a.rows("conversations"));
  EXPECT_EQ(p.b.meta("sync_last_merged_remote"), parsed.header.sync_version);
  // The advance counts from the versions of the databases, not from the header text.
  EXPECT_EQ(version_counter(p.b.meta("sync_version")), 2u);
}

TEST(SyncCycleEncrypted, ArtifactHoldsTheHeaderAndNoPlaintext) {
  Pair p;
  p.a.add_conversation("c1", "a secret conversation title", 1);
  auto st = group_state();
  p.a.open(st);
  p.a.sync();
  const std::string bytes = qm::test::read_file(p.container / "snapshot.db.enc");
  auto h = sc::parse_artifact_header(qm::crypto::as_bytes(bytes)).value().header;
  // The header can be read without the key, so it holds the canonical version, in which the device
  // id does not appear.
  EXPECT_EQ(h.sync_version, canonical_version(p.a.meta("sync_version")));
  EXPECT_EQ(h.sync_version.find(p.a.meta("device_id")), std::string::npos);
  EXPECT_EQ(h.slots, std::vector<sc::KeySlot>{*st.slot});
  EXPECT_EQ(h.schema_version, 7u);
  EXPECT_TRUE(h.sticky_flag);
  EXPECT_EQ(bytes.find("a secret conversation title"), std::string::npos);
  // Every SQLite database file begins with this text, so finding it would mean that the database
  // had been written unencrypted.
  EXPECT_EQ(bytes.find("SQLite format"), std::string::npos);
  // Anyone with the passphrase opens it.
  auto joined = sc::unwrap_artifact_slot(h, "group passphrase", true).value();
  EXPECT_EQ(joined.content_key, st.content_key);
}

}  // namespace
}  // namespace qm::sync
