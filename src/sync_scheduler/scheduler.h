#pragma once
// The sync scheduler: one long-lived task that decides when a sync pass runs. A first pass
// shortly after start, one every five minutes, one soon after another device publishes a new
// snapshot into the container (a 15 s poll of the artifact's metadata), a pull when the main
// window gains focus and a publishing `Terminal` pass 20 s after it lost it. Requested pulls
// are spaced at least 15 s apart.
//
// The loop's logic reaches time, triggers, the engine and the pass only through
// SchedulerPorts, so that it runs the same against the runtime (runtime_ports.h) and against
// a virtual clock in tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/sync/engine.h"
#include "src/state/handles.h"

namespace qm::sync_scheduler {

inline constexpr std::string_view kSchedulerTarget = "quillmere_desktop_lib::sync_scheduler";

using Instant = std::chrono::steady_clock::time_point;
using std::chrono::seconds;

inline constexpr seconds kStartDelay{5};
inline constexpr seconds kPeriodicInterval{300};
inline constexpr seconds kRemotePollInterval{15};
inline constexpr seconds kPullSpacing{15};
inline constexpr seconds kFocusLostGrace{20};
inline constexpr seconds kTerminalPassLimit{20};
inline constexpr seconds kExitPassLimit{20};

enum class SyncPassKind { Pull, Terminal };
const char* to_string(SyncPassKind kind);

// The container's encrypted snapshot as the file system reports it. Equal when both parts are.
struct RemoteFingerprint {
  std::filesystem::file_time_type modified{};
  std::uintmax_t size = 0;
  bool operator==(const RemoteFingerprint&) const = default;
};

// What one pass gave its caller.
struct PassReport {
  enum class Kind {
    Outcome,       // the engine ran: `outcome`
    Nothing,       // no engine ran (sync off, locked, no container), or a rejected key reported
    Failed,        // `error`: the error's top-level message; `error_chain`: the whole chain
    LimitReached,  // the pass was given up at its time limit
  };
  Kind kind = Kind::Nothing;
  sync::SyncOutcome outcome;
  std::string error;
  std::string error_chain;

  static PassReport of(sync::SyncOutcome o) { return {Kind::Outcome, std::move(o), {}, {}}; }
  static PassReport nothing() { return {}; }
  static PassReport failed(std::string message, std::string chain) {
    return {Kind::Failed, {}, std::move(message), std::move(chain)};
  }
  static PassReport limit_reached() { return {Kind::LimitReached, {}, {}, {}}; }
};

// One wait of the loop for its trigger channel.
struct TriggerWait {
  enum class Kind { Trigger, TimedOut, Closed, Cancelled };
  Kind kind = Kind::TimedOut;
  state::SyncTrigger trigger{};
};

// What the loop needs of the world. Every call is made from the scheduler's own thread.
class SchedulerPorts {
 public:
  virtual ~SchedulerPorts() = default;

  virtual Instant now() = 0;
  // Sleeps until `until`; false when the scheduler is being stopped.
  virtual bool sleep_until(Instant until) = 0;
  // The next trigger without waiting: a Trigger, Closed, or TimedOut when none is queued.
  virtual TriggerWait try_trigger() = 0;
  // The next trigger, waiting until `until` (Instant::max(): no limit).
  virtual TriggerWait next_trigger(Instant until) = 0;
  // A number in [0, n), for the choice among sources that are ready together.
  virtual std::size_t pick(std::size_t n) = 0;

  // Opens an engine when sync is on, a container exists and a key is held (blocking work).
  virtual void run_engine_ladder() = 0;
  // One pass: `publish_now` for a Terminal pass. With a limit, the pass is given up at it
  // (PassReport::limit_reached()).
  virtual PassReport run_sync_pass(bool publish_now, std::optional<Instant> limit) = 0;
  // The open engine's container folder, when the slot's lock is free and it holds an engine.
  virtual std::optional<std::filesystem::path> engine_container_path() = 0;
  virtual std::optional<RemoteFingerprint> read_remote_fingerprint(const std::filesystem::path& folder) = 0;
};

// Owned by the scheduler's loop alone.
struct SyncSchedulerState {
  std::optional<RemoteFingerprint> remote_fingerprint;
  std::optional<Instant> last_pass_end;
  std::optional<Instant> deferred_pull_at;
  std::optional<Instant> terminal_due_at;
};

// Runs the scheduler until its trigger channel closes or it is stopped: the engine warm-up,
// the start delay, the first pull pass, then the loop.
void run_sync_scheduler(SchedulerPorts& ports);

// The pieces of the loop, for the loop and its tests.
void run_scheduled_pass(SchedulerPorts& ports, SyncSchedulerState& state, SyncPassKind kind);
void request_pull_pass(SchedulerPorts& ports, SyncSchedulerState& state);
bool remote_snapshot_changed(SchedulerPorts& ports, const SyncSchedulerState& state);
void refresh_fingerprint_after_publish(SchedulerPorts& ports, SyncSchedulerState& state,
                                       const sync::SyncOutcome& outcome);

// "snapshot.db.enc" in `folder`: its last-write time (links followed) and size; nothing when
// its metadata cannot be read.
std::optional<RemoteFingerprint> read_remote_fingerprint(const std::filesystem::path& folder);

// The open engine's container folder. Only tries the slot's lock: nothing when another holder
// has it, the slot is poisoned or it holds no engine.
std::optional<std::filesystem::path> engine_container_path(state::SyncEngineSlot& slot);

// Sends without waiting; a scheduler that has ended drops the trigger with a DEBUG line.
void trigger_sync(const state::SyncSchedulerHandle& handle, state::SyncTrigger trigger);

}  // namespace qm::sync_scheduler
