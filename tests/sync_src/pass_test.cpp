// The sync pass over a real engine: another device publishes into the shared container with a
// real engine of its own, and this device's pass merges, repairs, reports and locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "agent-core/sync/engine.h"
#include "src/db/sqlite/init.h"
#include "src/state/app_state.h"
#include "src/sync/key_state.h"
#include "src/sync/pass.h"
#include "src/sync/settings.h"
#include "src/sync/slot.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_src/device.h"

namespace qm::sync {
namespace {

namespace sc = qm::sync_crypto;

namespace fs = std::filesystem;
using test::SyncDevice;
using test::test_key_state;
using Events = std::vector<std::pair<std::string, std::string>>;

// Both devices open their engines with this one object, so they hold the same key and slot. A
// different slot in the artifact would lock the device instead of merging.
const sc::SyncCryptoState& group_key() {
  static const sc::SyncCryptoState k = test_key_state("the group passphrase");
  return k;
}

// Another device: its own database and staging folder, the same container.
struct Remote {
  // Declared first and so destroyed last: the connection and the engine have files in this folder
  // and must be gone before it is removed.
  qm::test::TempFolder root{"sync-remote"};
  std::unique_ptr<db::Connection> conn;
  std::unique_ptr<SyncEngine> engine;
  Remote(const fs::path& container, const sc::SyncCryptoState& key) {
    conn = db::Connection::open((root / "data.db").string());
    // The tables must exist before the engine opens the same file by its path. This connection
    // stays open for the tests' own writes.
    db::schema::run_migrations(*conn);
    engine = SyncEngine::open(root / "data.db", container, root / "stage", key).value();
  }
  // The message takes its id from the conversation: add("c1", ...) makes the message "c1-m", which
  // the tests look up later.
  void add(const std::string& id, const std::string& title, const std::string& message) {
    const char* at = "2026-01-01T00:00:00+00:00";
    conn->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)", id, title, at);
    conn->execute(
        "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
        "VALUES (?1 || '-m', ?1, 'user', ?2, ?3, ?3)",
        id, message, at);
  }
  // A failed ASSERT leaves this function only; the calling test goes on with the failure recorded.
  void publish() { ASSERT_TRUE(engine->sync(true)); }
};

struct PassFixture : ::testing::Test {
  // The order of these members matters: d sets up the private home and the migrated database, on
  // which the container and the pool then build.
  SyncDevice d;
  fs::path container = d.make_container();
  db::PoolPtr pool = db::open_pool(d.paths.db_path.string());
  qm::test::LogCapture logs;

  PassFixture() {
    // Both values belong to the process, not to the fixture. Without the reset, an earlier test's
    // collection or waiting skills would change which steps a pass takes.
    last_blob_gc_at().store(0);
    pending_skill_files().store(false);
  }

