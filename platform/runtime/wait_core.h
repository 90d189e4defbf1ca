#pragma once
// What the blocking hand-offs of the runtime (Channel, OneShot) share: a lock, a condition
// variable and a closed flag, with one wait that ends when a value is ready, the producer
// side closed, the token was cancelled or the deadline passed.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "platform/runtime/cancel.h"

namespace qm::rt::detail {

struct WaitCore {
  mutable std::mutex mu;
  std::condition_variable_any cv;
  bool closed = false;

  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(mu);
    return closed;
  }

  // With `lock` held on `mu`: waits until `ready()` holds or the wait has to end. Nothing
  // when ready (a ready value wins over close, cancellation and the deadline); otherwise why
  // the wait ended, closing first, then cancellation, then the deadline.
  template <class Ready>
  std::optional<WaitStatus> wait(std::unique_lock<std::mutex>& lock, const CancellationToken& token, Deadline deadline,
                                 Ready ready) {
    std::stop_token st = token.stop_token();
    auto done = [&] { return ready() || closed; };
    if (deadline == kNoDeadline) {
      cv.wait(lock, st, done);
    } else {
      cv.wait_until(lock, st, deadline, done);
    }
    if (ready()) return std::nullopt;
    if (closed) return WaitStatus::Closed;
    if (st.stop_requested()) return WaitStatus::Cancelled;
    return WaitStatus::TimedOut;
  }
};

}  // namespace qm::rt::detail
