// The merge of a remote snapshot, on real databases: newer rows win, tombstones travel, natural
// keys keep the local row, filters and missing parents hold rows back, and only columns both
// sides have (named by the local schema) are exchanged.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sync/fixture.h"

namespace qm::sync {
namespace {

using namespace testing;

// Merges one device's database file straight into another's by calling the merge function, without
// running a sync cycle or touching the container. Tests write rows on both devices through their
// own connections, merge over a separate connection to the local file, then check the statistics
// per table and the rows that remain. Timestamps are small offsets from one fixed instant, so a
// larger number means a later edit. The merge attaches the remote file to the local connection
// under a fixed name and must detach it again, even after a failure, or the next merge on that
// connection could not attach.
class SyncMerge : public ::testing::Test {
 protected:
  // The local side is device a's database through its own engine connection; the remote
  // snapshot is device b's database file.
  void SetUp() override { local_ = Db::open(p.a.db_path().string()).value(); }
  // An error becomes an exception and ends the test, so cases that expect a failure call
  // merge_snapshot() directly.
  std::vector<TableMergeStats> merge() {
    auto r = merge_snapshot(*local_, p.b.db_path(), synced_tables());
    if (!r) throw std::runtime_error(r.error().full());
    return *r;
  }
  static TableMergeStats stats_of(const std::vector<TableMergeStats>& all, const std::string& table) {
    for (const auto& s : all)
      if (s.table == table) return s;
    // The counts of -1 make a table missing from the result fail a check for 0, which would
    // otherwise look like a table with nothing to do.
    return {"<absent>", -1, -1, {}};
  }
  // Attached databases belong to a single connection, so the question has to be put to local_ and
  // not to the device's own connection.
  bool remote_attached() {
    auto s = local_->prepare("SELECT COUNT(*) FROM pragma_database_list WHERE name = 'remote_db'").value();
    (void)s.step();
    return s.int64(0) != 0;
  }
  Pair p;
  std::unique_ptr<Db> local_;
};

TEST_F(SyncMerge, NewRowsAreInsertedWithTheirParents) {
  p.b.add_conversation("c1", "remote", 1);
  p.b.add_message("m1", "c1", "hello", 2);
  auto s = merge();
  EXPECT_EQ(stats_of(s, "conversations").inserted, 1);
  // A message is held back while its conversation is missing, so this insert also shows that
  // conversations are merged before messages within one call.
  EXPECT_EQ(stats_of(s, "messages").inserted, 1);
  EXPECT_EQ(stats_of(s, "messages").updated, 0);
  EXPECT_EQ(p.a.rows("messages"), p.b.rows("messages"));
  EXPECT_FALSE(remote_attached());
}

TEST_F(SyncMerge, NewerRowWinsAndEqualOrOlderKeepsTheLocal) {
  struct Case {
    const char* name;
    std::string local_at;
    std::string remote_at;
    bool overwritten;
  };
  const Case cases[] = {
      {"remote later", stamp(1), stamp(2), true},
      {"same time", stamp(2), stamp(2), false},
      {"remote earlier", stamp(3), stamp(2), false},
      {"local unreadable", "", stamp(2), true},
      {"remote unreadable", stamp(2), "not a time", false},
      {"both unreadable", "", "garbage", false},
  };
  // Cases share the two databases but each has its own id, from "c0" up. Rows of earlier cases
  // stay in place and add nothing to later counts: an overwritten row now equals the remote one,
  // and a kept row is kept again.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "c" + std::to_string(n++);
    // The differing created_at markers, "x" here and "y" on the remote, show later which side a
    // row came from.
    p.a.app().execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, 'local', 'x', ?2)", id, c.local_at);
    p.b.app().execute("INSERT INTO conversations (id, title, active_message_id, created_at, updated_at) VALUES (?1, 'remote', 'am', 'y', ?2)", id, c.remote_at);
    auto s = merge();
    EXPECT_EQ(stats_of(s, "conversations").updated, c.overwritten ? 1 : 0) << c.name;
    EXPECT_EQ(stats_of(s, "conversations").inserted, 0) << c.name;
    auto title = local_->prepare("SELECT title, active_message_id, created_at FROM conversations WHERE id = ?1").value();
    title.bind(1, id);
    ASSERT_TRUE(title.step().value());
    if (c.overwritten) {
      // An overwrite replaces the whole row, including created_at and active_message_id, and not
      // just the title and the update time.
      EXPECT_EQ(title.text(0) + "|" + title.text(1) + "|" + title.text(2), "remote|am|y") << c.name;
    } else {
      EXPECT_EQ(title.text(0) + "|" + title.text(2), "local|x") << c.name;
    }
  }
}