  void open_engine(const sc::SyncCryptoState& key) {
    ASSERT_TRUE(open_sync_engine(d.paths, *d.slot, container, key));
  }
  SyncPassResult pass(const rt::CancellationToken& token = rt::CancellationToken()) {
    return run_sync_pass(*d.app, d.slot, *pool, true, token);
  }
  // The pass's own lines (target quillmere_desktop_lib::sync), level and text.
  std::vector<std::string> lines() {
    // Taking the captured lines empties the capture, so a call returns what was logged since the
    // one before. Tests also call this just to drop lines they do not check. Levels other than
    // error and warning come out as "I".
    std::vector<std::string> out;
    for (auto& l : logs.take())
      if (l.target == kPassLogTarget) out.push_back(std::string(l.level == log::Level::Error ? "E " : l.level == log::Level::Warn ? "W " : "I ") + l.message);
    return out;
  }
  // Read from disk on each call, so the tests see what a pass stored and not a copy in memory.
  SyncSettings settings() { return load_sync_settings(d.paths.app_data_dir); }
};

TEST_F(PassFixture, EmptySlotDoesNothing) {
  auto r = pass();
  ASSERT_TRUE(r);
  // An empty slot is a success without an outcome, not an error.
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(d.events->take().empty());
  EXPECT_TRUE(lines().empty());
  // The pass did not even record a result, as that would have created the file.
  EXPECT_FALSE(fs::exists(d.settings_file()));
}

TEST_F(PassFixture, MergeRepairsTheIndexAndTellsTheInterface) {
  Remote a(container, group_key());
  a.add("c1", "From A", "a searchable needle");
  a.publish();
  // The old failure is planted so that a successful pass can be seen to clear it.
  d.write_settings(R"({"enabled": true, "onboarded": true, "last_pass_error": "an old failure"})");
  open_engine(group_key());

  auto r = pass();
  ASSERT_TRUE(r) << r.error().full();
  ASSERT_TRUE(r->has_value());
  const SyncOutcome o = **r;
  ASSERT_GT(o.rows_merged, 0u) << o.outcome;
  EXPECT_EQ(lines(), std::vector<std::string>{"I Sync pulled " + std::to_string(o.rows_merged) + " rows"});
  EXPECT_EQ(d.events->take(), (Events{{"sync-merged", std::to_string(o.rows_merged)}}));
  EXPECT_EQ(settings().last_pass_error, std::nullopt);
  EXPECT_TRUE(fs::exists(d.key_file()));
  // The word reached this database only through the merge, so a match means that the repair
  // indexed the merged row.
  EXPECT_EQ(pool->query("SELECT message_id FROM messages_fts WHERE messages_fts MATCH 'needle'").size(), 1u);
  EXPECT_GT(last_blob_gc_at().load(), 0) << "the first merging pass of a process collects";

  // The repair wrote to the index, so the next pass publishes that; the day's collection is
  // not repeated although it republished.
  const auto claimed = last_blob_gc_at().load();
  auto again = pass();
  // Two layers are checked: the outer result says that the pass did not fail, the inner optional
  // that there was an engine to run.
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ((*again)->outcome, "flushed");
  EXPECT_EQ(lines(), std::vector<std::string>{"I Sync flushed pending local writes"});
  EXPECT_EQ(last_blob_gc_at().load(), claimed);
  // Nothing new at all: nothing logged or sent.
  auto quiet = pass();
  ASSERT_TRUE(quiet && quiet->has_value());
  EXPECT_EQ((*quiet)->outcome, "up-to-date");
  EXPECT_EQ(lines(), std::vector<std::string>{});
  EXPECT_TRUE(d.events->take().empty());
}

TEST_F(PassFixture, ARemoteEditOrDeletionReachesTheIndex) {
  Remote a(container, group_key());
  a.add("c1", "From A", "the first wording");
  a.add("c2", "From A", "soon deleted");
  a.publish();
  d.write_settings(R"({"enabled": true, "onboarded": true})");
  open_engine(group_key());
  auto first = pass();
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().full());
  // Returns the ids whose indexed text holds the word. The test's wordings share no searched word,
  // so a hit identifies one version of one message.
  auto matches = [&](const char* word) {
    std::vector<std::string> ids;
    for (const auto& r : pool->query("SELECT message_id FROM messages_fts WHERE messages_fts MATCH ?", std::string(word)))
      ids.push_back(r.get<std::string>("message_id"));
    return ids;
  };
  ASSERT_EQ(matches("first"), std::vector<std::string>{"c1-m"});

