#pragma once
// The start of a run off the main thread: the set-up hook runs as a job of the application's
// group while the main thread runs the window. Commands the page sends before set-up has
// finished wait in order and go through once it has, on the main thread (the shell's
// dispatch carries the news there). Exit waits a bounded time for set-up, runs the exit
// handler, stops every job and closes the database pools.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/runtime/jobs.h"
#include "platform/shell/ipc.h"
#include "src/app/lifecycle.h"
#include "src/state/managed.h"

namespace qm::app {

// How long exit waits for set-up to finish and, after the exit handler, for the jobs to end.
inline constexpr std::chrono::seconds kExitJobsBound{5};

class Startup {
 public:
  using Dispatch = std::function<void(std::function<void()>)>;

  explicit Startup(rt::JobGroup& jobs);

  // `inner`, except that commands wait until set-up has finished.
  ipc::Handler gate(ipc::Handler inner);

  // Runs `set_up` as a job of the group. When it returns, `dispatch` runs the waiting commands
  // on the main thread and opens the gate. An exception escaping `set_up` is fatal (101).
  void start(std::function<void()> set_up, Dispatch dispatch);

  // True once set-up has returned; false when the deadline passed first.
  bool wait_set_up(rt::Deadline deadline) const;

  // Exit: answers every command still waiting with an error instead of running it.
  void refuse_waiting();

  rt::JobGroup& jobs() const { return jobs_; }

 private:
  struct Gate;
  rt::JobGroup& jobs_;
  std::shared_ptr<Gate> gate_;
};

// The exit of a run, once the event loop has ended: cancels the application token (the
// jobs stop waiting), waits up to `bound` for set-up, runs on_app_exit, waits up to `bound`
// for the jobs and closes both database pools, so the database file is complete without its
// WAL. Throws what on_app_exit throws.
void finish_run(const AppHandle& app, Startup& startup, std::chrono::milliseconds bound = kExitJobsBound,
                const ExitSyncPass& exit_sync = {});

}  // namespace qm::app
