/*
 * Keeps one shell slot per conversation in a map and ends those shells on removal, on idleness and
 * at exit. The map mutex `mu_` covers only lookups and changes of the map; code that may wait for
 * a slot first takes entries out of the map, so one busy shell never blocks other conversations. A
 * command's path is `session_slot`, `lock_slot`, `ensure_session`, then `run_command_abortable`,
 * with the slot held for the last two. Aborts bypass the slot lock: they cancel a token the
 * running command waits on, and its holder then ends the shell.
 */
#include "agent-core/tools/bash/session_manager.h"

#include <signal.h>

#include <filesystem>
#include <utility>

#include "agent-core/tools/bash/bash_log.h"
#include "platform/runtime/jobs.h"

namespace qm::bash_tool {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// A path that can't be resolved, such as a deleted folder, comes back unchanged, so callers can
// still compare it as text.
fs::path canonical_or_keep(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

// The signal keeps only a weak reference, so the caller must hold the listener for the whole run
// or `notify_waiters` can't reach it. Listeners of finished commands are cleared out here, which
// keeps the list from growing.
std::shared_ptr<AbortSignal::Listener> AbortSignal::listen(const rt::CancellationToken& parent) {
  auto l = std::make_shared<Listener>();
  l->token = parent.child();
  std::lock_guard lock(mu_);
  std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
  waiters_.push_back(l);
  return l;
}

void AbortSignal::notify_waiters() {
  std::vector<std::weak_ptr<Listener>> waiters;
  {
    std::lock_guard lock(mu_);
    // Swapping empties the list, so each listener is signalled at most once, and the tokens are
    // cancelled after `mu_` is released.
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) {
    if (auto l = w.lock()) {
      // Set before the cancel, so code woken by the token already finds `fired` true.
      l->fired = true;
      l->token.cancel();
    }
  }
}

// The lock is tried before the token is looked at, so a free slot is taken even if `cancel` has
// already fired. A waiter notices cancellation within about 100 ms. On true the caller owns the
// lock and must release it.
bool lock_slot(SessionSlot& slot, const rt::CancellationToken& cancel) {
  while (!slot.mu.try_lock_for(milliseconds(100))) {
    if (cancel.is_cancelled()) return false;
  }
  return true;
}

// The caller must hold `mu_`, and may use the reference only while holding it, since another
// thread may erase the entry afterwards.
BashSessionManager::Entry& BashSessionManager::entry(const std::string& id) {
  return entries_.try_emplace(id).first->second;
}

// The handles are copied out under the lock, so slot and signal stay valid for the caller even if
// the entry is removed meanwhile.
BashSessionManager::SlotAndAbort BashSessionManager::session_slot(const std::string& id) {
  std::lock_guard lock(mu_);
  Entry& e = entry(id);
  e.last_used = Clock::now();
  return {e.slot, e.abort};
}

SharedFlag BashSessionManager::session_network_grant(const std::string& id) {
  std::lock_guard lock(mu_);
  return entry(id).network_grant;
}

SharedFlag BashSessionManager::session_cwd_moved_flag(const std::string& id) {
  std::lock_guard lock(mu_);
  return entry(id).cwd_moved;
}

void BashSessionManager::revoke_session_network_grant(const std::string& id) {
  std::lock_guard lock(mu_);
  // Clears the shared flag itself, so everyone who already holds the handle sees the grant
  // withdrawn.
  if (auto it = entries_.find(id); it != entries_.end()) it->second.network_grant->store(false);
}

void BashSessionManager::abort_running_command(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  log::info(kLogTarget, "🛑 [bash] Aborting running command for conversation {}", id);
  it->second.abort->notify_waiters();
}

void BashSessionManager::remove_session(const std::string& id, milliseconds grace) {
  std::optional<Entry> taken;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    // Once the entry is out of the map, a new call for the same id gets a fresh slot and doesn't
    // wait for this one.
    taken = std::move(it->second);
    entries_.erase(it);
  }
  const auto deadline = Clock::now() + grace;
  for (;;) {
    // Signalled again on every round, because a command that registers its listener after one
    // signal would otherwise miss it.
    taken->abort->notify_waiters();
    if (taken->slot->mu.try_lock_for(milliseconds(100))) {
      std::unique_lock held(taken->slot->mu, std::adopt_lock);
      if (taken->slot->session) {
        shutdown_shell_process(*taken->slot->session);
        taken->slot->session.reset();
      }
      return;
    }
    if (Clock::now() >= deadline) {
      log::warn(kLogTarget, "🖥️ [bash] Session for conversation {} still busy after {}s; it dies with its last handle",
                id, duration_cast<seconds>(grace).count());
      return;
    }
  }
}

std::size_t BashSessionManager::kill_all_sessions(milliseconds grace) {
  std::map<std::string, Entry> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(entries_);
  }
  // Every running command is told at once, so the graces run side by side.
  for (auto& [id, e] : taken) e.abort->notify_waiters();
  // One deadline serves all shells: with a grace of 1 s, three stuck shells cost about 1 s
  // together, not 3 s. Past it, each remaining slot still gets one 20 ms try.
  const auto deadline = Clock::now() + grace;
  std::size_t n = 0;
  for (auto& [id, e] : taken) {
    std::unique_lock held(e.slot->mu, std::defer_lock);
    while (!held.try_lock_for(milliseconds(20))) {
      if (Clock::now() >= deadline) break;
      e.abort->notify_waiters();
    }
    if (held.owns_lock()) {
      if (!e.slot->session) continue;
      shutdown_shell_process(*e.slot->session);
      e.slot->session.reset();
      e.slot->group.store(-1);
    } else {
      // The holder did not let go: its shell's group ends without it; the holder then sees a
      // dead session.
      const pid_t group = e.slot->group.load();
      // `kill` gets the negated value, so the guard matters: -1 would turn into process 1, and 0
      // would address this program's own group.
      if (group <= 0) continue;
      ::kill(-group, SIGKILL);
    }
    log::info(kLogTarget, "🖥️ [bash] Killed session for conversation {} on shutdown", id);
    ++n;
  }
  return n;
}