  // The new time is a day after the one add() sets, as with a later edit.
  a.conn->execute("UPDATE messages SET content = '改过的 second wording', updated_at = '2026-01-02T00:00:00+00:00' "
                  "WHERE id = 'c1-m'");
  // The deletion is a mark on a row that stays in the table. The index therefore has to drop the
  // entry because of the mark, not because the row has gone.
  a.conn->execute("UPDATE messages SET deleted_at = '2026-01-02T00:00:00+00:00', "
                  "updated_at = '2026-01-02T00:00:00+00:00' WHERE id = 'c2-m'");
  a.publish();
  auto second = pass();
  ASSERT_TRUE(second && second->has_value()) << (second ? "" : second.error().full());
  ASSERT_EQ((*second)->outcome, "merged");
  // The edited and the deleted message are both reported as merged, which tells the repair about
  // either kind of change.
  EXPECT_EQ((*second)->merged_message_ids.size(), 2u);
  EXPECT_EQ(matches("first"), std::vector<std::string>{}) << "the old text is gone from the index";
  EXPECT_EQ(matches("second"), std::vector<std::string>{"c1-m"});
  EXPECT_EQ(matches("deleted"), std::vector<std::string>{});
  // The total also catches a stale or doubled entry that the three word searches would miss.
  EXPECT_EQ(pool->query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts"), 1);
}

TEST_F(PassFixture, AFailedRepairIsAWarningAndTheMergeIsStillAnnounced) {
  Remote a(container, group_key());
  a.add("c1", "From A", "a searchable needle");
  a.publish();
  d.write_settings(R"({"enabled": true, "onboarded": true})");
  open_engine(group_key());
  // An index the repair cannot write into.
  pool->execute("DROP TABLE messages_fts");
  // The table keeps its name but lacks the columns the repair writes, so the repair fails while
  // the merge into messages succeeds.
  pool->execute("CREATE TABLE messages_fts (unrelated TEXT)");

  auto r = pass();
  ASSERT_TRUE(r) << r.error().full();
  ASSERT_TRUE(r->has_value());
  const SyncOutcome o = **r;
  ASSERT_GT(o.rows_merged, 0u) << o.outcome;
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "I Sync pulled " + std::to_string(o.rows_merged) + " rows");
  EXPECT_EQ(got[1].rfind("W Incremental FTS sync failed: ", 0), 0u) << got[1];
  EXPECT_EQ(d.events->take(), (Events{{"sync-merged", std::to_string(o.rows_merged)}}));
  // A failed repair does not make the pass a failed one, so nothing is stored as its error.
  EXPECT_EQ(settings().last_pass_error, std::nullopt);
  EXPECT_EQ(pool->query("SELECT id FROM messages WHERE id = 'c1-m'").size(), 1u) << "the merged rows stay";
}

TEST_F(PassFixture, AFailedCollectionIsNotTriedAgainThatDay) {
  Remote a(container, group_key());
  a.add("c1", "From A", "first");
  a.publish();
  d.write_settings(R"({"enabled": true, "onboarded": true})");
  open_engine(group_key());
  // A "blobs" that is a file: the collection cannot list it.
  std::ofstream(container / "blobs") << "not a folder";
  // Each call empties the log, so it counts the failures since the previous call: 1 after the
  // first pass, 0 after the second.
  auto collection_failures = [&] {
    const auto got = lines();
    return std::count_if(got.begin(), got.end(),
                         [](const std::string& l) { return l.rfind("W Blob GC failed: ", 0) == 0; });
  };

  auto first = pass();
  ASSERT_TRUE(first && first->has_value());
  ASSERT_GT((*first)->rows_merged, 0u);
  EXPECT_EQ(collection_failures(), 1);

  // New rows make the second pass a merging one as well, so only the day's claim, which the failed
  // try has already used up, keeps it from collecting.
  a.add("c2", "From A again", "second");
  a.publish();
  auto second = pass();
  ASSERT_TRUE(second && second->has_value());
  ASSERT_GT((*second)->rows_merged, 0u) << "a second merging pass the same day";
  EXPECT_EQ(collection_failures(), 0) << "the failed collection was tried again";
}

