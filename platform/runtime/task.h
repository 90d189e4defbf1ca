#pragma once
// Long-lived work on a thread of its own (a chat turn, a stream reader, a scheduler, a sweeper).
// Each task gets a token: a child of the caller's token, so that cancelling the caller's work
// cancels the task too. Destroying a joinable Task cancels it and waits for it to end.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/runtime/cancel.h"

namespace qm::rt {

class Task {
 public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept;
  ~Task();

  void cancel() const { token_.cancel(); }
  void join();
  bool joinable() const { return thread_.joinable(); }
  const CancellationToken& token() const { return token_; }

 private:
  friend Task spawn(std::function<void(const CancellationToken&)>, const CancellationToken&,
                    std::string);
  std::thread thread_;
  CancellationToken token_;
};

// Starts `fn` on a new thread with a child of `parent`. The name (at most 15 characters kept)
// shows in debuggers and `top -H`. An exception escaping `fn` is reported on standard error.
Task spawn(std::function<void(const CancellationToken&)> fn,
           const CancellationToken& parent = CancellationToken(), std::string name = "qm-task");

// Calls `tick` every `period` until the token is cancelled or `tick` returns false. Ticks keep
// to the schedule start + n * period; a tick that runs late skips the missed ones rather than
// firing in a burst. With `immediately`, the first tick is at once.
Task every(std::chrono::steady_clock::duration period,
           std::function<bool(const CancellationToken&)> tick,
           const CancellationToken& parent = CancellationToken(), bool immediately = false,
           std::string name = "qm-interval");

namespace detail {
// The loop of every(), on the calling thread, until `token` is cancelled or `tick` says stop.
void run_every(std::chrono::steady_clock::duration period,
               const std::function<bool(const CancellationToken&)>& tick, bool immediately,
               const CancellationToken& token);
}  // namespace detail

}  // namespace qm::rt
