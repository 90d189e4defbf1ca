#pragma once
// An unbounded, closable multi-producer multi-consumer queue. Copies of a Channel share one
// queue. After close(), send() refuses new values and receivers drain what is left, then get
// WaitStatus::Closed.

#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/cancel.h"

namespace qm::rt {

template <class T>
class Channel {
 public:
  Channel() : s_(std::make_shared<State>()) {}

  // False (and the value dropped) when the channel is closed.
  bool send(T value) const {
    {
      std::lock_guard lock(s_->mu);
      if (s_->closed) return false;
      s_->items.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return true;
  }

  void close() const {
    {
      std::lock_guard lock(s_->mu);
      s_->closed = true;
    }
    s_->cv.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(s_->mu);
    return s_->closed;
  }

  std::size_t size() const {
    std::lock_guard lock(s_->mu);
    return s_->items.size();
  }

  std::optional<T> try_recv() const {
    std::lock_guard lock(s_->mu);
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    return v;
  }

  // The next value in send order. A value already queued is returned even when the token is
  // cancelled; otherwise cancellation wins over the deadline.
  std::expected<T, WaitStatus> recv(const CancellationToken& token,
                                    Deadline deadline = kNoDeadline) const {
    std::unique_lock lock(s_->mu);
    std::stop_token st = token.stop_token();
    auto ready = [&] { return !s_->items.empty() || s_->closed; };
    if (deadline == kNoDeadline) {
      s_->cv.wait(lock, st, ready);
    } else {
      s_->cv.wait_until(lock, st, deadline, ready);
    }
    if (!s_->items.empty()) {
      T v = std::move(s_->items.front());
      s_->items.pop_front();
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
    std::deque<T> items;
    bool closed = false;
  };
  std::shared_ptr<State> s_;
};

}  // namespace qm::rt