TEST_F(PassFixture, DamagedArtifactUnderTheSameSlotIsAFailureNotALock) {
  Remote a(container, group_key());
  a.add("c1", "From A", "hello");
  a.publish();
  // One flipped byte in the last chunk's tag: the artifact no longer opens with the key.
  {
    // Opening for both reading and writing changes the file in place; output alone would empty it
    // first.
    std::fstream f(container / "snapshot.db.enc", std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-1, std::ios::end);
    char c = 0;
    f.read(&c, 1);
    // Reading moved the position past the byte. The seek goes back to it, and is also required
    // between a read and a write on the same stream.
    f.seekp(-1, std::ios::end);
    c ^= 0x01;
    f.write(&c, 1);
  }
  open_engine(group_key());
  // Saved beforehand, so that the check below can show the key file being kept.
  ASSERT_TRUE(save_crypto_state(d.paths.app_data_dir, group_key()));

  auto r = pass();
  ASSERT_FALSE(r);
  // Judged by the error alone this would look like a rejected key. It stays a failure because the
  // artifact's header still names this device's slot.
  EXPECT_TRUE(is_content_key_rejected(r.error())) << "the engine calls it Auth: " << r.error().full();
  const std::string full = r.error().full();
  EXPECT_EQ(lines(), std::vector<std::string>{"E Sync pass failed: " + full});
  // The payload is JSON, so the expected text goes through dump() to be quoted and escaped.
  EXPECT_EQ(d.events->take(), (Events{{"sync-error", nlohmann::json(full).dump()}}));
  // The stored text is cut to 300 bytes, while the log and the event carry the full one.
  EXPECT_EQ(settings().last_pass_error, full.substr(0, 300));
  EXPECT_FALSE(settings().needs_unlock);
  EXPECT_TRUE(fs::exists(d.key_file()));
  EXPECT_TRUE(sync_engine_active(*d.slot)) << "engine and key state stay";

  // The next good publication heals it.
  a.add("c2", "Again", "world");
  // The other device's data is intact, so it can write a good artifact. This device kept its
  // engine and key and merges that without a new unlock.
  ASSERT_TRUE(a.engine->force_publish_snapshot());
  auto healed = pass();
  ASSERT_TRUE(healed && healed->has_value()) << (healed ? "" : healed.error().full());
  EXPECT_EQ(settings().last_pass_error, std::nullopt);
}

TEST_F(PassFixture, ArtifactUnderAnotherSlotLocksTheDevice) {
  // The group was created again elsewhere under a new passphrase and key.
  Remote c(container, test_key_state("a brand new passphrase"));
  c.add("c1", "New group", "x");
  c.publish();
  open_engine(group_key());
  // The key file and the settings exist before the pass, so their state afterwards shows what a
  // lock takes away.
  ASSERT_TRUE(save_crypto_state(d.paths.app_data_dir, group_key()));
  d.write_settings(R"({"enabled": true, "onboarded": true})");

  auto r = pass();
  ASSERT_TRUE(r);
  // A lock is a success without an outcome, not an error, which is why no "sync-error" is sent and
  // no last error is stored.
  EXPECT_FALSE(r->has_value());
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].starts_with("W Sync content key rejected by the cloud artifact: ")) << l[0];
  EXPECT_EQ(d.events->take(), (Events{{"sync-locked", "null"}}));
  EXPECT_FALSE(sync_engine_active(*d.slot));
  EXPECT_EQ(d.slot->engine, nullptr);
  // The old key cannot open the new group's artifact, so the engine and the key file go. The latch
  // records that the passphrase must be entered again.
  EXPECT_TRUE(settings().needs_unlock);
  EXPECT_EQ(settings().last_pass_error, std::nullopt);
  EXPECT_FALSE(fs::exists(d.key_file()));
}

TEST_F(PassFixture, PoisonedSlotFailsThePass) {
  open_engine(group_key());
  // Sets by hand the mark that SlotLock leaves when its holder ends by an exception.
  d.slot->poisoned = true;
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "sync engine poisoned");
  // Two steps meet the mark: the blob upload warns and is skipped, then the engine step fails the
  // pass.
  EXPECT_EQ(lines(), (std::vector<std::string>{"W sync engine poisoned; skipping blob upload",
                                               "E Sync pass failed: sync engine poisoned"}));
  EXPECT_EQ(d.events->take(), (Events{{"sync-error", "\"sync engine poisoned\""}}));
  EXPECT_EQ(settings().last_pass_error, "sync engine poisoned");
}

