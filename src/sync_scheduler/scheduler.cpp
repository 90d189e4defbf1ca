/*
 * Decides when sync passes run, in a loop on one thread. Each turn gathers the sources that are
 * due (two ticks, the nearest deadline, a held trigger) and serves one of them, or waits on the
 * trigger channel until the next due time. Passes go through run_scheduled_pass, while pulls asked
 * for by the poll or by focus first go through request_pull_pass, which spaces them. The state is
 * local to the loop and needs no lock.
 */
#include "src/sync_scheduler/scheduler.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/log/log.h"

namespace qm::sync_scheduler {

namespace fs = std::filesystem;

const char* to_string(SyncPassKind kind) { return kind == SyncPassKind::Pull ? "Pull" : "Terminal"; }

namespace {

// An empty value means nothing is scheduled, so the other one wins; two empty values give empty.
std::optional<Instant> earlier(std::optional<Instant> a, std::optional<Instant> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The two ticks. `periodic_tick` is delayed by a late tick (the next one is a full period after
// the one taken); `remote_poll_tick` keeps its grid and skips the ticks a late one covered.
struct Ticks {
  Instant periodic_next;
  Instant poll_next;
  Instant poll_origin;

  // Due at 300 s but taken at 310 s, the next periodic tick is at 610 s.
  void take_periodic(Instant now) { periodic_next = now + kPeriodicInterval; }
  void take_poll(Instant now) {
    // With the origin at 15 s and a tick taken at 52 s, 37 / 15 gives 2 whole periods, so the next
    // poll is at 15 + 3 * 15 = 60 s. The ticks at 30 s and 45 s are not made up.
    const auto periods = (now - poll_origin) / kRemotePollInterval;  // whole periods since the first
    poll_next = poll_origin + (periods + 1) * kRemotePollInterval;
  }
};

enum class Source { Periodic, RemotePoll, Deadline, Trigger };

}  // namespace

void refresh_fingerprint_after_publish(SchedulerPorts& ports, SyncSchedulerState& state,
                                       const sync::SyncOutcome& outcome) {
  // Only a pass that wrote the snapshot needs this. Without the new fingerprint, the next poll
  // would take this device's own publication for a remote change and request a pull.
  if (!outcome.republished && outcome.outcome != "published-initial") return;
  if (auto folder = ports.engine_container_path()) state.remote_fingerprint = ports.read_remote_fingerprint(*folder);
}

void run_scheduled_pass(SchedulerPorts& ports, SyncSchedulerState& state, SyncPassKind kind) {
  if (kind == SyncPassKind::Terminal) state.terminal_due_at.reset();
  ports.run_engine_ladder();
  // Read after the ladder, which may just have opened the engine that names the folder, and before
  // the pass, so that a snapshot landing during the pass still looks new to the next poll.
  if (auto folder = ports.engine_container_path()) state.remote_fingerprint = ports.read_remote_fingerprint(*folder);

  const bool terminal = kind == SyncPassKind::Terminal;
  std::optional<Instant> limit;
  // Only a Terminal pass is limited; a Pull runs with no limit.
  if (terminal) limit = ports.now() + kTerminalPassLimit;
  PassReport report = ports.run_sync_pass(terminal, limit);
  switch (report.kind) {
    case PassReport::Kind::LimitReached:
      log::warn(kSchedulerTarget, "Terminal sync pass exceeded {}", "20s");
      break;
    case PassReport::Kind::Failed:
      log::warn(kSchedulerTarget, "Sync pass ({}) failed: {}", to_string(kind), report.error);
      break;
    case PassReport::Kind::Nothing:
      break;
    case PassReport::Kind::Outcome:
      refresh_fingerprint_after_publish(ports, state, report.outcome);
      break;
  }
  // Any pass satisfies a deferred pull, whatever it gave.
  state.last_pass_end = ports.now();
  state.deferred_pull_at.reset();
}

void request_pull_pass(SchedulerPorts& ports, SyncSchedulerState& state) {
  const Instant now = ports.now();
  if (state.last_pass_end) {
    // The cast drops fractions: 14.9 s after the last pass counts as 14 and is deferred to the 15
    // s mark, while 15.0 s runs at once. Further requests keep the earlier due time, so they
    // cannot postpone the pull.
    const auto elapsed = std::chrono::duration_cast<seconds>(now - *state.last_pass_end);
    if (elapsed.count() <= 14) {
      const Instant due = *state.last_pass_end + kPullSpacing;
      state.deferred_pull_at = earlier(state.deferred_pull_at, due);
      return;
    }
  }
  run_scheduled_pass(ports, state, SyncPassKind::Pull);
}

bool remote_snapshot_changed(SchedulerPorts& ports, const SyncSchedulerState& state) {
  auto folder = ports.engine_container_path();
  if (!folder) return false;
  auto current = ports.read_remote_fingerprint(*folder);
  // A busy slot or unreadable metadata counts as unchanged, and the next poll looks again. The new
  // fingerprint is not stored here; run_scheduled_pass does that, so a change whose pull is
  // deferred keeps being reported until a pass runs.
  if (!current) return false;
  return !state.remote_fingerprint || *state.remote_fingerprint != *current;
}

void run_sync_scheduler(SchedulerPorts& ports) {
  SyncSchedulerState state;
  ports.run_engine_ladder();
  if (!ports.sleep_until(ports.now() + kStartDelay)) return;
  run_scheduled_pass(ports, state, SyncPassKind::Pull);

  const Instant start = ports.now();
  // The ticks count from the end of the first pass, so a slow start does not leave them already
  // due.
  Ticks ticks{start + kPeriodicInterval, start + kRemotePollInterval, start + kRemotePollInterval};
  // A trigger taken from the channel in an iteration that served another source waits here for
  // a later one (as it would have waited in the channel).
  std::optional<TriggerWait> held;

  for (;;) {
    const std::optional<Instant> deadline = earlier(state.deferred_pull_at, state.terminal_due_at);
    if (!held) {
      TriggerWait t = ports.try_trigger();
      // Closed is held like a trigger and ends the loop only when its turn is picked.
      if (t.kind == TriggerWait::Kind::Trigger || t.kind == TriggerWait::Kind::Closed) held = t;
      if (t.kind == TriggerWait::Kind::Cancelled) return;
    }
    const Instant now = ports.now();
    std::vector<Source> ready;
    if (now >= ticks.periodic_next) ready.push_back(Source::Periodic);
    if (now >= ticks.poll_next) ready.push_back(Source::RemotePoll);
    if (deadline && now >= *deadline) ready.push_back(Source::Deadline);
    if (held) ready.push_back(Source::Trigger);

    if (ready.empty()) {
      Instant until = std::min(ticks.periodic_next, ticks.poll_next);
      if (deadline) until = std::min(until, *deadline);
      // After a timeout nothing is held; the next turn finds the due source by comparing times
      // again.
      TriggerWait t = ports.next_trigger(until);
      if (t.kind == TriggerWait::Kind::Cancelled) return;
      if (t.kind != TriggerWait::Kind::TimedOut) held = t;
      continue;
    }

    // Sources that are not picked stay due, since their times and the held trigger are untouched,
    // and compete again in the next turn.
    switch (ready[ready.size() == 1 ? 0 : ports.pick(ready.size())]) {
      case Source::Periodic:
        // Advanced before the pass, so its length does not shift the schedule: taken at 300 s with
        // a pass of 40 s, the next tick is still at 600 s.
        ticks.take_periodic(now);
        run_scheduled_pass(ports, state, SyncPassKind::Pull);
        break;
      case Source::RemotePoll:
        ticks.take_poll(now);
        if (remote_snapshot_changed(ports, state)) request_pull_pass(ports, state);
        break;
      case Source::Deadline: {
        const Instant at = ports.now();
        // When both deadlines have passed, the Terminal pass goes first, and its end clears the
        // deferred pull as well, so one pass serves both.
        if (state.terminal_due_at && *state.terminal_due_at <= at) {
          state.terminal_due_at.reset();
          run_scheduled_pass(ports, state, SyncPassKind::Terminal);
        } else if (state.deferred_pull_at && *state.deferred_pull_at <= at) {
          state.deferred_pull_at.reset();
          run_scheduled_pass(ports, state, SyncPassKind::Pull);
        }
        break;
      }
      case Source::Trigger: {
        TriggerWait t = *held;
        held.reset();
        if (t.kind == TriggerWait::Kind::Closed) return;
        if (t.trigger == state::SyncTrigger::FocusGained) {
          // Regaining focus within the grace period calls off the pending Terminal pass.
          state.terminal_due_at.reset();
          request_pull_pass(ports, state);
        } else if (!state.terminal_due_at) {
          // Repeated losses do not push the terminal pass later.
          state.terminal_due_at = ports.now() + kFocusLostGrace;
          log::debug(kSchedulerTarget, "Terminal sync pass due in {}", "20s");
        }
        break;
      }
    }
  }
}

std::optional<RemoteFingerprint> read_remote_fingerprint(const fs::path& folder) {
  const fs::path artifact = sync::append_enc_suffix(folder / sync::kSnapshotBase);
  std::error_code ec;
  auto modified = fs::last_write_time(artifact, ec);
  // The file can vanish between the two calls, so each one is checked and a partial fingerprint is
  // never returned.
  if (ec) return std::nullopt;
  auto size = fs::file_size(artifact, ec);
  if (ec) return std::nullopt;
  return RemoteFingerprint{modified, size};
}

std::optional<fs::path> engine_container_path(state::SyncEngineSlot& slot) {
  // Only tried, because a pass may hold the slot for long and waiting here would stall the loop.
  std::unique_lock lock(slot.mu, std::try_to_lock);
  if (!lock.owns_lock() || slot.poisoned || !slot.engine) return std::nullopt;
  return slot.engine->container_dir();
}

void trigger_sync(const state::SyncSchedulerHandle& handle, state::SyncTrigger trigger) {
  if (handle.send) handle.send(trigger);
}

}  // namespace qm::sync_scheduler
