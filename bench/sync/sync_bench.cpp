// Sealing a snapshot of a large synced database (zstd level 3, then the chunked AES-256-GCM
// stream) beside Debian's `zstd -3 | openssl enc -aes-256-ctr` over the same file, one thread
// each; the merge in rows per second; a cycle that finds nothing to merge; and a second device
// joining a history of 5,000 / 20,000 / 50,000 messages: the merge's commit, the full-text
// repair the sync pass runs before it announces the merge, and beside them the same messages
// stored through the message store's batched insert, and their cut texts written straight into
// the index (what no repair can go below); and a small merge into a device already holding 5,000
// or 50,000 indexed messages.
//
// QM_SYNC_BENCH_MB sets the database size (default 200).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "agent-core/sync/engine.h"
#include "agent-core/sync_crypto/formats.h"
#include "agent-core/sync_crypto/stream.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/fts.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/segment.h"
#include "src/db/schema/schema.h"
#include "src/db/sqlite/init.h"
#include "src/db/sqlite/message_index.h"

namespace {

namespace fs = std::filesystem;
namespace sc = qm::sync_crypto;
using qm::sync::SyncEngine;

struct Workspace {
  fs::path root;
  fs::path plain;  // VACUUM INTO copy of the big database
  std::size_t plain_size = 0;
  Workspace() {
    static int count = 0;
    root = fs::temp_directory_path() / ("qm-sync-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
    fs::create_directories(root);
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::string words(std::mt19937& rng, std::size_t n) {
  static const char* kWords[] = {"the", "model", "answers", "with", "a", "table", "of", "results", "and", "code",
                                 "function", "returns", "value", "error", "when", "file", "is", "missing", "please",
                                 "explain", "why", "sync", "container", "snapshot", "merge", "row", "newer", "wins"};
  std::string out;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  while (out.size() < n) {
    out += kWords[pick(rng)];
    out += ' ';
    if (rng() % 13 == 0) out += std::to_string(rng() % 100000) + ". ";
  }
  return out;
}

// A migrated database with conversations and messages until it holds about `mb` megabytes.
void fill(const fs::path& db, std::size_t mb, std::size_t max_messages = SIZE_MAX) {
  auto c = qm::db::Connection::open(db.string());
  qm::db::schema::run_migrations(*c);
  std::mt19937 rng(42);
  c->execute("BEGIN");
  std::size_t bytes = 0, n = 0;
  while (bytes < mb * 1024 * 1024 && n < max_messages) {
    const std::string conv = "c" + std::to_string(n / 50);
    if (n % 50 == 0)
      c->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)", conv,
                 words(rng, 40), std::string("2026-01-01T00:00:00Z"));
    const std::string body = words(rng, 2000 + rng() % 4000);
    c->execute(
        "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES (?1, ?2, "
        "'assistant', ?3, ?4, ?4)",
        "m" + std::to_string(n), conv, body, std::string("2026-01-01T00:00:01Z"));
    bytes += body.size();
    ++n;
  }
  c->execute("COMMIT");
}

Workspace& big() {
  static Workspace* w = [] {
    auto* ws = new Workspace();
    const char* env = std::getenv("QM_SYNC_BENCH_MB");
    const std::size_t mb = env ? std::strtoul(env, nullptr, 10) : 200;
    const fs::path db = ws->root / "big.db";
    fill(db, mb);
    ws->plain = ws->root / "plain.db";
    auto c = qm::db::Connection::open(db.string());
    c->execute("VACUUM INTO ?1", ws->plain.string());
    ws->plain_size = fs::file_size(ws->plain);
    return ws;
  }();
  return *w;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  std::string data(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

// The publication's work after VACUUM INTO: compress the file as it is read, seal, frame.
void BM_SealSnapshot(benchmark::State& state) {
  auto& w = big();
  auto st = sc::new_passphrase_slot_with("bench passphrase", {64, 1, 1}).value();
  std::size_t out_size = 0;
  for (auto _ : state) {
    auto compressed = sc::zstd_compress_file_to_memory(w.plain).value();
    auto header = sc::build_publish_header(st, "1:x", 14).value();
    auto sealed = sc::encrypt_snapshot_payload(st.content_key, header.stream_id, compressed).value();
    // Written out like the publication does (the reference pipeline writes to /dev/null too).
    const auto head = sc::encode_artifact_header(header);
    std::ofstream out("/dev/null", std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    out_size = head.size() + sealed.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.plain_size));
  state.counters["plain_MB"] = static_cast<double>(w.plain_size) / 1e6;
  state.counters["artifact_MB"] = static_cast<double>(out_size) / 1e6;
}
BENCHMARK(BM_SealSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Debian's tools over the same file: one zstd thread, AES-256-CTR (enc refuses GCM).
void BM_ZstdPipeOpensslCtr(benchmark::State& state) {
  auto& w = big();
  const std::string cmd = "zstd -3 -T1 -q -c '" + w.plain.string() +
                          "' | openssl enc -aes-256-ctr -K "
                          "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f -iv "
                          "000102030405060708090a0b0c0d0e0f -out /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("zstd | openssl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.plain_size));
}
BENCHMARK(BM_ZstdPipeOpensslCtr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The merge of a snapshot of `n` new messages into an empty database, in rows per second.
void BM_MergeRows(benchmark::State& state) {
  Workspace w;
  const auto n = static_cast<std::size_t>(state.range(0));
  const fs::path remote = w.root / "remote.db", empty = w.root / "empty.db", local = w.root / "local.db";
  fill(remote, 1024, n);
  {
    auto c = qm::db::Connection::open(empty.string());
    qm::db::schema::run_migrations(*c);
  }
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(empty, local, fs::copy_options::overwrite_existing);
    auto conn = qm::sync::Db::open(local.string()).value();
    state.ResumeTiming();
    auto stats = qm::sync::merge_snapshot(*conn, remote, qm::sync::synced_tables()).value();
    for (const auto& s : stats) rows += s.inserted + s.updated;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MergeRows)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();


// ---------------------------------------------------------------------------------------------
// A second device joining a history: chat-sized messages (200 to 1,400 characters of words,
// every fourth one with Chinese sentences that the segmenter cuts), 50 to a conversation.

std::string chat_text(std::mt19937& rng) {
  static const char* kChinese[] = {"我们今天去北京看看天气怎么样。", "请帮我写一个排序函数，然后解释它的复杂度。",
                                   "这个错误是什么意思？数据库迁移失败了。", "小明硕士毕业于中国科学院计算所。"};
  std::string out = words(rng, 200 + rng() % 1200);
  if (rng() % 4 == 0)
    for (int i = 0; i < 3; ++i) out += kChinese[rng() % std::size(kChinese)];
  return out;
}

struct History {
  std::vector<std::string> conversations;
  std::vector<std::pair<std::string, std::string>> messages;  // conversation, content
};

History history(std::size_t n) {
  std::mt19937 rng(7);
  History h;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 50 == 0) h.conversations.push_back("c" + std::to_string(i / 50));
    h.messages.emplace_back(h.conversations.back(), chat_text(rng));
  }
  return h;
}

void write_history(const fs::path& db, const History& h) {
  auto c = qm::db::Connection::open(db.string());
  qm::db::schema::run_migrations(*c);
  c->execute("BEGIN");
  for (const auto& conv : h.conversations)
    c->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, ?1, ?2, ?2)", conv,
               std::string("2026-01-01T00:00:00+00:00"));
  for (std::size_t i = 0; i < h.messages.size(); ++i)
    c->execute(
        "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) VALUES (?1, ?2, "
        "'assistant', ?3, ?4, ?4)",
        "m" + std::to_string(i), h.messages[i].first, h.messages[i].second, std::string("2026-01-01T00:00:01+00:00"));
  c->execute("COMMIT");
}

