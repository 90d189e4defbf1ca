// Conversation store benchmarks on real database files:
//   - storing 100,000 messages through insert_message (message row, index row, leaf update);
//   - batches of 1,000, 10,000 and 100,000 messages stored through insert_message inside one
//     caller transaction, beside the same statements run through the SQLite C API (and the C
//     API with a savepoint per message, what a nested store transaction used to cost);
//   - listing a 10,000-message branch;
//   - a word search over 1,000,000 indexed messages through the store, next to the plain
//     FTS5 query on the same file and the same words through the SQLite C API.
// QM_BENCH_SEARCH_ROWS sets the size of the search database (default 1,000,000).

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/fts.h"
#include "src/db/sqlite/message_index.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/segment.h"
#include "src/db/sqlite/init.h"
#include "src/db/schema/schema.h"

namespace {

using namespace qm::db;

// A private folder with a migrated main database, removed at the end.
struct BenchDb {
  std::filesystem::path dir;
  PoolPtr pool;
  std::string path;

  BenchDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-conv-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    path = (dir / "data.db").string();
    pool = open_pool(path);
    schema::run_migrations(*pool->acquire());
  }
  ~BenchDb() {
    pool.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::vector<std::string>& phrases() {
  static const std::vector<std::string> p = {
      "我们今天去北京", "明天的天气怎么样", "请帮我写一个排序函数", "这个错误是什么意思",
      "中华人民共和国成立了", "他来到了网易杭研大厦", "hello world", "please summarise the report",
      "the build failed with a linker error", "翻译这段文字", "数据库迁移失败了", "how do I use FTS5",
      "小明硕士毕业于中国科学院计算所", "explain the difference between TCP and UDP",
      "周末去上海看展览", "refactor this function into smaller pieces"};
  return p;
}

std::string random_text(std::mt19937_64& rng) {
  const auto& p = phrases();
  std::string s;
  int n = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < n; ++i) {
    if (i) s += (rng() % 2) ? "，" : " ";
    s += p[rng() % p.size()];
  }
  return s;
}

void BM_InsertMessages100k(benchmark::State& state) {
  BenchDb db;
  std::vector<std::string> convs;
  for (int i = 0; i < 100; ++i) convs.push_back(insert_conversation(*db.pool->acquire(), "bench", std::nullopt).id);
  std::mt19937_64 rng(42);
  segment_for_search("warm up");  // the first cut pages in the dictionary; not measured
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) {
      CreateMessageRequest req;
      req.conversation_id = convs[static_cast<size_t>(i) % convs.size()];
      req.sender_type = (i % 2) ? "assistant" : "user";
      req.content = random_text(rng);
      benchmark::DoNotOptimize(insert_message(*db.pool->acquire(), req));
    }
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_InsertMessages100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Batched writes: one caller transaction holding N messages spread over 10 conversations.

struct BatchInput {
  std::vector<std::string> convs;
  std::vector<CreateMessageRequest> reqs;
};

BatchInput batch_input(BenchDb& db, std::int64_t n) {
  BatchInput in;
  for (int i = 0; i < 10; ++i) in.convs.push_back(insert_conversation(*db.pool->acquire(), "bench", std::nullopt).id);
  std::mt19937_64 rng(42);
  in.reqs.reserve(static_cast<size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    CreateMessageRequest req;
    req.conversation_id = in.convs[static_cast<size_t>(i) % in.convs.size()];
    req.sender_type = (i % 2) ? "assistant" : "user";
    req.content = random_text(rng);
    in.reqs.push_back(std::move(req));
  }
  return in;
}

void report_load(benchmark::State& state) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) state.counters["load1"] = load[0];
}

void BM_InsertBatchStore(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  segment_for_search("warm up");
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<BenchDb>();
    BatchInput in = batch_input(*db, n);
    auto conn = db->pool->acquire();
    state.ResumeTiming();
    Transaction tx(*conn);
    for (const auto& req : in.reqs) benchmark::DoNotOptimize(insert_message(*conn, req));
    tx.commit();
    state.PauseTiming();
    conn.release();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  report_load(state);
}