TEST_F(PassFixture, GivenUpPassLeavesTheSlotForTheNext) {
  open_engine(group_key());
  // Another holder keeps the engine busy past this pass's limit.
  std::promise<void> held;
  std::thread busy([&] {
    SlotLock lock(*d.slot);
    held.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  });
  // Waits until the thread really has the lock; otherwise the pass could get to the slot first and
  // succeed.
  held.get_future().wait();
  // The limit of 100 ms ends well within the 800 ms for which the slot is held.
  auto limited = rt::CancellationToken().child(rt::deadline_in(std::chrono::milliseconds(100)));
  auto r = pass(limited);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "sync task join failed: time limit reached");
  busy.join();
  EXPECT_TRUE(d.events->take().empty());
  EXPECT_FALSE(fs::exists(d.settings_file())) << "nothing after the engine step ran";

  // The next pass waits for the slot and works.
  auto next = pass();
  // The pass that gave up must have left neither a mark nor a held lock behind.
  ASSERT_TRUE(next && next->has_value()) << (next ? "" : next.error().full());
  EXPECT_FALSE(d.slot->poisoned);
}

TEST_F(PassFixture, GivingUpInterruptsAMergeInProgress) {
  Remote a(container, group_key());
  a.add("big", "Big", "first");
  // The 100,000 rows make the merge long enough for the 30 ms limit below to run out before it is
  // done.
  a.conn->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
      "SELECT 'm' || i, 'big', 'user', 'row ' || i, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00' FROM n");
  a.publish();
  open_engine(group_key());
  auto count = [&] { return pool->query("SELECT id FROM messages WHERE conversation_id = 'big'").size(); };

  auto limited = rt::CancellationToken().child(rt::deadline_in(std::chrono::milliseconds(30)));
  auto r = pass(limited);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "sync task join failed: time limit reached");
  { SlotLock wait_for_the_job(*d.slot); }  // the engine job ends soon after, under the lock
  // None of the rows, rather than some: an interrupted merge takes back what it had already
  // written.
  EXPECT_EQ(count(), 0u) << "the interrupted merge rolled back";
  EXPECT_FALSE(d.slot->poisoned);
  EXPECT_TRUE(d.events->take().empty());

  auto next = pass();
  ASSERT_TRUE(next && next->has_value()) << (next ? "" : next.error().full());
  // The 100,000 generated rows and the one message from add().
  EXPECT_EQ(count(), 100001u);
}

TEST_F(PassFixture, ForcePublishBumpsTheVersionAndSavesTheKeyState) {
  ASSERT_TRUE(force_publish_local_state(*d.app, d.slot, *pool, rt::CancellationToken()));
  EXPECT_EQ(lines(), std::vector<std::string>{"I Sync force-published the local state"}) << "also with no engine";

  open_engine(group_key());
  ASSERT_TRUE(pass());
  // The version can be read from the header without the key, and a changed value shows that a new
  // artifact was written.
  const auto first = sc::read_artifact_header(container / "snapshot.db.enc").value().sync_version;
  lines();
  ASSERT_TRUE(force_publish_local_state(*d.app, d.slot, *pool, rt::CancellationToken()));
  EXPECT_NE(sc::read_artifact_header(container / "snapshot.db.enc").value().sync_version, first);
  EXPECT_TRUE(fs::exists(d.key_file()));
  EXPECT_EQ(lines(), std::vector<std::string>{"I Sync force-published the local state"});

  d.slot->poisoned = true;
  auto refused = force_publish_local_state(*d.app, d.slot, *pool, rt::CancellationToken());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "sync engine poisoned");
  // Nothing took the events earlier in this test, so a single entry also means that the successful
  // publications sent none.
  EXPECT_EQ(d.events->take(), (Events{{"sync-error", "\"sync engine poisoned\""}}));
}

