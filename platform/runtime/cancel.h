#pragma once
// Cancellation shared by every blocking wait: a token over std::stop_source. Cancelling a token
// cancels its children (and theirs), never its parent. Copies of a token share one state.
//
// A time limit is a deadline on a token: the token counts as cancelled from that instant on,
// and its stop source is requested then too, so that waits on stop_token(), on_cancel
// callbacks and children see it as they see cancel(). No thread is started per deadline: one
// timer of the process serves them all.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace qm::rt {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

template <class Rep, class Period>
Deadline deadline_in(std::chrono::duration<Rep, Period> d) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
}

// Why a wait ended without a value.
enum class WaitStatus { Cancelled, TimedOut, Closed };
const char* to_string(WaitStatus s);

class CancellationToken {
 public:
  CancellationToken();  // a new token of its own, not cancelled

  void cancel() const;
  bool is_cancelled() const;
  // A token that is cancelled with this one (or on its own).
  CancellationToken child() const;
  // The same, and cancelled by itself at `deadline` (a child keeps its parent's deadline when
  // that one is earlier).
  CancellationToken child(Deadline deadline) const;
  std::stop_token stop_token() const;

  // The instant this token is cancelled at by itself; kNoDeadline without one.
  Deadline deadline() const;
  // True once the deadline has passed (whether or not the token was also cancelled before):
  // how a caller tells a time limit from a stop after the work ended.
  bool timed_out() const;

  // Runs `fn` once when the token is cancelled (at once, on this thread, if it already is).
  // Cancelling from another thread runs it on that thread. The registration ends when the
  // returned handle is destroyed; destroying it waits for a run in progress.
  class Registration {
   public:
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class CancellationToken;
    struct Impl;
    explicit Registration(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
  };
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

 private:
  struct State;
  friend struct DeadlineTimer;
  explicit CancellationToken(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Sleeps until the deadline; false when the token was cancelled first.
bool sleep_until(Deadline deadline, const CancellationToken& token);
template <class Rep, class Period>
bool sleep_for(std::chrono::duration<Rep, Period> d, const CancellationToken& token) {
  return sleep_until(deadline_in(d), token);
}

}  // namespace qm::rt
