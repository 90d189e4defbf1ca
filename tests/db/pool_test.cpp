// The connection pool with real threads on real files.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include <sqlite3.h>

#include "platform/runtime/oneshot.h"
#include "src/db/sqlite/db.h"
#include "tests/db/test_support.h"
#include "tests/support/wait.h"

namespace qm::db {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(Pool, OpeningCreatesTheFileAndKeepsOneIdleConnection) {
  TempDir dir;
  auto path = dir.file("data.db");
  auto pool = Pool::open(path);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(pool->open_connections(), 1u);
  EXPECT_EQ(pool->idle_connections(), 1u);
  pool->exec_script("CREATE TABLE t (x)");
  EXPECT_EQ(pool->open_connections(), 1u);  // the statement reused the idle connection
}

TEST(Pool, OpeningAFolderFailsAndCreatesNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "data.db");
  EXPECT_THROW(Pool::open(dir.file("data.db")), DbError);
  EXPECT_THROW(Pool::open(dir.file("missing/data.db")), DbError);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(Pool, SixthTransactionWaitsThenTimesOut) {
  TempDir dir;
  PoolOptions o;
  o.acquire_timeout = 300ms;
  auto pool = Pool::open(dir.file("p.db"), o);
  pool->exec_script("CREATE TABLE t (x)");
  std::vector<PooledConnection> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(pool->acquire());
    held.back()->exec_script("BEGIN");
    held.back()->query("SELECT count(*) FROM t");
  }
  EXPECT_EQ(pool->open_connections(), 5u);
  try {
    pool->acquire();
    FAIL() << "a sixth connection was lent";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), DbError::Kind::PoolTimeout);
  }
  // A waiter is served as soon as one holder finishes.
  auto waiter = std::async(std::launch::async, [&] { return pool->acquire_for(5s)->query_scalar<int>("SELECT 7"); });
  ASSERT_TRUE(qm::test::wait_until([&] { return pool->waiting_callers() == 1; }));
  held.pop_back();  // rolled back and returned
  EXPECT_EQ(waiter.get(), 7);
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
  TempDir dir;
  PoolOptions o;
  o.max_connections = 1;
  auto pool = Pool::open(dir.file("f.db"), o);
  auto holder = pool->acquire();
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      auto c = pool->acquire();
      std::lock_guard lk(mu);
      order.push_back(i);
    });
    // Each waiter is queued before the next one arrives.
    while (pool->waiting_callers() < static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(1ms);
  }
  holder.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Pool, DroppedTransactionIsRolledBackOnReturn) {
  TempDir dir;
  PoolOptions o;
  o.max_connections = 1;
  auto pool = Pool::open(dir.file("r.db"), o);
  pool->exec_script("CREATE TABLE t (x)");
  {
    auto c = pool->acquire();
    c->exec_script("BEGIN IMMEDIATE");
    c->execute("INSERT INTO t VALUES (1)");
  }
  auto c = pool->acquire();
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(c->query_scalar<int>("SELECT count(*) FROM t"), 0);
}

TEST(Pool, IdleAndOldConnectionsAreReplaced) {
  TempDir dir;
  PoolOptions o;
  o.idle_timeout = 50ms;
  auto pool = Pool::open(dir.file("i.db"), o);
  pool->exec_script("CREATE TABLE t (x); INSERT INTO t VALUES (42);");
  {
    // A temporary table lives only on the connection that made it, so it tells connections
    // apart where an address could be reused by the next allocation.
    auto c = pool->acquire();
    c->exec_script("CREATE TEMP TABLE marker (x)");
    EXPECT_EQ(c->query_scalar<int>("SELECT count(*) FROM sqlite_temp_master WHERE name = 'marker'"), 1);
  }
  std::this_thread::sleep_for(120ms);
  auto c = pool->acquire();
  // a new connection, seeing the same data
  EXPECT_EQ(c->query_scalar<int>("SELECT count(*) FROM sqlite_temp_master WHERE name = 'marker'"), 0);
  EXPECT_EQ(c->query_scalar<int>("SELECT x FROM t"), 42);
  EXPECT_EQ(pool->open_connections(), 1u);

  PoolOptions life;
  life.max_lifetime = 50ms;
  auto pool2 = Pool::open(dir.file("l.db"), life);
  {
    auto c2 = pool2->acquire();
    c2->exec_script("CREATE TABLE t (x)");
    std::this_thread::sleep_for(80ms);
  }
  EXPECT_EQ(pool2->open_connections(), 0u);  // returned past its lifetime: closed
}