TEST_F(PassFixture, SkillStepRunsWhileSkillsWaitAndNeedsTheAppState) {
  open_engine(group_key());
  ASSERT_TRUE(pass());  // publishes the first snapshot
  lines();
  // Set by hand, as though a synced skill were still waiting for its files.
  pending_skill_files().store(true);
  // Without an AppState among the managed values the step does nothing and the flag stays.
  ASSERT_TRUE(pass());
  EXPECT_TRUE(pending_skill_files().load());

  // The application state gets the same database file and the same engine slot that the pass works
  // on.
  auto st = std::make_shared<state::AppState>();
  st->db = db::init_database(d.paths.db_path.string());
  st->sync_engine = d.slot;
  ASSERT_TRUE(d.app->managed.manage(st));
  auto r = pass();
  ASSERT_TRUE(r && r->has_value());
  // Nothing was merged, so it was the flag and not new rows that started the rescan.
  EXPECT_EQ((*r)->rows_merged, 0u);
  EXPECT_FALSE(pending_skill_files().load()) << "the rescan ran and found no synced skill waiting";
  EXPECT_TRUE(fs::is_directory(d.paths.app_data_dir / "skills")) << "the rescan made the user skills folder";
  // With nothing waiting, later passes that merge nothing skip it.
  fs::remove_all(d.paths.app_data_dir / "skills");
  // With the folder removed, another rescan would show by making it again.
  ASSERT_TRUE(pass());
  EXPECT_FALSE(fs::exists(d.paths.app_data_dir / "skills"));
}

// The three ways the program publishes: a pass (sync_now, the scheduler's and the exit pass),
// the publication that follows a command's pass, and force_sync_publish. Each publishes once
// (a pass after a local write) and gives its failure as text, empty when it published.
struct PublishPath {
  const char* name;
  // The fixture is passed in because the list is shared by the tests, while each test has a device
  // of its own.
  std::function<std::string(PassFixture&, const rt::CancellationToken&)> run;
};

// Built on first use and kept for the whole run, so the references that path() gives out stay
// valid and the test names can be read from it at any time.
const std::vector<PublishPath>& publish_paths() {
  static const std::vector<PublishPath> all = {
      {"pass",
       [](PassFixture& f, const rt::CancellationToken& token) -> std::string {
         // The counter lives across calls, so a test that runs this path twice inserts "local-1"
         // and then "local-2" style ids that do not collide. Each run thus has a fresh local write
         // to publish.
         static int n = 0;
         ++n;
         f.pool->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, 'here', ?2, ?2)",
                         "local-" + std::to_string(n), std::string("2026-01-02T00:00:00+00:00"));
         auto r = f.pass(token);
         if (!r) return r.error().full();
         // A pass that succeeds without publishing, such as an "up-to-date" one, counts as a
         // failure of this path.
         return r->has_value() && (*r)->outcome == "flushed" ? "" : "nothing published";
       }},
      {"terminal",
       [](PassFixture& f, const rt::CancellationToken& token) -> std::string {
         // This path returns no result to test, so its failure is recognised by the warning it
         // logs. Reading the log also empties it.
         await_terminal_publish(f.d.slot, token);
         for (const auto& l : f.lines())
           if (l.starts_with("W Terminal")) return l;
         return "";
       }},
      {"forced",
       [](PassFixture& f, const rt::CancellationToken& token) -> std::string {
         auto r = force_publish_local_state(*f.d.app, f.d.slot, *f.pool, token);
         return r ? "" : r.error().full();
       }},
  };
  return all;
}

struct SettleFixture : PassFixture, ::testing::WithParamInterface<int> {
  // The test parameter is an index into the list of paths.
  const PublishPath& path() const { return publish_paths()[static_cast<std::size_t>(GetParam())]; }
  // Valid only while the slot holds an engine, so not after a stop or a lock.
  SyncEngine& engine() { return *d.slot->engine; }
  // This device takes in a snapshot of another device's: from then on it settles.
  void meet_another_device() {
    // This device lives only as long as the function; its snapshot in the container is what the
    // pass merges.
    Remote a(container, group_key());
    a.add("c1", "From A", "hello");
    a.publish();
    open_engine(group_key());
    auto r = pass();
    ASSERT_TRUE(r && r->has_value() && (*r)->outcome == "merged");
    ASSERT_TRUE(engine().has_seen_other_device());
    // Drops the lines and events of the preparation, so that the tests see only those of the
    // publication.
    lines();
    d.events->take();
  }
};

