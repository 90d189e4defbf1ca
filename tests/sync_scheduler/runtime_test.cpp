// The scheduler and the exit pass on the real runtime: the task and its trigger channel, a pass
// given up at its limit, and the exit pass's results with a real engine in the slot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent-core/sync/engine.h"
#include "platform/runtime/jobs.h"
#include "platform/runtime/oneshot.h"
#include "src/db/schema/schema.h"
#include "src/db/sqlite/db.h"
#include "src/sync_scheduler/exit_pass.h"
#include "src/sync_scheduler/start.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

using namespace qm;
using namespace qm::sync_scheduler;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A slot with a real engine over a migrated database, publishing into a container folder.
struct EngineSlot {
  test::TempFolder dir{"sched"};
  std::shared_ptr<state::SyncEngineSlot> slot = std::make_shared<state::SyncEngineSlot>();

  EngineSlot() {
    auto db = dir / "data.db";
    {
      auto conn = db::Connection::open(db.string());
      db::schema::run_migrations(*conn);
    }
    fs::create_directories(container());
    fs::create_directories(dir / "stage");
    auto engine = sync::SyncEngine::open(db, container(), dir / "stage", std::nullopt);
    if (!engine) throw std::runtime_error(engine.error().full());
    slot->engine = std::move(*engine);
  }
  fs::path container() const { return dir / "container"; }
};

// The engine job of a pass: the whole cycle under the slot's lock, as the application's does.
PassReport engine_cycle(state::SyncEngineSlot& slot) {
  std::lock_guard lock(slot.mu);
  if (slot.poisoned || !slot.engine) return PassReport::nothing();
  auto got = slot.engine->sync(true);
  if (!got) return PassReport::failed(got.error().message(), got.error().full());
  return PassReport::of(*got);
}

// A hung engine cycle that honours its token: it holds the lock until it is stopped.
PassReport hung_cycle(state::SyncEngineSlot& slot, const rt::CancellationToken& token, std::atomic<bool>& stopped) {
  std::lock_guard lock(slot.mu);
  rt::sleep_until(rt::kNoDeadline, token);
  stopped = token.is_cancelled();
  return PassReport::failed("interrupted", "interrupted");
}

std::vector<std::string> scheduler_lines(test::LogCapture& logs) {
  std::vector<std::string> out;
  for (auto& l : logs.take())
    if (l.target == kSchedulerTarget && l.level != log::Level::Debug && l.level != log::Level::Trace)
      out.push_back(l.message);
  return out;
}

}  // namespace