// Deleting sets deleted_at and updated_at together, so a tombstone is an ordinary row with a later
// time. A deletion at 3 beats a copy from 1, while a deletion at 4 loses to an edit at 5.
TEST_F(SyncMerge, TombstonesTravelByTheSameRule) {
  p.a.add_conversation("live", "t", 1);
  p.a.add_conversation("kept", "t", 5);
  p.b.add_conversation("live", "t", 1);
  p.b.add_conversation("kept", "t", 1);
  p.b.delete_conversation("live", 3);  // later than the local copy
  p.b.delete_conversation("kept", 4);  // older than the local edit at 5
  merge();
  // Rows come back ordered by id, so "kept" is at index 0 and "live" at index 1.
  auto rows = p.a.rows("conversations");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[1].find(stamp(3)), std::string::npos) << rows[1];            // live became a tombstone
  EXPECT_TRUE(rows[0].ends_with("|<null>")) << rows[0];                       // kept stays live
}

TEST_F(SyncMerge, TheMessagesWrittenAreReportedByIdAndNoOthers) {
  p.a.add_conversation("c1", "t", 1);
  p.b.add_conversation("c1", "t", 1);
  p.b.add_conversation("orphan-parent", "t", 1);
  struct Case {
    const char* id;
    std::int64_t local_ms;  // 0: no local row
    std::int64_t remote_ms;
    bool written;
  };
  const Case cases[] = {
      {"m-new", 0, 2, true},
      {"m-edited-remotely", 2, 3, true},
      {"m-same-time", 2, 2, false},
      {"m-edited-here", 4, 3, false},
      {"m-deleted-remotely", 2, 5, true},
  };
  for (const auto& c : cases) {
    if (c.local_ms) p.a.add_message(c.id, "c1", "local text", c.local_ms);
    p.b.add_message(c.id, "c1", "remote text", c.remote_ms);
  }
  // updated_at stays at 5, later than the local 2, so the deletion is written and its id reported
  // like any other edit.
  p.b.app().execute("UPDATE messages SET deleted_at = updated_at WHERE id = 'm-deleted-remotely'");
  // A message whose conversation this device lacks waits for a later merge: not written.
  p.b.add_message("m-orphan", "orphan-parent", "x", 2);
  p.b.app().execute("DELETE FROM conversations WHERE id = 'orphan-parent'");

  auto s = merge();
  auto written = stats_of(s, "messages").written_keys;
  // Both lists are sorted because the order in which keys are reported is not part of what is
  // checked.
  std::sort(written.begin(), written.end());
  std::vector<std::string> expected;
  for (const auto& c : cases)
    if (c.written) expected.push_back(c.id);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);
  // The reported keys must agree with the counters: "m-new" is inserted and two messages are
  // updated, which makes three.
  EXPECT_EQ(stats_of(s, "messages").inserted + stats_of(s, "messages").updated,
            static_cast<std::int64_t>(expected.size()));
  EXPECT_TRUE(stats_of(s, "conversations").written_keys.empty()) << "only the tables that ask report keys";
  // After the first merge the written rows carry the same times on both sides, and equal times
  // keep the local row, so the second merge writes no message.
  EXPECT_TRUE(stats_of(merge(), "messages").written_keys.empty()) << "a merge that writes nothing reports nothing";
}

// The two "bob" rows have different ids but the same username. The remote one is later, 2 against
// 1, yet the local row stays, because the rule of the newer row applies to rows with the same id.
// The collision counts neither as an insert nor as an update, and "alice" still goes in.
TEST_F(SyncMerge, NaturalKeyCollisionKeepsTheLocalRow) {
  p.a.add_user("u-local", "bob", 1);
  p.b.add_user("u-remote", "bob", 2);
  p.b.add_user("u-other", "alice", 2);
  auto s = merge();
  EXPECT_EQ(stats_of(s, "users").inserted, 1);
  EXPECT_EQ(stats_of(s, "users").updated, 0);
  auto users = p.a.rows("users");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_TRUE(users[0].starts_with("u-local|bob|")) << users[0];
  EXPECT_TRUE(users[1].starts_with("u-other|alice|")) << users[1];
}