// The statements insert_message runs for one message, through the C API: the leaf lookup and
// its check, the message row, its index row (segmented the same way), the leaf update and the
// read-back. With `savepoint`, each message is wrapped in SAVEPOINT/RELEASE. The connection
// has the store's page cache.
void raw_insert_batch(benchmark::State& state, bool savepoint) {
  const std::int64_t n = state.range(0);
  segment_for_search("warm up");
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<BenchDb>();
    BatchInput in = batch_input(*db, n);
    db->pool.reset();
    sqlite3* h = nullptr;
    sqlite3_open_v2(db->path.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(h, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    // The same page cache as the store's connections.
    const std::string cache = "PRAGMA cache_size = -" + std::to_string(ConnectOptions{}.page_cache_kib);
    sqlite3_exec(h, cache.c_str(), nullptr, nullptr, nullptr);
    auto prep = [&](const char* sql) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v3(h, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) std::abort();
      return st;
    };
    sqlite3_stmt* leaf = prep("SELECT active_message_id FROM conversations WHERE id = ? AND deleted_at IS NULL");
    sqlite3_stmt* check = prep(
        "SELECT COUNT(*) FROM messages WHERE id = ? AND conversation_id = ? AND deleted_at IS NULL");
    sqlite3_stmt* ins = prep(
        "INSERT INTO messages (id, conversation_id, parent_id, sender_type, sender_id, content, tokens, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* fts = prep("INSERT INTO messages_fts(content, message_id, conversation_id) VALUES (?, ?, ?)");
    sqlite3_stmt* upd = prep("UPDATE conversations SET updated_at = ?, active_message_id = ? WHERE id = ?");
    sqlite3_stmt* load = prep(
        "SELECT id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at FROM messages "
        "WHERE id = ? AND deleted_at IS NULL");
    auto text = [](sqlite3_stmt* st, int i, const std::string& v) {
      sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    auto done = [](sqlite3_stmt* st) {
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
      sqlite3_reset(st);
    };
    state.ResumeTiming();
    sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (size_t i = 0; i < in.reqs.size(); ++i) {
      const auto& req = in.reqs[i];
      // Ids and times made as the store makes them (a time-ordered id, the current time), so
      // the indexes see the same keys.
      const std::string id = qm::uuid_v7();
      const std::string now = qm::now_rfc3339();
      if (savepoint) sqlite3_exec(h, "SAVEPOINT qm_nested", nullptr, nullptr, nullptr);
      text(leaf, 1, *req.conversation_id);
      std::string parent;
      if (sqlite3_step(leaf) == SQLITE_ROW && sqlite3_column_text(leaf, 0))
        parent = reinterpret_cast<const char*>(sqlite3_column_text(leaf, 0));
      sqlite3_reset(leaf);
      if (!parent.empty()) {
        text(check, 1, parent);
        text(check, 2, *req.conversation_id);
        done(check);
      }
      text(ins, 1, id);
      text(ins, 2, *req.conversation_id);
      if (parent.empty()) sqlite3_bind_null(ins, 3); else text(ins, 3, parent);
      text(ins, 4, req.sender_type);
      sqlite3_bind_null(ins, 5);
      text(ins, 6, req.content);
      sqlite3_bind_null(ins, 7);
      text(ins, 8, now);
      text(ins, 9, now);
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins);
      text(fts, 1, segment_for_search(req.content));
      text(fts, 2, id);
      text(fts, 3, *req.conversation_id);
      if (sqlite3_step(fts) != SQLITE_DONE) std::abort();
      sqlite3_reset(fts);
      text(upd, 1, now);
      text(upd, 2, id);
      text(upd, 3, *req.conversation_id);
      done(upd);
      if (savepoint) sqlite3_exec(h, "RELEASE qm_nested", nullptr, nullptr, nullptr);
      text(load, 1, id);
      if (sqlite3_step(load) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(load, 5));
      sqlite3_reset(load);
    }
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    for (auto* st : {leaf, check, ins, fts, upd, load}) sqlite3_finalize(st);
    sqlite3_close(h);
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  report_load(state);
}

void BM_InsertBatchRaw(benchmark::State& state) { raw_insert_batch(state, false); }
void BM_InsertBatchRawSavepointEach(benchmark::State& state) { raw_insert_batch(state, true); }

// Store and peers interleaved per size, so each ratio comes from neighbouring runs.
BENCHMARK(BM_InsertBatchStore)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertBatchRaw)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertBatchRawSavepointEach)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertBatchStore)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertBatchRaw)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertBatchRawSavepointEach)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertBatchStore)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertBatchRaw)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertBatchRawSavepointEach)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ListBranch10k(benchmark::State& state) {
  BenchDb db;
  const std::string c = insert_conversation(*db.pool->acquire(), "deep", std::nullopt).id;
  {
    auto conn = db.pool->acquire();
    Transaction tx(*conn);
    std::optional<std::string> parent;
    for (int i = 0; i < 10000; ++i) {
      std::string id = fmt::format("m{:05}", i);
      conn->execute(
          "INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, "
          "updated_at) VALUES (?, ?, ?, 'user', ?, ?, ?)",
          id, c, parent, "message body " + id, fmt::format("2026-01-01T00:00:00.{:06}+00:00", i),
          std::string("x"));
      parent = id;
    }
    conn->execute("UPDATE conversations SET active_message_id = ? WHERE id = ?", *parent, c);
    tx.commit();
  }
  for (auto _ : state) {
    auto msgs = load_branch_messages(*db.pool->acquire(), c, std::nullopt, std::nullopt);
    if (msgs.size() != 10000) state.SkipWithError("wrong branch length");
    benchmark::DoNotOptimize(msgs);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListBranch10k)->Unit(benchmark::kMillisecond);

// The large search database, built once per process.
struct SearchDb {
  std::unique_ptr<BenchDb> db;
  std::int64_t rows = 0;
};

SearchDb& search_db() {
  static SearchDb s = [] {
    SearchDb out;
    out.db = std::make_unique<BenchDb>();
    const char* env = std::getenv("QM_BENCH_SEARCH_ROWS");
    out.rows = env ? std::strtoll(env, nullptr, 10) : 1000000;
    auto conn = out.db->pool->acquire();
    Transaction tx(*conn);
    for (int i = 0; i < 1000; ++i)
      conn->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, 't', 'x', 'x')",
                    fmt::format("c{:04}", i));
    std::mt19937_64 rng(7);
    for (std::int64_t i = 0; i < out.rows; ++i) {
      std::string id = fmt::format("m{:07}", i);
      std::string conv = fmt::format("c{:04}", i % 1000);
      std::string text = random_text(rng);
      conn->execute(
          "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
          "VALUES (?, ?, 'user', ?, ?, ?)",
          id, conv, text, fmt::format("2026-01-01T00:00:00.{:07}+00:00", i), std::string("x"));
      add_message_index_row(*conn, segment_for_search(text), id, conv);
    }
    tx.commit();
    return out;
  }();
  return s;
}

