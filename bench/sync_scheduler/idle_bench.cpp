// The scheduler's idle cost: what it spends per hour while nothing happens but its ticks.
//
// BM_IdleHour plays one hour of the real loop on a virtual clock: the 15 s poll with the real
// slot try-lock and the real metadata read of an artifact in a temporary folder, and the
// 300 s tick whose pass finds nothing to do. Its counters are the loop's wake-ups per hour and
// the fingerprint reads. BM_TimedWake is the price of one of those wake-ups on the runtime:
// a wait on the trigger channel that ends at its deadline. The idle CPU per hour is about
// wakeups * (BM_TimedWake CPU) + BM_IdleHour CPU.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "platform/runtime/channel.h"
#include "src/sync_scheduler/scheduler.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::sync_scheduler;
using qm::state::SyncTrigger;

class IdlePorts final : public SchedulerPorts {
 public:
  explicit IdlePorts(fs::path container) : container_(std::move(container)) {}
  int wakeups = 0;
  int reads = 0;

  Instant now() override { return t_; }
  bool sleep_until(Instant until) override {
    t_ = until;
    return true;
  }
  TriggerWait try_trigger() override { return {TriggerWait::Kind::TimedOut}; }
  TriggerWait next_trigger(Instant until) override {
    if (until > end_) return {TriggerWait::Kind::Cancelled};
    ++wakeups;
    t_ = until;
    return {TriggerWait::Kind::TimedOut};
  }
  std::size_t pick(std::size_t n) override { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  void run_engine_ladder() override {}
  PassReport run_sync_pass(bool, std::optional<Instant>) override { return PassReport::nothing(); }
  std::optional<fs::path> engine_container_path() override {
    // The real try-lock of the slot; an engine is never opened here, so the folder is given
    // when the lock was free, as an open engine's would be.
    std::unique_lock lock(slot_.mu, std::try_to_lock);
    if (!lock.owns_lock() || slot_.poisoned) return std::nullopt;
    return container_;
  }
  std::optional<RemoteFingerprint> read_remote_fingerprint(const fs::path& folder) override {
    ++reads;
    return qm::sync_scheduler::read_remote_fingerprint(folder);
  }

 private:
  fs::path container_;
  qm::state::SyncEngineSlot slot_;
  Instant t_ = Instant{} + std::chrono::hours(1);
  Instant end_ = t_ + std::chrono::hours(1);
  std::mt19937 random_{1};
};

void BM_IdleHour(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("qm-sched-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "snapshot.db.enc") << std::string(4096, 'x');
  int wakeups = 0, reads = 0;
  for (auto _ : state) {
    IdlePorts ports(dir);
    run_sync_scheduler(ports);
    wakeups = ports.wakeups;
    reads = ports.reads;
  }
  state.counters["wakeups_per_hour"] = wakeups;
  state.counters["fingerprint_reads_per_hour"] = reads;
  fs::remove_all(dir);
}
BENCHMARK(BM_IdleHour)->Unit(benchmark::kMicrosecond);

void BM_TimedWake(benchmark::State& state) {
  qm::rt::Channel<SyncTrigger> channel;
  qm::rt::CancellationToken token;
  for (auto _ : state) {
    auto got = channel.recv(token, std::chrono::steady_clock::now() + std::chrono::microseconds(200));
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_TimedWake)->Unit(benchmark::kMicrosecond);

}  // namespace
