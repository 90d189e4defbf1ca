/*
 * Runs a function on its own thread and ties that thread's lifetime to a Task. spawn() passes the
 * function a child of the parent token and keeps that token in the Task too, so cancelling the
 * Task reaches the function; every() is spawn() around the run_every() loop. Cancellation is
 * cooperative: destruction and move assignment block until the function returns.
 */
#include "platform/runtime/task.h"
#include "platform/log/log.h"

#include <pthread.h>

#include <exception>
#include <stdexcept>

namespace qm::rt {

namespace {
constexpr std::string_view kTaskLogTarget = "quillmere_platform::runtime";
}  // namespace

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread calls std::terminate, so the old thread is cancelled
    // and joined first.
    if (thread_.joinable()) {
      token_.cancel();
      thread_.join();
    }
    thread_ = std::move(other.thread_);
    token_ = std::move(other.token_);
  }
  return *this;
}

Task::~Task() {
  if (thread_.joinable()) {
    token_.cancel();
    thread_.join();
  }
}

void Task::join() {
  if (thread_.joinable()) thread_.join();
}

Task spawn(std::function<void(const CancellationToken&)> fn, const CancellationToken& parent,
           std::string name) {
  Task t;
  t.token_ = parent.child();
  t.thread_ = std::thread([fn = std::move(fn), token = t.token_, name = std::move(name)] {
    // Linux refuses a thread name longer than 15 characters plus the terminator.
    std::string short_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
    // An exception leaving a thread's function would call std::terminate.
    try {
      fn(token);
    } catch (const std::exception& e) {
      qm::log::error(kTaskLogTarget, "task {} failed: {}", short_name, e.what());
    } catch (...) {
      qm::log::error(kTaskLogTarget, "task {} failed with an unknown exception", short_name);
    }
  });
  return t;
}

namespace detail {

void run_every(std::chrono::steady_clock::duration period,
               const std::function<bool(const CancellationToken&)>& tick, bool immediately,
               const CancellationToken& token) {
  Deadline next = Clock::now() + (immediately ? Clock::duration::zero() : period);
  for (;;) {
    if (!sleep_until(next, token)) return;
    if (!tick(token)) return;
    next += period;
    Deadline now = Clock::now();
    if (next <= now) {
      // Late: keep the phase of the schedule, drop the ticks that were missed.
      auto missed = (now - next) / period + 1;
      // Period 10, next 110, now 137: missed is 27 / 10 + 1 = 3, and next becomes 140, past now.
      next += missed * period;
    }
  }
}

}  // namespace detail

Task every(std::chrono::steady_clock::duration period,
           std::function<bool(const CancellationToken&)> tick, const CancellationToken& parent,
           bool immediately, std::string name) {
  // Thrown on the caller's thread, before spawn(); run_every() divides by the period.
  if (period <= Clock::duration::zero()) throw std::invalid_argument("interval period must be positive");
  return spawn(
      [period, tick = std::move(tick), immediately](const CancellationToken& token) {
        detail::run_every(period, tick, immediately, token);
      },
      parent, std::move(name));
}

}  // namespace qm::rt