std::size_t BashSessionManager::sweep_idle_sessions(Clock::time_point now, Clock::duration idle_limit,
                                                    const rt::CancellationToken& cancel) {
  std::vector<std::pair<std::string, SlotHandle>> taken;
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // The comparison is strict: with a limit of 900 s, an entry idle for exactly 900 s stays.
      // `last_used` is set when a call fetches the slot, not when its command ends, so a
      // long-running command can be taken here too.
      if (now - it->second.last_used > idle_limit) {
        taken.emplace_back(it->first, it->second.slot);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id, slot] : taken) {
    // Waits for a running command to finish; only application exit stops the wait.
    if (!lock_slot(*slot, cancel)) break;
    std::unique_lock held(slot->mu, std::adopt_lock);
    if (slot->session) {
      shutdown_shell_process(*slot->session);
      log::info(kLogTarget, "🖥️ [bash] Swept idle session for conversation {}", id);
      slot->session.reset();
    }
  }
  // Counts every entry taken, including those left after a cancelled wait; their shells end when
  // the last handle to the slot is dropped.
  return taken.size();
}

rt::CancellationToken BashSessionManager::start_idle_sweeper(rt::JobGroup& jobs) {
  // The job captures a bare `this`, so the manager must outlive it.
  return jobs.every(
      kSweepPeriod,
      [this](const rt::CancellationToken& token) {
        sweep_idle_sessions(Clock::now(), kIdleLimit, token);
        return true;
      },
      true, "qm-bash-sweep");
}

std::size_t BashSessionManager::entry_count() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

bool BashSessionManager::has_entry(const std::string& id) {
  std::lock_guard lock(mu_);
  return entries_.contains(id);
}

bool cwd_moved_from_start(const BashSession& session) {
  const ShellCwdState& st = session.cwd_state();
  switch (st.kind) {
    case ShellCwdState::Kind::NoCommandYet:
      return false;
    case ShellCwdState::Kind::Unreported:
      // An unknown folder counts as moved, the cautious answer.
      return true;
    case ShellCwdState::Kind::Reported:
      // Both sides are resolved, so a symlink doesn't look like a move: if /tmp links to
      // /private/tmp, a start in one and a report of the other compare equal.
      return canonical_or_keep(st.dir).lexically_normal() != canonical_or_keep(session.launch().cwd).lexically_normal();
  }
  return false;
}

// Returns nothing on success and the error text on failure, in which case the slot is left empty.
// Reusing a session leaves `cwd_moved` as it was.
std::optional<std::string> ensure_session(SessionSlot& slot, const LaunchSettings& wanted, const SharedFlag& cwd_moved) {
  if (slot.session) {
    const bool alive = session_is_alive(*slot.session);
    if (alive && same_launch(slot.session->launch(), wanted)) return std::nullopt;
    if (alive) {
      log::info(kLogTarget, "🖥️ [bash] Launch settings changed, restarting session");
      shutdown_shell_process(*slot.session);
    } else {
      log::warn(kLogTarget, "🖥️ [bash] Session died, creating a new one");
    }
    slot.session.reset();
  }
  log::info(kLogTarget, "🖥️ [bash] Starting persistent session in: {} (program {})", wanted.cwd.string(),
            wanted.wrapper_argv.empty() ? wanted.program : wanted.wrapper_argv.front());
  auto s = start_bash_session(wanted);
  if (!s) return s.error();
  slot.session.emplace(std::move(*s));
  slot.group.store(slot.session->pid());
  if (cwd_moved) cwd_moved->store(cwd_moved_from_start(*slot.session));
  return std::nullopt;
}

std::expected<CommandOutcome, std::string> run_command_abortable(SessionSlot& slot, const AbortHandle& abort,
                                                                 std::string_view command, milliseconds limit,
                                                                 const SpillConfig& spill,
                                                                 const rt::CancellationToken& cancel) {
  if (!slot.session) return std::unexpected(std::string("Session not started"));
  // Interest is registered before the command is written, so no signal during the run is lost.
  std::shared_ptr<AbortSignal::Listener> listener;
  // Without an abort handle only `cancel` can stop the run; with one, the child token fires for
  // either.
  rt::CancellationToken token = cancel;
  if (abort) {
    listener = abort->listen(cancel);
    token = listener->token;
  }
  auto out = run_marked_command(*slot.session, command, limit, spill, token);
  // A cancelled command may still be running in the shell, and its late output would mix with the
  // next command's, so the shell can't be kept. Other errors and time-outs leave the session in
  // the slot, where the next `ensure_session` checks whether it is alive.
  if (!out && out.error() == kCancelledRun) {
    log::info(kLogTarget, "🛑 [bash] Command aborted: generation was stopped");
    shutdown_shell_process(*slot.session);
    slot.session.reset();
    return std::unexpected(std::string("Command aborted: generation was stopped."));
  }
  return out;
}

}  // namespace qm::bash_tool
