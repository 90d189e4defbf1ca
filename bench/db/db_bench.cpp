// Database layer speed: a pooled point query, and the upgrade of a version-10 main database
// holding 100,000 messages to version 13.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "src/db/sqlite/db.h"
#include "src/db/schema/schema.h"
#include "tests/db/fixtures.h"

namespace {

namespace fs = std::filesystem;
using qm::db::Connection;
using qm::db::Pool;

// Times SQLite work on throwaway files: primary-key lookups through a pool, and schema migrations
// from a filled version-10 file and from an empty one. Each benchmark makes its own temporary
// directory, prepares its data outside the measured time and deletes the directory at the end. The
// migration benchmarks pause the clock around file and pool handling, then check that the database
// reached version 13.
fs::path private_dir() {
  // mkdtemp overwrites the X characters in place, so the string must be writable and afterwards
  // holds the real directory name.
  std::string tmpl = (fs::temp_directory_path() / "qm-db-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// One acquire from the pool (aliveness test included) and one indexed lookup by primary key.
void BM_PoolAcquirePointQuery(benchmark::State& state) {
  auto dir = private_dir();
  auto pool = Pool::open((dir / "point.db").string());
  {
    auto c = pool->acquire();
    c->exec_script("CREATE TABLE items (id TEXT PRIMARY KEY, value TEXT NOT NULL)");
    // One transaction around the 10,000 inserts avoids a separate commit for each row.
    qm::db::Transaction tx(*c);
    for (int i = 0; i < 10000; ++i) c->execute("INSERT INTO items VALUES (?, ?)", "id-" + std::to_string(i), "value");
    tx.commit();
  }
  int i = 0;
  for (auto _ : state) {
    // The index wraps, so iteration 10,000 asks for id-0 again and each lookup finds an inserted
    // row.
    auto row = pool->query_opt("SELECT value FROM items WHERE id = ?", "id-" + std::to_string(i++ % 10000));
    benchmark::DoNotOptimize(row);
  }
  pool.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_PoolAcquirePointQuery)->Repetitions(5)->ReportAggregatesOnly(true);

// A version-10 file with 1,000 conversations of 100 messages each (and a tool call per ten
// messages), copied afresh for every run.
void BM_MigrateV10With100kMessages(benchmark::State& state) {
  auto dir = private_dir();
  auto tmpl = dir / "template.db";
  {
    auto c = Connection::open(tmpl.string());
    c->exec_script(qm::db::testing::kV1Schema);
    c->exec_script(qm::db::testing::kV1);
    c->exec_script(qm::db::testing::kV2ToV5);
    c->exec_script(qm::db::testing::kV6ToV10);
    qm::db::Transaction tx(*c);
    for (int conv = 0; conv < 1000; ++conv) {
      auto cid = "c" + std::to_string(conv);
      c->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, 't', 'x', 'x')", cid);
      for (int m = 0; m < 100; ++m) {
        char when[40];
        // With m below 100 the hour stays 00; message 75 gets 00:01:15, so times rise by a second
        // within a conversation.
        std::snprintf(when, sizeof when, "2024-01-01T%02d:%02d:%02d+00:00", m / 3600, (m / 60) % 60, m % 60);
        auto mid = cid + "-" + std::to_string(m);
        c->execute("INSERT INTO messages (id, conversation_id, sender_type, content, created_at) "
                   "VALUES (?, ?, 'user', 'some message text', ?)",
                   mid, cid, std::string(when));
        // Messages 0, 10, up to 90 match: ten tool calls per conversation, 10,000 in total, with
        // ids such as tc3-20.
        if (m % 10 == 0)
          c->execute("INSERT INTO tool_calls (id, message_id, tool_name, created_at) VALUES (?, ?, 'bash', ?)",
                     "t" + mid, mid, std::string(when));
      }
    }
    tx.commit();
    // Moves the write-ahead log's content into the main file, because copy_file below takes
    // template.db alone.
    c->exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto path = dir / "run.db";
    // copy_file refuses an existing target by default, and a log left from an earlier run must not
    // sit beside the new copy. Removing a file that is absent is no error.
    fs::remove(path);
    fs::remove(dir / "run.db-wal");
    fs::remove(dir / "run.db-shm");
    fs::copy_file(tmpl, path);
    auto pool = Pool::open(path.string());
    state.ResumeTiming();
    // The acquire is inside the timed part here, while opening the pool is not.
    qm::db::schema::run_migrations(*pool->acquire());
    state.PauseTiming();
    if (qm::db::schema::get_user_version(*pool->acquire()) != 13) state.SkipWithError("not at version 13");
    pool.reset();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
// One iteration per repetition means the function, template build included, runs again for each of
// the three samples.
BENCHMARK(BM_MigrateV10With100kMessages)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// The first start's migrations: every version step on a new, empty file.
void BM_MigrateEmptyDatabase(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "qm-bench-empty-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir = tmpl;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new name per iteration, empty0.db to empty4.db, so no run meets an already migrated file.
    auto path = dir / ("empty" + std::to_string(run++) + ".db");
    auto pool = Pool::open(path.string());
    // Acquired before the clock resumes, so only run_migrations is timed.
    auto conn = pool->acquire();
    state.ResumeTiming();
    qm::db::schema::run_migrations(*conn);
    state.PauseTiming();
    if (qm::db::schema::get_user_version(*conn) != 13) state.SkipWithError("not at version 13");
    conn.release();
    pool.reset();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_MigrateEmptyDatabase)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