TEST_F(SyncMerge, SkillsOfOtherSourcesAndTheirLinksStayHome) {
  // The assistant exists on both sides (its model row is beside the point here).
  for (auto* d : {&p.a, &p.b}) {
    // The assistant names a model "m" that has no row, which foreign key enforcement would refuse.
    // The setting belongs to a connection, so it affects the devices' own connections and not
    // local_, which does the merging.
    d->app().execute("PRAGMA foreign_keys = OFF");
    d->app().execute("INSERT INTO assistants (id, name, system_prompt, model_id, created_at, updated_at) VALUES ('as', 'n', 'p', 'm', 'x', ?1)", stamp(1));
  }
  for (auto [id, source] : {std::pair{"s-user", "user"}, {"s-builtin", "builtin"}, {"s-outside", "claude"}})
    p.b.app().execute("INSERT INTO skills (id, name, source, path, created_at, updated_at) VALUES (?1, ?1, ?2, ?1, 'x', ?3)",
                      std::string(id), std::string(source), stamp(1));
  for (auto skill : {"s-user", "s-outside"})
    p.b.app().execute("INSERT INTO assistant_skills (id, assistant_id, skill_id, created_at, updated_at) VALUES (?1, 'as', ?2, 'x', ?3)",
                      std::string("link-") + skill, std::string(skill), stamp(1));
  // The outside skill already exists locally under the same id: its link still does not travel.
  p.a.app().execute("INSERT INTO skills (id, name, source, path, created_at, updated_at) VALUES ('s-outside', 's-outside', 'claude', 'p', 'x', ?1)", stamp(0));
  auto s = merge();
  // The two inserted skills are "s-user" and "s-builtin". Just one link goes in, since "s-builtin"
  // has none and the link of "s-outside" is filtered out.
  EXPECT_EQ(stats_of(s, "skills").inserted, 2);
  EXPECT_EQ(stats_of(s, "assistant_skills").inserted, 1);
  auto links = p.a.rows("assistant_skills");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_TRUE(links[0].starts_with("link-s-user|")) << links[0];
}

TEST_F(SyncMerge, MissingParentHoldsTheRowBackUntilALaterMerge) {
  p.b.add_conversation("c1", "parent", 1);
  p.b.add_message("m1", "c1", "child", 2);
  // A first snapshot with the message but not its conversation.
  qm::test::TempFolder tmp("sync-orphan");
  const auto partial = tmp / "partial.db";
  // The copy is taken from the remote device and trimmed afterwards, so the remote itself keeps
  // the conversation for the second merge.
  p.b.app().execute("VACUUM INTO ?1", partial.string());
  {
    auto c = Db::open(partial.string()).value();
    ASSERT_TRUE(c->exec("DELETE FROM conversations"));
  }
  // A missing parent is no error: the merge succeeds and leaves the message out.
  auto first = merge_snapshot(*local_, partial, synced_tables()).value();
  EXPECT_EQ(stats_of(first, "messages").inserted, 0);
  EXPECT_TRUE(p.a.rows("messages").empty());
  // The message has not changed since the first merge, yet it now goes in. Held-back rows must
  // therefore be considered again each time, and not be marked as seen.
  auto second = merge();
  EXPECT_EQ(stats_of(second, "conversations").inserted, 1);
  EXPECT_EQ(stats_of(second, "messages").inserted, 1);
}

