#pragma once
// A single value handed from one thread to another. Copies share one slot. The first set()
// wins; close() without a value wakes the waiter with WaitStatus::Closed (the producer gave up).

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/cancel.h"
#include "platform/runtime/wait_core.h"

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

  void close() const { s_->close(); }

  bool is_set() const {
    std::lock_guard lock(s_->mu);
    return s_->value.has_value();
  }

  // Waits for the value and gives a copy of it (every waiter sees the same value).
  std::expected<T, WaitStatus> wait(const CancellationToken& token,
                                    Deadline deadline = kNoDeadline) const {
    std::unique_lock lock(s_->mu);
    if (auto why = s_->wait(lock, token, deadline, [&] { return s_->value.has_value(); })) return std::unexpected(*why);
    return *s_->value;
  }

  // Waits, then moves the value out (for a single consumer of a move-only value).
  std::expected<T, WaitStatus> take(const CancellationToken& token,
                                    Deadline deadline = kNoDeadline) const {
    std::unique_lock lock(s_->mu);
    if (auto why = s_->wait(lock, token, deadline, [&] { return s_->value.has_value(); })) return std::unexpected(*why);
    // The slot stays "set" for later set() calls, which keep failing.
    return std::move(*s_->value);
  }

 private:
  struct State : detail::WaitCore {
    std::optional<T> value;
  };
  std::shared_ptr<State> s_;
};

}  // namespace qm::rt
