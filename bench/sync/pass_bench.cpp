// A sync pass that publishes one new local write, as sync_now runs it and the exit pass does
// (under its 20 s limit), on a device alone in its group and on one that has taken in another
// device's snapshot; beside them, in the same run, the same write published by a bare engine
// cycle with no settle at all (BM_CycleNoSettle), the floor any pass stands on. A lone device's
// pass should sit on that floor; one that knows of another device adds the settle after its
// rename (SyncEngine::kRenameSettle). Wall time, since the settle sleeps.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "agent-core/sync/engine.h"
#include "agent-core/sync_crypto/keys.h"
#include "src/db/schema/schema.h"
#include "src/db/sqlite/init.h"
#include "src/state/handles.h"
#include "src/state/managed.h"
#include "src/sync/pass.h"
#include "src/sync/paths.h"
#include "src/sync/slot.h"

namespace {

namespace fs = std::filesystem;
namespace sc = qm::sync_crypto;
using qm::sync::SyncEngine;

class Silent final : public qm::EventEmitter {
 public:
  void emit(std::string_view, std::string) override {}
};

const sc::SyncCryptoState& group_key() {
  static const sc::SyncCryptoState k = sc::new_passphrase_slot_with("the bench passphrase", {64, 1, 1}).value();
  return k;
}

// A private HOME, so that every sync path lies below it.
struct Home {
  fs::path root;
  explicit Home(const std::string& name) {
    root = fs::temp_directory_path() / ("qm-pass-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root);
    fs::create_directories(root);
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path container() const { return root / "Library/Mobile Documents/iCloud~app~quillmere"; }
};

void migrate(const fs::path& db) {
  auto c = qm::db::Connection::open(db.string());
  qm::db::schema::run_migrations(*c);
}

void add_row(qm::db::Pool& pool, int n) {
  pool.execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, 'bench', ?2, ?2)",
               "c" + std::to_string(n), std::string("2026-01-01T00:00:00+00:00"));
}

// `peer`: another device publishes first and this one merges its snapshot.
void run_pass(benchmark::State& state, bool peer, bool exit_limit) {
  Home home(std::string(peer ? "peer" : "lone") + (exit_limit ? "-exit" : "-now"));
  auto paths = qm::sync::resolve_sync_paths().value();
  migrate(paths.db_path);
  const fs::path container = home.container();
  fs::create_directories(container);
  if (peer) {
    const fs::path other = home.root / "other.db";
    migrate(other);
    auto e = SyncEngine::open(other, container, home.root / "other-stage", group_key()).value();
    auto c = qm::db::Connection::open(other.string());
    c->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('o', 'other', ?1, ?1)",
               std::string("2026-01-01T00:00:00+00:00"));
    if (!e->sync(true)) state.SkipWithError("the other device could not publish");
  }
  auto app = std::make_shared<qm::AppHandle>();
  app->events = std::make_shared<Silent>();
  auto slot = std::make_shared<qm::state::SyncEngineSlot>();
  auto pool = qm::db::open_pool(paths.db_path.string());
  if (!qm::sync::open_sync_engine(paths, *slot, container, group_key())) state.SkipWithError("open failed");
  auto token = [&] {
    return exit_limit ? qm::rt::CancellationToken().child(qm::rt::deadline_in(std::chrono::seconds(20)))
                      : qm::rt::CancellationToken();
  };
  if (!qm::sync::run_sync_pass(*app, slot, *pool, true, token())) state.SkipWithError("first pass failed");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    add_row(*pool, ++n);
    state.ResumeTiming();
    auto r = qm::sync::run_sync_pass(*app, slot, *pool, true, token());
    if (!r || !r->has_value() || (*r)->outcome != "flushed") state.SkipWithError("the pass published nothing");
  }
}

void BM_SyncNowPass_Lone(benchmark::State& state) { run_pass(state, false, false); }
void BM_SyncNowPass_KnowsAnother(benchmark::State& state) { run_pass(state, true, false); }
void BM_ExitPass_Lone(benchmark::State& state) { run_pass(state, false, true); }
void BM_ExitPass_KnowsAnother(benchmark::State& state) { run_pass(state, true, true); }

void BM_CycleNoSettle(benchmark::State& state) {
  Home home("floor");
  const fs::path db = home.root / "floor.db";
  migrate(db);
  fs::create_directories(home.container());
  auto e = SyncEngine::open(db, home.container(), home.root / "stage", group_key()).value();
  e->set_rename_settle(std::chrono::milliseconds(0));
  auto pool = qm::db::open_pool(db.string());
  if (!e->sync(true)) state.SkipWithError("first cycle failed");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    add_row(*pool, ++n);
    state.ResumeTiming();
    auto r = e->sync(true);
    if (!r || r->outcome != "flushed") state.SkipWithError("the cycle published nothing");
  }
}

BENCHMARK(BM_CycleNoSettle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SyncNowPass_Lone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ExitPass_Lone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SyncNowPass_KnowsAnother)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ExitPass_KnowsAnother)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
