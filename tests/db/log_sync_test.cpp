// A commit that leaves the log's flush to its caller: the connection's synchronous level only
// while the scope lives, only where the log is the write-ahead log, and the flush itself.

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "src/db/sqlite/db.h"
#include "src/db/sqlite/log_sync.h"
#include "tests/db/test_support.h"

namespace qm::db {
namespace {

using testing::TempDir;

std::int64_t level(Connection& c) { return c.query_scalar<std::int64_t>("PRAGMA synchronous"); }

TEST(LogSyncDeferred, LowersTheLevelForItsTransactionsAndPutsItBack) {
  TempDir dir;
  const std::string path = dir.file("s.db");
  auto c = Connection::open(path);
  c->exec_script("CREATE TABLE t (x)");
  ASSERT_EQ(level(*c), 2);  // FULL
  std::string log;
  {
    LogSyncDeferred deferred(*c);
    EXPECT_EQ(level(*c), 1);  // NORMAL: the commit does not flush the log
    log = deferred.log_path();
    Transaction tx(*c);
    c->execute("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  EXPECT_EQ(level(*c), 2);
  EXPECT_EQ(log, path + "-wal");
  EXPECT_TRUE(sync_write_ahead_log(log).has_value());
  // Committed for every reader at once, before the flush was asked for.
  auto other = Connection::open(path);
  EXPECT_EQ(other->query_scalar<std::int64_t>("SELECT count(*) FROM t"), 1);

  // A write that fails under the scope rolls back and the level comes back all the same.
  try {
    LogSyncDeferred deferred(*c);
    EXPECT_EQ(level(*c), 1);  // a second scope on the connection lowers it again
    Transaction tx(*c);
    c->execute("INSERT INTO t VALUES (2)");
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(level(*c), 2);
  EXPECT_EQ(c->query_scalar<std::int64_t>("SELECT count(*) FROM t"), 1);
}

// Where nothing would be gained or the flush of the log would not cover the commit, nothing
// changes and there is no log to flush.
TEST(LogSyncDeferred, LeavesOtherConnectionsAsTheyAre) {
  TempDir dir;
  {
    ConnectOptions rollback_journal;
    rollback_journal.journal_mode = std::nullopt;
    auto c = Connection::open(dir.file("j.db"), rollback_journal);
    ASSERT_EQ(c->query_scalar<std::string>("PRAGMA journal_mode"), "delete");
    LogSyncDeferred deferred(*c);
    EXPECT_EQ(level(*c), 2);
    EXPECT_EQ(deferred.log_path(), "");
  }
  {
    auto c = Connection::open(dir.file("n.db"));
    c->exec_script("PRAGMA synchronous = NORMAL");
    {
      LogSyncDeferred deferred(*c);
      EXPECT_EQ(deferred.log_path(), "");
    }
    EXPECT_EQ(level(*c), 1);
  }
  {
    auto c = Connection::open(dir.file("t.db"));
    c->exec_script("CREATE TABLE t (x)");
    Transaction tx(*c);
    EXPECT_THROW(LogSyncDeferred{*c}, DbError);  // the engine would refuse the change
    tx.commit();
    EXPECT_EQ(level(*c), 2);
  }
}

TEST(SyncWriteAheadLog, NothingToFlushAndFailures) {
  TempDir dir;
  EXPECT_TRUE(sync_write_ahead_log("").has_value());
  // Gone: the last connection checkpointed it into the database and removed it.
  EXPECT_TRUE(sync_write_ahead_log(dir.file("gone.db-wal")).has_value());
  std::ofstream(dir.file("plain")) << "x";
  const auto failed = sync_write_ahead_log(dir.file("plain") + "/x.db-wal");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("open " + dir.file("plain") + "/x.db-wal: "), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace qm::db