TEST_P(SettleFixture, ADeviceAloneInItsGroupDoesNotWait) {
  open_engine(group_key());
  ASSERT_TRUE(pass());  // the first snapshot
  int settles = 0;
  // Replaces the real wait, counts the call and returns true, which means that the wait ran to its
  // end.
  engine().set_settle_sleep([&](std::chrono::milliseconds, const rt::CancellationToken&) { return ++settles, true; });
  // The second run meets an artifact that this device published itself, and must not take it for
  // another device's.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(path().run(*this, rt::CancellationToken()), "");
  EXPECT_EQ(settles, 0);
  EXPECT_FALSE(engine().has_seen_other_device());
}

// While a publication settles, work that needs the slot goes on: here the blob store context
// that the skill step and the blob fetch read under the slot's lock.
TEST_P(SettleFixture, TheWaitHoldsNotTheSlot) {
  meet_another_device();
  // An ASSERT that fails in the helper returns from the helper only, so the test has to stop
  // itself.
  if (HasFatalFailure()) return;
  int settles = 0;
  std::future<bool> other;  // outlives the publication: it needs the slot
  bool went_on = false;
  // The parameter d hides the fixture's d inside the lambda, hence this->d below.
  engine().set_settle_sleep([&](std::chrono::milliseconds d, const rt::CancellationToken&) {
    EXPECT_EQ(d, SyncEngine::kRenameSettle);
    ++settles;
    // Runs on a thread of its own, so that a lock still held by the publication would show as a
    // timeout.
    other = std::async(std::launch::async, [&] { return get_blob_store_context(*this->d.slot).has_value(); });
    // A bound on a wait for a lock that should be free, not a timing.
    went_on = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready && other.get();
    return true;
  });
  EXPECT_EQ(path().run(*this, rt::CancellationToken()), "");
  EXPECT_EQ(settles, 1);
  EXPECT_TRUE(went_on) << "the other work waited for the settle";
  // After a timeout the task may still be waiting for the slot, so it is finished before the
  // slot's state is checked.
  if (other.valid()) other.wait();
  EXPECT_FALSE(d.slot->poisoned);
  EXPECT_TRUE(sync_engine_active(*d.slot));
}