TEST(Pool, ManyThreadsReadAndWriteWithoutLockFailures) {
  TempDir dir;
  auto pool = Pool::open(dir.file("busy.db"));
  pool->exec_script("CREATE TABLE counter (id INTEGER PRIMARY KEY, n INTEGER NOT NULL);"
                    "INSERT INTO counter VALUES (1, 0);"
                    "CREATE TABLE log (id INTEGER PRIMARY KEY AUTOINCREMENT, who INTEGER, v TEXT);");
  constexpr int kThreads = 12;
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  std::string first_error;
  std::mutex emu;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        try {
          if ((r + t) % 3 == 0) {
            auto c = pool->acquire();
            Transaction tx(*c);
            auto n = c->query_scalar<std::int64_t>("SELECT n FROM counter WHERE id = 1");
            c->execute("UPDATE counter SET n = ? WHERE id = 1", n + 1);
            c->execute("INSERT INTO log (who, v) VALUES (?, ?)", t, std::to_string(n));
            tx.commit();
          } else if ((r + t) % 3 == 1) {
            pool->execute("INSERT INTO log (who, v) VALUES (?, 'single')", t);
          } else {
            pool->query("SELECT who, count(*) FROM log GROUP BY who");
          }
        } catch (const std::exception& e) {
          std::lock_guard lk(emu);
          if (failures++ == 0) first_error = e.what();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  // Every read-modify-write transaction counted exactly once.
  int expected = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r)
      if ((r + t) % 3 == 0) ++expected;
  EXPECT_EQ(pool->query_scalar<int>("SELECT n FROM counter"), expected);
  EXPECT_LE(pool->open_connections(), 5u);
}

TEST(Pool, EveryLentConnectionEnforcesForeignKeys) {
  TempDir dir;
  auto pool = Pool::open(dir.file("fk.db"));
  pool->exec_script("CREATE TABLE p (id TEXT PRIMARY KEY); CREATE TABLE c (p TEXT REFERENCES p(id));");
  std::vector<PooledConnection> all;
  for (int i = 0; i < 5; ++i) all.push_back(pool->acquire());  // five distinct connections
  for (auto& c : all) EXPECT_THROW(c->execute("INSERT INTO c VALUES ('orphan')"), DbError);
}

// The default file layer with its sleep reported: SQLite's busy wait sleeps through it, so the
// first sleep shows a connection waiting for a lock. Connections opened while it is the
// default use it; everything else goes to the real layer.
class SleepReportingVfs {
 public:
  // The real layer keeps its own data in the copy (its app data), so the copy finds this
  // object through a static instead.
  SleepReportingVfs() : real_(sqlite3_vfs_find(nullptr)), vfs_(*real_) {
    current_ = this;
    vfs_.zName = "qm-test-sleep-reporting";
    vfs_.xSleep = [](sqlite3_vfs*, int micros) {
      current_->slept.set(true);
      return current_->real_->xSleep(current_->real_, micros);
    };
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SleepReportingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
    current_ = nullptr;
  }
  rt::OneShot<bool> slept;

 private:
  static inline SleepReportingVfs* current_ = nullptr;
  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
};

TEST(Pool, TwoPoolsOnOneFileMeetThroughTheBusyTimeout) {
  TempDir dir;
  auto path = dir.file("two.db");
  auto a = Pool::open(path);
  a->exec_script("CREATE TABLE t (x)");
  auto writer = a->acquire();
  writer->exec_script("BEGIN IMMEDIATE");
  writer->execute("INSERT INTO t VALUES (1)");
  SleepReportingVfs layer;
  auto b = Pool::open(path);
  auto other = std::async(std::launch::async, [&] { return b->execute("INSERT INTO t VALUES (2)"); });
  // The other pool's writer is inside its busy wait before the lock is let go.
  ASSERT_TRUE(layer.slept.wait({}, rt::deadline_in(10s)));
  writer->exec_script("COMMIT");
  EXPECT_EQ(other.get(), 1);  // waited for the lock instead of failing
  EXPECT_EQ(a->query_scalar<int>("SELECT count(*) FROM t"), 2);
}

TEST(Pool, ClosingRefusesNewCallersAndLeavesTheFileCompleteWithoutItsWal) {
  TempDir dir;
  auto path = dir.file("data.db");
  auto pool = Pool::open(path);
  pool->exec_script("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3)");
  ASSERT_EQ(pool->query_scalar<std::string>("PRAGMA journal_mode"), "wal");
  auto lent = pool->acquire();  // a caller still busy when exit comes
  auto other = pool->acquire();
  other.release();  // idle at close

  pool->close();
  EXPECT_EQ(pool->idle_connections(), 0u);
  try {
    pool->acquire();
    FAIL() << "a closed pool lent a connection";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), DbError::Kind::Usage);
  }
  EXPECT_EQ(lent->query_scalar<int>("SELECT count(*) FROM t"), 3) << "a lent connection still works";
  lent.release();  // the last one: closed, not kept
  EXPECT_EQ(pool->open_connections(), 0u);

  std::error_code ec;
  auto wal = std::filesystem::file_size(path + "-wal", ec);
  EXPECT_TRUE(ec || wal == 0) << wal << " bytes left in the WAL";
  auto copy = dir.file("copy.db");
  std::filesystem::copy_file(path, copy);
  EXPECT_EQ(Pool::open(copy)->query_scalar<int>("SELECT count(*) FROM t"), 3);
}

}  // namespace
}  // namespace qm::db