const char* kSearchWords[] = {"北京", "天气 怎么样", "linker error", "科学院"};

// Segmenting one search query (what the store does to each query before matching).
void BM_SegmentQuery(benchmark::State& state) {
  static const char* queries[] = {"kalokan", "kalokan miminen", "\"kalokan miminen\"", "天气怎么样"};
  const char* q = queries[state.range(0)];
  segment_for_search("warm up");
  state.SetLabel(q);
  for (auto _ : state) benchmark::DoNotOptimize(segment_for_search(q));
}
BENCHMARK(BM_SegmentQuery)->DenseRange(0, 3);

void BM_SearchStore(benchmark::State& state) {
  SearchDb& s = search_db();
  const char* q = kSearchWords[state.range(0)];
  state.SetLabel(fmt::format("{} rows, \"{}\"", s.rows, q));
  for (auto _ : state) {
    auto hits = search_messages(*s.db->pool->acquire(), q, 20, 0);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchStore)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same words as a plain FTS5 query straight through the SQLite C API on the same file:
// no segmentation, no quoting, no join with messages and conversations.
void BM_SearchRawFts5(benchmark::State& state) {
  SearchDb& s = search_db();
  const char* q = kSearchWords[state.range(0)];
  std::string expr = segment_for_search(q);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(s.db->path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT message_id, content FROM messages_fts WHERE messages_fts MATCH ?1 "
                     "ORDER BY rank LIMIT 20",
                     -1, &st, nullptr);
  state.SetLabel(fmt::format("{} rows, \"{}\"", s.rows, q));
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
      ++n;
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_SearchRawFts5)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