TEST_F(SyncMerge, ColumnsAreTheIntersectionNamedByTheLocalSchema) {
  p.a.add_conversation("c1", "local", 1);
  qm::test::TempFolder tmp("sync-cols");
  const auto remote = tmp / "remote.db";
  {
    auto c = Db::open(remote.string()).value();
    // No active_message_id; an extra column whose name would break a statement built from it.
    ASSERT_TRUE(c->exec("CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, "
                        "deleted_at TEXT, \"x\"\"); DROP TABLE users; --\" TEXT)"));
    ASSERT_TRUE(c->exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL)"));
    // The remote schema is one version older than the local 13 set below, and such a snapshot must
    // still merge.
    ASSERT_TRUE(c->exec("INSERT INTO meta VALUES ('schema_version', '12', 'x')"));
    ASSERT_TRUE(c->exec("INSERT INTO conversations VALUES ('c1', 'remote', 'x', '" + stamp(2) + "', NULL, 'boom')"));
    ASSERT_TRUE(c->exec("INSERT INTO conversations VALUES ('c2', 'new', 'x', '" + stamp(2) + "', NULL, 'boom')"));
  }
  // The remote has no such column, so updating the row must leave this value alone. updated_at
  // stays at 1, and the remote row at 2 still wins.
  p.a.app().execute("UPDATE conversations SET active_message_id = 'kept' WHERE id = 'c1'");
  ASSERT_TRUE(meta_set(*local_, "schema_version", "13"));
  auto s = merge_snapshot(*local_, remote, synced_tables());
  ASSERT_TRUE(s) << s.error().full();
  ASSERT_EQ(s->size(), 1u);  // only the registered tables the remote has
  EXPECT_EQ(stats_of(*s, "conversations").inserted, 1);
  EXPECT_EQ(stats_of(*s, "conversations").updated, 1);
  auto rows = p.a.rows("conversations");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].starts_with("c1|remote|kept|")) << rows[0];
  // For an inserted row the column the remote lacks is left out of the statement and takes its
  // default, NULL.
  EXPECT_TRUE(rows[1].starts_with("c2|new|<null>|")) << rows[1];
  // The users table must still exist, which shows that the odd remote column name was never run as
  // part of a statement.
  auto users = local_->scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'users'");
  EXPECT_EQ(users.value(), 1);
}

TEST_F(SyncMerge, NoCommonColumnsFailsAndRollsBackEarlierTables) {
  qm::test::TempFolder tmp("sync-nocols");
  const auto remote = tmp / "remote.db";
  {
    auto c = Db::open(remote.string()).value();
    // This table could be merged by itself, so its row is already in when the users table fails.
    // One transaction spans all tables, and the rollback takes the row out again.
    ASSERT_TRUE(c->exec("CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT)"));
    ASSERT_TRUE(c->exec("INSERT INTO conversations VALUES ('c1', 't', 'x', '" + stamp(1) + "')"));
    ASSERT_TRUE(c->exec("CREATE TABLE users (nothing_shared TEXT)"));
    ASSERT_TRUE(c->exec("INSERT INTO users VALUES ('x')"));
  }
  auto s = merge_snapshot(*local_, remote, synced_tables());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().full(), "table users has no common columns between local and remote");
  EXPECT_TRUE(p.a.rows("conversations").empty());
  EXPECT_FALSE(remote_attached());
  // SQLite creates a missing file when it is attached, so a wrong path would look like an empty
  // snapshot. The merge has to report the absent file instead.
  auto missing = merge_snapshot(*local_, tmp / "absent.db", synced_tables());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "remote snapshot not found: " + (tmp / "absent.db").string());
  // The connection is clean: the next merge attaches again.
  EXPECT_NO_THROW(merge());
}

// Of the three conversations, one user and one skill added locally, two rows count as unshipped.
// "same" has equal times on both sides and does not count, whereas "newer" does, with 5 against 4.
TEST_F(SyncMerge, UnshippedCountSeesNewerLocalRowsAndNaturalKeys) {
  p.a.add_conversation("same", "t", 1);
  p.b.add_conversation("same", "t", 1);
  p.a.add_conversation("newer", "t", 5);
  p.b.add_conversation("newer", "t", 4);
  p.a.add_conversation("only-local", "t", 1);
  p.a.add_user("u1", "bob", 1);
  p.b.add_user("u2", "bob", 1);  // same natural key, other id: counts as shipped
  p.a.app().execute("INSERT INTO skills (id, name, source, path, created_at, updated_at) VALUES ('sk', 'sk', 'claude', 'p', 'x', 'y')");
  // The count reads the remote through the attached name remote_db and does not attach it itself,
  // so the caller must do that first, as is done here by hand.
  auto attach = local_->prepare("ATTACH DATABASE ?1 AS remote_db").value();
  attach.bind(1, p.b.db_path().string());
  ASSERT_TRUE(attach.step());
  auto n = count_unshipped_local_rows(*local_, synced_tables());
  // Detaching comes before the result is checked, so a failed count does not leave the remote
  // attached.
  ASSERT_TRUE(local_->exec("DETACH DATABASE remote_db"));
  ASSERT_TRUE(n) << n.error().full();
  EXPECT_EQ(*n, 2);  // "newer" and "only-local"; the outside skill is not synced
}

}  // namespace
}  // namespace qm::sync