// A caller that gives up during the settle (the exit pass at its limit, the program quitting
// under force_sync_publish) gets its answer at once, the publication as it landed, and the
// settle itself ends.
TEST_P(SettleFixture, GivingUpEndsTheWaitWithTheCancelledOutcome) {
  meet_another_device();
  if (HasFatalFailure()) return;
  // Ten minutes lie far beyond the 30 s bounds below, so only the cancellation can end the settle
  // in time.
  engine().set_rename_settle(std::chrono::minutes(10));
  std::promise<void> entered;
  std::promise<bool> left;
  engine().set_settle_sleep([&](std::chrono::milliseconds d, const rt::CancellationToken& token) {
    // A promise can be set just once, so this hook serves a single settle.
    entered.set_value();
    const bool ran_out = rt::sleep_for(d, token);
    left.set_value(ran_out);
    return ran_out;
  });
  rt::CancellationToken token;
  // The publication runs on another thread, which leaves this one free to cancel it.
  auto publishing = std::async(std::launch::async, [&] { return path().run(*this, token); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Cancelled only after the hook was entered, so the request falls within the settle and not
  // before the publication.
  token.cancel();
  ASSERT_EQ(publishing.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the caller is held";
  const std::string got = publishing.get();
  // The terminal path reports through its log line, while the other two return the same join
  // error.
  EXPECT_EQ(got, std::string(path().name) == "terminal" ? "W Terminal sync publish task failed: cancelled"
                                                        : "sync task join failed: cancelled");
  auto settle = left.get_future();
  ASSERT_EQ(settle.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the settle goes on";
  // False means that the sleep was cut short and did not run its ten minutes.
  EXPECT_FALSE(settle.get());
  { SlotLock wait_for_the_job(*d.slot); }
  EXPECT_TRUE(d.events->take().empty()) << "a publication given up reports nothing";
  EXPECT_EQ(settings().last_pass_error, std::nullopt);

  // The earlier hook could not be used again, as its promises are already set, so the next pass
  // gets one that returns at once.
  engine().set_settle_sleep([](std::chrono::milliseconds, const rt::CancellationToken&) { return true; });
  auto next = pass();
  ASSERT_TRUE(next && next->has_value()) << (next ? "" : next.error().full());
  EXPECT_FALSE(d.slot->poisoned);
}

// Sync stopped while a publication settles (the slot let go, and emptied by the stop): the
// publication that landed before the stop ends there, and writes nothing more into the
// container, though another device published meanwhile.
TEST_P(SettleFixture, AStopDuringTheWaitEndsThePublication) {
  // Set up here and not through meet_another_device(), because this device must live on to publish
  // during the settle.
  Remote a(container, group_key());
  a.add("c1", "From A", "hello");
  a.publish();
  // Its own publication inside the hook must not add a wait.
  a.engine->set_rename_settle(std::chrono::milliseconds(0));
  open_engine(group_key());
  ASSERT_TRUE(pass());
  std::string left_by_a;
  engine().set_settle_sleep([&](std::chrono::milliseconds, const rt::CancellationToken&) {
    // The stop comes from another thread, as it would from another caller, and is joined at once
    // so that the slot is empty before the other device publishes.
    std::thread([&] { clear_sync_engine(*d.slot); }).join();
    a.add("c2", "From A again", "meanwhile");
    a.publish();
    // Noted after the other device's publication; an unchanged version at the end means that
    // nothing was written over it.
    left_by_a = sc::read_artifact_header(container / "snapshot.db.enc").value().sync_version;
    return true;
  });
  EXPECT_EQ(path().run(*this, rt::CancellationToken()), "");
  ASSERT_FALSE(left_by_a.empty()) << "no settle";
  EXPECT_EQ(d.slot->engine, nullptr);
  EXPECT_EQ(sc::read_artifact_header(container / "snapshot.db.enc").value().sync_version, left_by_a);
}

// The range leaves out its upper bound and gives 0, 1 and 2, so it has to be kept equal to the
// length of publish_paths().
INSTANTIATE_TEST_SUITE_P(Paths, SettleFixture, ::testing::Range(0, 3),
                         [](const auto& info) { return std::string(publish_paths()[static_cast<std::size_t>(info.param)].name); });

TEST(SyncPass, BlobCollectionGate) {
  // This test has no fixture to reset the process-wide time, so it does so itself, here and at its
  // end.
  last_blob_gc_at().store(0);
  const std::int64_t now = 1'800'000'000;
  EXPECT_TRUE(claim_blob_gc(now));
  EXPECT_EQ(last_blob_gc_at().load(), now);
  EXPECT_FALSE(claim_blob_gc(now + 60));
  // The full spacing is not yet enough: the gate opens one second later. A refused claim leaves
  // the stored time alone, so the distance still counts from the first claim.
  EXPECT_FALSE(claim_blob_gc(now + kBlobGcSpacingSecs));
  EXPECT_TRUE(claim_blob_gc(now + kBlobGcSpacingSecs + 1));
  // A clock set back never collects, and the extreme values saturate instead of wrapping.
  EXPECT_FALSE(claim_blob_gc(0));
  last_blob_gc_at().store(std::numeric_limits<std::int64_t>::min());
  // The distance from the smallest 64-bit value to now does not fit the type. Held at the largest
  // value it exceeds the spacing, whereas a wrapped one would be negative and refuse.
  EXPECT_TRUE(claim_blob_gc(now));
  last_blob_gc_at().store(0);
}

TEST(SyncPass, JoinErrorText) {
  EXPECT_EQ(make_sync_join_error("boom").full(), "sync task join failed: boom");
  // Added context does not hide the kind of error. Corrupt data, in the next line, is no rejected
  // key and so cannot lock a device.
  EXPECT_TRUE(is_content_key_rejected(SyncError::from(sc::SyncCryptoError::auth()).context("decrypt snapshot")));
  EXPECT_FALSE(is_content_key_rejected(SyncError::from(sc::SyncCryptoError::corrupt("x"))));
}

}  // namespace
}  // namespace qm::sync
