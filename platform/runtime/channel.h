#pragma once
// An unbounded, closable multi-producer multi-consumer queue. Copies of a Channel share one
// queue. After close(), send() refuses new values and receivers drain what is left, then get
// WaitStatus::Closed.

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/cancel.h"
#include "platform/runtime/wait_core.h"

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

  void close() const { s_->close(); }

  bool is_closed() const { return s_->is_closed(); }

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
    if (auto why = s_->wait(lock, token, deadline, [&] { return !s_->items.empty(); })) return std::unexpected(*why);
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    return v;
  }

 private:
  struct State : detail::WaitCore {
    std::deque<T> items;
  };
  std::shared_ptr<State> s_;
};

}  // namespace qm::rt
