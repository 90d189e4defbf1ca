#pragma once
// The application's shells, one per conversation, and the small state that lives as long as a
// shell session does (the network grant, whether the shell left its start directory). Each
// conversation's shell sits in a slot whose mutex is held by whoever uses it: a bash call from
// the checks that read where the shell stands to the end of its run (but not while it waits for
// the user's answer to a sandbox escalation), kill_shell, the removal on delete and the idle
// sweeper. So commands of one conversation never overlap, and nothing ends a shell in the
// middle of a command except a time limit or an abort.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "agent-core/tools/bash/shell_session.h"
#include "platform/runtime/cancel.h"

namespace qm::rt {
class JobGroup;
}

namespace qm::bash_tool {

// The slot's lock, which waits with a time limit so that a waiter can notice its cancellation.
// Made of a mutex and a condition variable rather than std::timed_mutex: libstdc++ waits on
// that one with pthread_mutex_clocklock, which ThreadSanitizer does not intercept, so the lock
// was invisible to it and every use of a held session looked like a race.
class SlotMutex {
 public:
  void lock() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard lock(mu_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    std::unique_lock lock(mu_);
    if (!freed_.wait_for(lock, wait, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  bool held_ = false;
};

struct SessionSlot {
  SlotMutex mu;
  std::optional<BashSession> session;  // guarded by mu
  // The process group of the shell the slot last started (-1: none), readable without `mu`, so
  // that exit can end a shell that is in the middle of a command.
  std::atomic<pid_t> group{-1};
};
using SlotHandle = std::shared_ptr<SessionSlot>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// Wakes the command running at the moment it is signalled; keeps nothing for later commands.
class AbortSignal {
 public:
  // A token cancelled by the next notify_waiters() (or when `parent` is cancelled). Drop the
  // listener when the command ends.
  struct Listener {
    rt::CancellationToken token;
    std::atomic<bool> fired{false};
  };
  std::shared_ptr<Listener> listen(const rt::CancellationToken& parent);
  void notify_waiters();

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<Listener>> waiters_;
};
using AbortHandle = std::shared_ptr<AbortSignal>;

inline constexpr auto kSweepPeriod = std::chrono::seconds(300);
inline constexpr auto kIdleLimit = std::chrono::seconds(900);
inline constexpr auto kDeleteGrace = std::chrono::seconds(5);
// How long exit lets an aborted command end its own shell before its group is killed.
inline constexpr auto kExitGrace = std::chrono::milliseconds(1000);

class BashSessionManager {
 public:
  struct SlotAndAbort {
    SlotHandle slot;
    AbortHandle abort;
  };
  using Clock = std::chrono::steady_clock;

  // Creates the entry when missing and marks it used now.
  SlotAndAbort session_slot(const std::string& conversation_id);
  // Create the entry when missing; do not mark use.
  SharedFlag session_network_grant(const std::string& conversation_id);
  SharedFlag session_cwd_moved_flag(const std::string& conversation_id);
  // Never create an entry.
  void revoke_session_network_grant(const std::string& conversation_id);
  void abort_running_command(const std::string& conversation_id);
  // Takes the entry out and ends its shell; a busy shell gets `grace` (aborts are signalled
  // meanwhile), after which it ends with its last holder.
  void remove_session(const std::string& conversation_id, std::chrono::milliseconds grace = kDeleteGrace);
  // At exit: empties the map and ends every shell's process group, busy or not. Running
  // commands are aborted first and get `grace` to end their own shells; a shell still held
  // after that has its group killed without the holder. Returns how many shells it ended.
  std::size_t kill_all_sessions(std::chrono::milliseconds grace = kExitGrace);
  // One sweep: entries unused for more than `idle_limit` at `now` leave the map and their
  // shells end, each after the command it may be running. Returns how many entries it took.
  std::size_t sweep_idle_sessions(Clock::time_point now, Clock::duration idle_limit,
                                  const rt::CancellationToken& cancel);
  // The sweeper: a job of `jobs` that sweeps at once and then every 300 s.
  rt::CancellationToken start_idle_sweeper(rt::JobGroup& jobs);

  std::size_t entry_count();
  bool has_entry(const std::string& conversation_id);

 private:
  struct Entry {
    SlotHandle slot = std::make_shared<SessionSlot>();
    AbortHandle abort = std::make_shared<AbortSignal>();
    SharedFlag network_grant = std::make_shared<std::atomic<bool>>(false);
    SharedFlag cwd_moved = std::make_shared<std::atomic<bool>>(false);
    Clock::time_point last_used = Clock::now();
  };
  Entry& entry(const std::string& id);

  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

// Operations on a held slot (the caller holds slot.mu).

// Afterwards the slot holds a live session started with `wanted`: reused when alive and equal,
// else restarted. Stores false into `cwd_moved` after a start.
std::optional<std::string> ensure_session(SessionSlot& slot, const LaunchSettings& wanted,
                                          const SharedFlag& cwd_moved);
// Runs one command in the slot's session; an abort (or `cancel`) ends the shell, empties the
// slot and gives "Command aborted: generation was stopped.".
std::expected<CommandOutcome, std::string> run_command_abortable(SessionSlot& slot, const AbortHandle& abort,
                                                                 std::string_view command,
                                                                 std::chrono::milliseconds limit,
                                                                 const SpillConfig& spill,
                                                                 const rt::CancellationToken& cancel);
// Whether the shell has left its start directory.
bool cwd_moved_from_start(const BashSession& session);

// Locks a slot, waiting as long as it takes unless `cancel` fires first (then false).
bool lock_slot(SessionSlot& slot, const rt::CancellationToken& cancel);

}  // namespace qm::bash_tool
