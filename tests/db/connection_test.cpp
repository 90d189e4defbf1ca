// The SQLite wrapper against real database files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "src/db/sqlite/db.h"
#include "tests/db/test_support.h"

namespace qm::db {
namespace {

using testing::TempDir;

TEST(Connection, ValuesRoundTripWithTheirTypes) {
  TempDir dir;
  auto c = Connection::open(dir.file("v.db"));
  c->exec_script("CREATE TABLE t (a, b, c, d, e)");
  Blob blob{0, 1, 2, 255};
  std::optional<std::string> none;
  c->execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", std::int64_t{1} << 40, 0.25,
             std::string("h\0i", 3), blob, none);
  auto row = c->query_one("SELECT a, b, c, d, e FROM t");
  EXPECT_EQ(row.get<std::int64_t>(0), std::int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(row.get<double>("b"), 0.25);
  EXPECT_EQ(row.get<std::string>(2), std::string("h\0i", 3));
  EXPECT_EQ(row.get<Blob>(3), blob);
  EXPECT_TRUE(row.is_null(4));
  EXPECT_EQ(row.get<std::optional<std::string>>(4), std::nullopt);
  // Strict reading: NULL is not text, text is not an integer, a large integer is no int32.
  EXPECT_THROW(row.get<std::string>(4), DbError);
  EXPECT_THROW(row.get<std::int64_t>(2), DbError);
  EXPECT_THROW(row.get<std::int32_t>(0), DbError);
  EXPECT_THROW(row.get<std::string>("nope"), DbError);
}

TEST(Connection, NamedAndNumberedParameters) {
  TempDir dir;
  auto c = Connection::open(dir.file("p.db"));
  auto st = c->prepare("SELECT :x || ?2");
  st.bind(":x", "a").bind(2, std::string("b"));
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get<std::string>(0), "ab");
  EXPECT_THROW(st.bind(":missing", 1), DbError);
}

TEST(Connection, RefusesMoreThanOneStatementPerPrepare) {
  TempDir dir;
  auto c = Connection::open(dir.file("m.db"));
  EXPECT_THROW(c->prepare("SELECT 1; DROP TABLE x"), DbError);
  EXPECT_NO_THROW(c->prepare("SELECT 1;  "));
}

TEST(Connection, StatementCacheReusesAndBounds) {
  TempDir dir;
  ConnectOptions o;
  o.statement_cache = 3;
  auto c = Connection::open(dir.file("c.db"), o);
  for (int i = 0; i < 10; ++i) c->query("SELECT ?", i % 5);
  EXPECT_LE(c->cached_statements(), 3u);
  // Two live uses of one SQL text get two distinct statements.
  auto a = c->prepare("SELECT ?");
  auto b = c->prepare("SELECT ?");
  a.bind(1, 1);
  b.bind(1, 2);
  ASSERT_TRUE(a.step());
  ASSERT_TRUE(b.step());
  EXPECT_EQ(a.get<int>(0), 1);
  EXPECT_EQ(b.get<int>(0), 2);
}

TEST(Connection, CachedStatementComesBackClean) {
  TempDir dir;
  auto c = Connection::open(dir.file("r.db"));
  c->exec_script("CREATE TABLE t (x)");
  c->execute("INSERT INTO t VALUES (?)", 5);
  {
    auto st = c->prepare("SELECT ?1 IS NULL");
    st.bind(1, 7);
    ASSERT_TRUE(st.step());
  }
  // Left mid-step with a binding: the next user sees neither.
  EXPECT_EQ(c->query_scalar<int>("SELECT ?1 IS NULL"), 1);
}

TEST(Connection, ForeignKeysAndBusyTimeoutOnEveryConnection) {
  TempDir dir;
  auto path = dir.file("fk.db");
  auto first = Connection::open(path);
  first->exec_script("CREATE TABLE p (id TEXT PRIMARY KEY);"
                     "CREATE TABLE ch (id TEXT PRIMARY KEY, p TEXT REFERENCES p(id));");
  for (int i = 0; i < 3; ++i) {
    auto c = Connection::open(path);
    EXPECT_EQ(c->query_scalar<int>("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(c->query_scalar<int>("PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(c->query_scalar<std::string>("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(c->query_scalar<int>("PRAGMA cache_size"), -8192);  // KiB, not the engine's 2 MiB
    EXPECT_THROW(c->execute("INSERT INTO ch VALUES (?, ?)", "c", "missing"), DbError);
  }
}

TEST(Connection, OpensExactlyTheNamedFile) {
  TempDir dir;
  for (std::string name : {"a%41b.db", "with #hash.db", "sp ace?.db", "file:x.db"}) {
    auto path = dir.file(name);
    Connection::open(path)->exec_script("CREATE TABLE t (x)");
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
  }
}

TEST(Connection, RefusesFoldersMissingFoldersAndForeignFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder.db");
  EXPECT_THROW(Connection::open(dir.file("folder.db")), DbError);

  EXPECT_THROW(Connection::open(dir.file("nope/x.db")), DbError);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nope"));

  auto junk = dir.file("junk.db");
  std::string text(8192, 'j');
  std::ofstream(junk) << text;
  EXPECT_THROW(Connection::open(junk), DbError);
  std::ifstream in(junk);
  std::string back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, text);  // nothing written to it
}

TEST(Transaction, RollsBackUnlessCommitted) {
  TempDir dir;
  auto c = Connection::open(dir.file("t.db"));
  c->exec_script("CREATE TABLE t (x)");
  {
    Transaction tx(*c);
    c->execute("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(c->query_scalar<int>("SELECT count(*) FROM t"), 0);
  EXPECT_FALSE(c->in_transaction());
  {
    Transaction tx(*c);
    c->execute("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  EXPECT_EQ(c->query_scalar<int>("SELECT count(*) FROM t"), 1);
}

// A Transaction inside the caller's one is a savepoint: its rollback undoes only its own
// writes, its commit hands them to the caller, whose rollback undoes them all.
TEST(Transaction, InsideAnotherItIsPartOfTheCallersTransaction) {
  TempDir dir;
  auto c = Connection::open(dir.file("n.db"));
  c->exec_script("CREATE TABLE t (x)");
  struct Case {
    bool inner_commits;
    bool outer_commits;
    std::vector<int> left;
  };
  for (const Case& k : {Case{true, true, {1, 2, 3}}, Case{false, true, {1, 3}},
                        Case{true, false, {}}, Case{false, false, {}}}) {
    c->execute("DELETE FROM t");
    {
      Transaction outer(*c);
      c->execute("INSERT INTO t VALUES (1)");
      {
        Transaction inner(*c);
        EXPECT_TRUE(inner.nested());
        c->execute("INSERT INTO t VALUES (2)");
        {
          Transaction innermost(*c);  // one level deeper, committed into `inner`
          innermost.commit();
        }
        if (k.inner_commits) inner.commit();
      }
      EXPECT_TRUE(c->in_transaction());  // the caller's transaction is still open
      c->execute("INSERT INTO t VALUES (3)");
      if (k.outer_commits) outer.commit();
    }
    EXPECT_FALSE(c->in_transaction());
    std::vector<int> left;
    for (const auto& r : c->query("SELECT x FROM t ORDER BY x")) left.push_back(r.get<int>(0));
    EXPECT_EQ(left, k.left) << k.inner_commits << k.outer_commits;
  }
}

// A covered Transaction inside the caller's takes no savepoint. A failure after it changed
// rows dooms the caller's transaction (whose commit then fails and leaves nothing), unless a
// savepoint of the caller's around it is rolled back; a failure before any change, or a
// covered write of its own (no caller), leaves the caller free.
TEST(Transaction, CoveredWriteInsideTheCallersTransaction) {
  TempDir dir;
  auto c = Connection::open(dir.file("c.db"));
  c->exec_script("CREATE TABLE t (x)");
  enum class Fail { No, BeforeChange, AfterChange };
  enum class Around { Nothing, SavepointRolledBack, SavepointReleased };
  struct Case {
    Fail fail;
    Around around;
    bool commit_ok;
    std::vector<int> left;
  };
  const Case cases[] = {
      {Fail::No, Around::Nothing, true, {1, 2, 3, 4}},
      {Fail::BeforeChange, Around::Nothing, true, {1, 4}},
      {Fail::AfterChange, Around::Nothing, false, {}},
      {Fail::AfterChange, Around::SavepointRolledBack, true, {1, 4}},
      {Fail::AfterChange, Around::SavepointReleased, false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.fail) * 10 + static_cast<int>(k.around));
    c->execute("DELETE FROM t");
    auto write = [&] {
      Transaction w(*c, Transaction::Nesting::Covered);
      EXPECT_TRUE(w.nested());
      if (k.fail == Fail::BeforeChange) throw std::runtime_error("refused");
      c->execute("INSERT INTO t VALUES (2)");
      c->execute("INSERT INTO t VALUES (3)");
      // No savepoint of its own was opened (with none of the caller's either, there is none
      // to release).
      if (k.around == Around::Nothing) {
        EXPECT_THROW(c->exec_script("RELEASE qm_nested"), DbError);
      }
      if (k.fail == Fail::AfterChange) throw std::runtime_error("half-way");
      w.commit();
    };
    {
      Transaction outer(*c);
      c->execute("INSERT INTO t VALUES (1)");
      try {
        if (k.around == Around::Nothing) {
          write();
        } else {
          Transaction sp(*c);
          try {
            write();
          } catch (...) {
            if (k.around == Around::SavepointReleased) sp.commit();
            throw;
          }
          sp.commit();
        }
      } catch (const std::runtime_error&) {
        // The caller goes on, as a caller that catches a store error might.
      }
      c->execute("INSERT INTO t VALUES (4)");
      if (k.commit_ok) {
        outer.commit();
      } else {
        EXPECT_TRUE(c->transaction_doomed());
        EXPECT_THROW(outer.commit(), DbError);
      }
    }
    EXPECT_FALSE(c->in_transaction());
    EXPECT_FALSE(c->transaction_doomed());
    std::vector<int> left;
    for (const auto& r : c->query("SELECT x FROM t ORDER BY x")) left.push_back(r.get<int>(0));
    EXPECT_EQ(left, k.left);
  }

  // A plain COMMIT of a doomed transaction fails too, and rolls everything back.
  c->execute("DELETE FROM t");
  c->exec_script("BEGIN");
  c->execute("INSERT INTO t VALUES (1)");
  c->doom_transaction();
  EXPECT_THROW(c->exec_script("COMMIT"), DbError);
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(c->query_scalar<int>("SELECT count(*) FROM t"), 0);

  // Alone, a covered write is a transaction of its own.
  try {
    Transaction w(*c, Transaction::Nesting::Covered);
    EXPECT_FALSE(w.nested());
    c->execute("INSERT INTO t VALUES (5)");
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(c->transaction_doomed());
  EXPECT_EQ(c->query_scalar<int>("SELECT count(*) FROM t"), 0);
  {
    Transaction w(*c, Transaction::Nesting::Covered);
    c->execute("INSERT INTO t VALUES (6)");
    w.commit();
  }
  EXPECT_EQ(c->query_scalar<int>("SELECT count(*) FROM t"), 1);
}

TEST(Connection, ErrorsCarryTheEngineTextAndCode) {
  TempDir dir;
  auto c = Connection::open(dir.file("e.db"));
  c->exec_script("CREATE TABLE u (k TEXT UNIQUE)");
  c->execute("INSERT INTO u VALUES ('a')");
  try {
    c->execute("INSERT INTO u VALUES ('a')");
    FAIL() << "duplicate accepted";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.is_unique_violation());
    EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed: u.k"), std::string::npos);
  }
  try {
    c->query("SELECT * FROM nowhere");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(std::string(e.what()), "no such table: nowhere");
  }
  EXPECT_THROW(c->query_one("SELECT 1 WHERE 0"), DbError);
}

}  // namespace
}  // namespace qm::db