double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Merges the snapshot into the local database on the engine's own connection, then runs the
// pass's repair with the ids of the messages the merge wrote, adding the time of each; then,
// as the pass does once it has announced the merge, the checkpoint of the repair's log.
void merge_then_repair(benchmark::State& state, const fs::path& remote, const fs::path& local, std::int64_t indexed,
                       double& merge, double& repair, double& checkpoint) {
  std::vector<std::string> written;
  merge += seconds_of([&] {
    auto conn = qm::sync::Db::open(local.string()).value();
    auto stats = qm::sync::merge_snapshot(*conn, remote, qm::sync::synced_tables()).value();
    for (auto& s : stats)
      if (s.table == "messages") written = std::move(s.written_keys);
  });
  auto pool = qm::db::open_pool(local.string());
  auto conn = pool->acquire();
  repair += seconds_of([&] {
    if (qm::db::refresh_fts_index(*conn, written, qm::db::RepairCheckpoint::Deferred) != indexed)
      state.SkipWithError("the repair indexed another count");
  });
  checkpoint += seconds_of([&] { qm::db::checkpoint_after_repair(*conn); });
}

// The join of `n` messages into a new device's empty database: the merge's commit, then the
// repair of the sync pass, timed apart (and the checkpoint the pass runs after announcing the
// merge, which the join does not wait for); beside them the store's batched insert of the same
// messages into another empty database, and the index writes alone. join_over_merge is
// (merge + repair) / merge.
void BM_JoinHistory(benchmark::State& state) {
  Workspace w;
  const auto n = static_cast<std::size_t>(state.range(0));
  const History h = history(n);
  const fs::path remote = w.root / "remote.db", empty = w.root / "empty.db", local = w.root / "local.db";
  write_history(remote, h);
  {
    auto c = qm::db::Connection::open(empty.string());
    qm::db::schema::run_migrations(*c);
  }
  qm::db::segment_for_search("warm up");
  double merge = 0, repair = 0, checkpoint = 0, store = 0, fts_only = 0;
  for (auto _ : state) {
    fs::copy_file(empty, local, fs::copy_options::overwrite_existing);
    merge_then_repair(state, remote, local, static_cast<std::int64_t>(n), merge, repair, checkpoint);

    // The floor of any repair: the same texts, already cut, written straight into the index.
    {
      fs::copy_file(empty, local, fs::copy_options::overwrite_existing);
      std::vector<std::string> cut;
      for (const auto& m : h.messages) cut.push_back(qm::db::segment_for_search(m.second));
      auto c = qm::db::Connection::open(local.string());
      fts_only += seconds_of([&] {
        c->execute("BEGIN");
        for (std::size_t i = 0; i < n; ++i)
          qm::db::add_message_index_row(*c, cut[i], "m" + std::to_string(i), h.messages[i].first);
        c->execute("COMMIT");
      });
    }

    fs::copy_file(empty, local, fs::copy_options::overwrite_existing);
    auto store_pool = qm::db::open_pool(local.string());
    auto conn = store_pool->acquire();
    std::vector<std::string> convs;
    for (std::size_t i = 0; i < h.conversations.size(); ++i)
      convs.push_back(qm::db::insert_conversation(*conn, "bench", std::nullopt).id);
    store += seconds_of([&] {
      qm::db::Transaction tx(*conn);
      for (std::size_t i = 0; i < n; ++i) {
        qm::db::CreateMessageRequest req;
        req.conversation_id = convs[i / 50];
        req.sender_type = "assistant";
        req.content = h.messages[i].second;
        benchmark::DoNotOptimize(qm::db::insert_message(*conn, req));
      }
      tx.commit();
    });
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["merge_commit_s"] = merge / it;
  state.counters["repair_s"] = repair / it;
  state.counters["checkpoint_after_s"] = checkpoint / it;
  state.counters["join_over_merge"] = (merge + repair) / merge;
  state.counters["store_insert_s"] = store / it;
  state.counters["repair_over_store"] = repair / store;
  state.counters["fts_writes_s"] = fts_only / it;
  state.counters["repair_over_fts_writes"] = repair / fts_only;
}
BENCHMARK(BM_JoinHistory)->Arg(5000)->Arg(20000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A later pass on a device that already holds and indexes `n` messages: the other device added
// 100 messages and edited 100 of the old ones. The repair still reads the whole index and every
// message once (to drop the rows of deleted or vanished messages and to find unindexed ones), so
// this shows what a small merge costs as the history grows.
void BM_SmallMergeIntoHistory(benchmark::State& state) {
  Workspace w;
  const auto n = static_cast<std::size_t>(state.range(0));
  const History h = history(n + 100);
  History held = h;
  held.messages.resize(n);
  const fs::path remote = w.root / "remote.db", base = w.root / "base.db", local = w.root / "local.db";
  write_history(remote, h);
  {
    auto c = qm::db::Connection::open(remote.string());
    c->execute("UPDATE messages SET content = content || ' edited', updated_at = '2026-01-03T00:00:00+00:00' "
               "WHERE rowid <= 100");
  }
  write_history(base, held);
  {
    auto c = qm::db::Connection::open(base.string());
    (void)qm::db::refresh_fts_index(*c);
  }
  double merge = 0, repair = 0, checkpoint = 0;
  for (auto _ : state) {
    fs::copy_file(base, local, fs::copy_options::overwrite_existing);
    merge_then_repair(state, remote, local, 200, merge, repair, checkpoint);
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["merge_commit_s"] = merge / it;
  state.counters["repair_s"] = repair / it;
  state.counters["join_over_merge"] = (merge + repair) / merge;
}
BENCHMARK(BM_SmallMergeIntoHistory)->Arg(5000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A cycle that finds the container's version equal to its own: the header probe only.
void BM_CycleNothingToMerge(benchmark::State& state) {
  Workspace w;
  const fs::path db = w.root / "data.db";
  fill(db, 20);
  auto st = sc::new_passphrase_slot_with("bench passphrase", {64, 1, 1}).value();
  auto engine = SyncEngine::open(db, w.root / "container", w.root / "stage", st).value();
  fs::create_directories(w.root / "container");
  (void)engine->sync(true).value();
  for (auto _ : state) {
    auto r = engine->sync(false).value();
    if (r.outcome != "up-to-date") state.SkipWithError(r.outcome.c_str());
  }
}
BENCHMARK(BM_CycleNothingToMerge)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

namespace {

// The parts of the sealing, to see where its time goes.
void BM_SealPartRead(benchmark::State& state) {
  auto& w = big();
  for (auto _ : state) benchmark::DoNotOptimize(read_all(w.plain).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.plain_size));
}
BENCHMARK(BM_SealPartRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SealPartCompress(benchmark::State& state) {
  auto& w = big();
  const std::string plain = read_all(w.plain);
  for (auto _ : state) benchmark::DoNotOptimize(sc::zstd_compress(qm::crypto::as_bytes(plain)).value().data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.plain_size));
}
BENCHMARK(BM_SealPartCompress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SealPartEncrypt(benchmark::State& state) {
  auto& w = big();
  const auto compressed = sc::zstd_compress(qm::crypto::as_bytes(read_all(w.plain))).value();
  sc::Key32 key{};
  sc::Salt16 id{};
  for (auto _ : state) benchmark::DoNotOptimize(sc::encrypt_snapshot_payload(key, id, compressed).value().data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compressed.size()));
}
BENCHMARK(BM_SealPartEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