// Each result of the exit pass gives its one line; no engine (or a poisoned slot) gives none.
TEST(ExitSyncPass, LogsOneLinePerResult) {
  struct Case {
    const char* name;
    bool engine;
    bool poisoned;
    std::function<PassReport(state::SyncEngineSlot&, const rt::CancellationToken&)> pass;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no engine open", false, false, [](auto& s, auto&) { return engine_cycle(s); }, {}},
      {"poisoned slot", true, true, [](auto& s, auto&) { return engine_cycle(s); }, {}},
      {"a real publication", true, false, [](auto& s, auto&) { return engine_cycle(s); },
       {"Exit sync pass: published-initial"}},
      {"the pass fails: the whole cause chain", true, false,
       [](auto&, auto&) { return PassReport::failed("write snapshot", "write snapshot: disk full"); },
       {"Exit sync pass failed: write snapshot: disk full"}},
      {"the job fails", true, false,
       [](auto&, auto&) -> PassReport { throw std::runtime_error("the job broke"); },
       {"Exit sync task failed: the job broke"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<EngineSlot> with;
    auto slot = std::make_shared<state::SyncEngineSlot>();
    if (c.engine) {
      with.emplace();
      slot = with->slot;
    }
    slot->poisoned = c.poisoned;
    PassFunctions pass;
    pass.run_pass = [slot, run = c.pass](bool publish_now, const rt::CancellationToken& token) {
      EXPECT_TRUE(publish_now);
      return run(*slot, token);
    };
    test::LogCapture logs;
    run_exit_sync_pass(slot, pass, 10s, 5s);
    EXPECT_EQ(scheduler_lines(logs), c.lines);
  }
}

// A pass that hangs past the limit: the exit gives up with the warning, the job is stopped
// (it sees its token and lets the slot go), and the next pass takes the slot and succeeds.
TEST(ExitSyncPass, AHungPassIsStoppedAtTheLimit) {
  EngineSlot es;
  std::atomic<bool> stopped{false};
  PassFunctions pass;
  pass.run_pass = [slot = es.slot, &stopped](bool, const rt::CancellationToken& token) {
    return hung_cycle(*slot, token, stopped);
  };
  test::LogCapture logs;
  run_exit_sync_pass(es.slot, pass, 300ms, 5s);
  EXPECT_EQ(scheduler_lines(logs), (std::vector<std::string>{"Exit sync pass exceeded 300ms"}));
  EXPECT_TRUE(stopped) << "the job saw its token at the limit and ended within the grace";

  PassFunctions real;
  real.run_pass = [slot = es.slot](bool, const rt::CancellationToken&) { return engine_cycle(*slot); };
  run_exit_sync_pass(es.slot, real, 10s, 5s);
  EXPECT_EQ(scheduler_lines(logs), (std::vector<std::string>{"Exit sync pass: published-initial"}));
}

// A scheduler or command pass holding the slot: the exit pass waits for it, then runs.
TEST(ExitSyncPass, WaitsForAPassThatHoldsTheSlot) {
  EngineSlot es;
  std::atomic<bool> holding{false}, released{false};
  std::thread other([&] {
    std::unique_lock held(es.slot->mu);
    holding = true;
    std::this_thread::sleep_for(200ms);
    released = true;
  });
  ASSERT_TRUE(test::wait_until([&] { return holding.load(); }));
  PassFunctions pass;
  pass.run_pass = [slot = es.slot, &released](bool, const rt::CancellationToken&) {
    EXPECT_TRUE(released) << "the exit pass ran only once the other holder let go";
    return engine_cycle(*slot);
  };
  test::LogCapture logs;
  run_exit_sync_pass(es.slot, pass, 10s, 5s);
  other.join();
  EXPECT_EQ(scheduler_lines(logs), (std::vector<std::string>{"Exit sync pass: published-initial"}));
}

// A Terminal pass given up at its limit: the job's token ends it, the slot is free again and
// the next pass waits for it rather than failing.
TEST(SchedulerPassJob, AGivenUpPassLeavesTheSlotUsable) {
  EngineSlot es;
  std::atomic<bool> stopped{false};
  PassFunctions hung;
  hung.run_pass = [slot = es.slot, &stopped](bool, const rt::CancellationToken& token) {
    return hung_cycle(*slot, token, stopped);
  };
  rt::CancellationToken scheduler;
  auto report = run_pass_job(hung, true, std::chrono::steady_clock::now() + 200ms, scheduler);
  EXPECT_EQ(report.kind, PassReport::Kind::LimitReached);

  PassFunctions real;
  real.run_pass = [slot = es.slot](bool, const rt::CancellationToken&) { return engine_cycle(*slot); };
  report = run_pass_job(real, true, std::chrono::steady_clock::now() + 10s, scheduler);
  ASSERT_EQ(report.kind, PassReport::Kind::Outcome);
  EXPECT_EQ(report.outcome.outcome, "published-initial");
  EXPECT_TRUE(stopped);
}

// The real task: warm-up, the first pull pass after the start delay, then the end of the loop
// when the handle goes; a trigger sent after that is dropped with a DEBUG line.
TEST(SyncSchedulerTask, StartsPullsAndEndsWithItsHandle) {
  test::LogCapture logs;
  auto slot = std::make_shared<state::SyncEngineSlot>();
  std::atomic<int> ladders{0};
  rt::OneShot<bool> first_pass;
  PassFunctions pass;
  pass.run_engine_ladder = [&] { ++ladders; };
  pass.run_pass = [&](bool publish_now, const rt::CancellationToken&) {
    first_pass.set(publish_now);
    return PassReport::nothing();
  };
  auto handle = start_sync_scheduler_with(slot, pass);
  auto publish_now = first_pass.wait(rt::CancellationToken(), rt::deadline_in(20s));
  ASSERT_TRUE(publish_now.has_value()) << "the first pass runs about 5 s after the start";
  EXPECT_FALSE(*publish_now) << "the first pass is a pull";
  EXPECT_EQ(ladders.load(), 2) << "the warm-up and the first pass each ran the ladder";

  auto send = handle->send;
  handle.reset();  // application teardown
  logs.take();
  send(state::SyncTrigger::FocusGained);
  bool dropped = false;
  for (auto& l : logs.take())
    dropped |= l.level == log::Level::Debug && l.message == "Sync scheduler is gone; trigger dropped";
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(test::wait_until([&] { return rt::app_jobs().running() == 0; }, 10s)) << "the task ended";
}

// The container path only tries the slot's lock: a busy, poisoned or empty slot gives nothing.
TEST(EngineContainerPath, OnlyTriesTheSlotsLock) {
  EngineSlot es;
  EXPECT_EQ(engine_container_path(*es.slot), es.container());

  std::atomic<bool> holding{false}, done{false};
  std::thread other([&] {
    std::lock_guard held(es.slot->mu);
    holding = true;
    test::wait_until([&] { return done.load(); });
  });
  ASSERT_TRUE(test::wait_until([&] { return holding.load(); }));
  EXPECT_EQ(engine_container_path(*es.slot), std::nullopt) << "a busy slot is not waited for";
  done = true;
  other.join();

  es.slot->poisoned = true;
  EXPECT_EQ(engine_container_path(*es.slot), std::nullopt);
  state::SyncEngineSlot empty;
  EXPECT_EQ(engine_container_path(empty), std::nullopt);
}

// The fingerprint is the artifact's last-write time and size, through a link too; a missing
// artifact gives nothing.
TEST(RemoteFingerprintRead, TimeAndSizeOfTheArtifact) {
  test::TempFolder dir("fp");
  EXPECT_EQ(read_remote_fingerprint(dir.path()), std::nullopt);
  const fs::path real = dir.write("elsewhere/real.bin", "twelve bytes");
  fs::create_directories(dir / "container");
  fs::create_symlink(real, dir / "container" / "snapshot.db.enc");
  auto fp = read_remote_fingerprint(dir / "container");
  ASSERT_TRUE(fp.has_value());
  EXPECT_EQ(fp->size, 12u);
  EXPECT_EQ(fp->modified, fs::last_write_time(real));
  fs::last_write_time(real, fs::last_write_time(real) - std::chrono::hours(1));
  EXPECT_NE(read_remote_fingerprint(dir / "container"), fp) << "another write time is another fingerprint";
}
