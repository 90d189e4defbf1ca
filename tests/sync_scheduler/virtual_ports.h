#pragma once
// The scheduler's ports on a virtual clock: triggers and container changes are scripted at
// seconds after the start, passes take the virtual time their script gives, and a run ends at
// a horizon. Every pass is recorded as "Kind@second".

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "src/sync_scheduler/scheduler.h"

namespace qm::sync_scheduler::testing {

using state::SyncTrigger;

struct PassScript {
  int seconds = 0;  // virtual time the pass takes
  PassReport report = PassReport::nothing();
  // The pass writes the device's own artifact (a publication): the fingerprint changes.
  bool writes_artifact = false;
};

class VirtualPorts final : public SchedulerPorts {
 public:
  explicit VirtualPorts(unsigned seed = 1) : random_(seed) {}

  // Script.
  std::map<int, SyncTrigger> triggers;   // second -> trigger (one per second)
  std::optional<int> close_at;           // the channel closes at this second
  int horizon = 1000;                    // the run ends here
  bool container = false;                // an engine with a container folder is open
  std::map<int, int> artifact_changes;   // second -> the artifact's new size (another device)
  std::function<PassScript(std::size_t index)> script = [](std::size_t) { return PassScript{}; };

  // Record.
  std::vector<std::string> passes;
  int ladder_runs = 0;

  int second() const { return static_cast<int>(std::chrono::duration_cast<seconds>(t_ - kStart).count()); }

  Instant now() override { return t_; }

  bool sleep_until(Instant until) override {
    if (until > at(horizon)) return false;
    t_ = std::max(t_, until);
    return true;
  }

  TriggerWait try_trigger() override {
    if (close_at && *close_at <= second() && next_trigger_second() > *close_at) return {TriggerWait::Kind::Closed};
    auto it = triggers.begin();
    if (it == triggers.end() || at(it->first) > t_) return {TriggerWait::Kind::TimedOut};
    TriggerWait w{TriggerWait::Kind::Trigger, it->second};
    triggers.erase(it);
    return w;
  }

  TriggerWait next_trigger(Instant until) override {
    const int next = next_trigger_second();
    if (close_at && *close_at < next && at(*close_at) <= until) {
      t_ = std::max(t_, at(*close_at));
      return {TriggerWait::Kind::Closed};
    }
    if (next != kNone && at(next) <= until) {
      t_ = std::max(t_, at(next));
      return try_trigger();
    }
    if (until > at(horizon)) return {TriggerWait::Kind::Cancelled};
    t_ = std::max(t_, until);
    return {TriggerWait::Kind::TimedOut};
  }

  std::size_t pick(std::size_t n) override { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void run_engine_ladder() override { ++ladder_runs; }

  PassReport run_sync_pass(bool publish_now, std::optional<Instant> limit) override {
    passes.push_back(std::string(publish_now ? "Terminal" : "Pull") + "@" + std::to_string(second()));
    PassScript s = script(passes.size() - 1);
    if (s.writes_artifact) own_size_ = 1000 + static_cast<int>(passes.size());
    if (s.writes_artifact) own_at_ = second();
    const Instant end = t_ + seconds(s.seconds);
    if (limit && end > *limit) {
      t_ = *limit;
      return PassReport::limit_reached();
    }
    t_ = end;
    return s.report;
  }

  std::optional<std::filesystem::path> engine_container_path() override {
    if (!container) return std::nullopt;
    return std::filesystem::path("/container");
  }

  std::optional<RemoteFingerprint> read_remote_fingerprint(const std::filesystem::path&) override {
    // The latest write of the artifact up to now, by another device or by this one.
    int size = 1, when = -1;
    for (auto& [sec, sz] : artifact_changes)
      if (sec <= second()) size = sz, when = sec;
    if (own_at_ && *own_at_ >= when) size = own_size_;
    return RemoteFingerprint{std::filesystem::file_time_type{}, static_cast<std::uintmax_t>(size)};
  }

 private:
  static constexpr int kNone = 1 << 30;
  static constexpr Instant kStart = Instant{} + std::chrono::hours(1);
  static Instant at(int second) { return kStart + seconds(second); }
  int next_trigger_second() const { return triggers.empty() ? kNone : triggers.begin()->first; }

  Instant t_ = kStart;
  std::mt19937 random_;
  int own_size_ = 0;
  std::optional<int> own_at_;
};

}  // namespace qm::sync_scheduler::testing
