#pragma once
// A single value handed from one thread to another. Copies share one slot. The first set()
// wins; close() without a value wakes the waiter with WaitStatus::Closed (the producer gave up).

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/cancel.h"

namespace qm::rt {

template <class T>
class OneShot {
 public:
  OneShot() : s_(std::make_shared<State>()) {}

  // False when a value was already set or the slot was closed.
  bool set(T value) const {
    {
      std::lock_guard lock(s_->mu);
      if (s_->value || s_->closed) return false;
      s_->value.emplace(std::move(value));
    }
    s_->cv.notify_all();
    return true;
  }

  void close() const {
    {
      std::lock_guard lock(s_->mu);
      s_->closed = true;
    }
    s_->cv.notify_all();
  }

  bool is_set() const {
    std::lock_guard lock(s_->mu);
    return s_->value.has_value();
  }

  // Waits for the value and gives a copy of it (every waiter sees the same value).
  std::expected<T, WaitStatus> wait(const CancellationToken& token,
                                    Deadline deadline = kNoDeadline) const {
    std::unique_lock lock(s_->mu);
    std::stop_token st = token.stop_token();
    auto ready = [&] { return s_->value.has_value() || s_->closed; };
    if (deadline == kNoDeadline) {
      s_->cv.wait(lock, st, ready);
    } else {
      s_->cv.wait_until(lock, st, deadline, ready);
    }
    if (s_->value) return *s_->value;
    if (s_->closed) return std::unexpected(WaitStatus::Closed);
    if (st.stop_requested()) return std::unexpected(WaitStatus::Cancelled);
    return std::unexpected(WaitStatus::TimedOut);
  }

  // Waits, then moves the value out (for a single consumer of a move-only value).
  std::expected<T, WaitStatus> take(const CancellationToken& token,
                                    Deadline deadline = kNoDeadline) const {
    std::unique_lock lock(s_->mu);
    std::stop_token st = token.stop_token();
    auto ready = [&] { return s_->value.has_value() || s_->closed; };
    if (deadline == kNoDeadline) {
      s_->cv.wait(lock, st, ready);
    } else {
      s_->cv.wait_until(lock, st, deadline, ready);
    }
    if (s_->value) {
      T v = std::move(*s_->value);
      // The slot stays "set" for later set() calls, which keep failing.
      return v;
    }
    if (s_->closed) return std::unexpected(WaitStatus::Closed);
    if (st.stop_requested()) return std::unexpected(WaitStatus::Cancelled);
    return std::unexpected(WaitStatus::TimedOut);
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable_any cv;
    std::optional<T> value;
    bool closed = false;
  };
  std::shared_ptr<State> s_;
};

}  // namespace qm::rt
