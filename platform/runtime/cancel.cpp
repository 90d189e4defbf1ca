#include "platform/runtime/cancel.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace qm::rt {

const char* to_string(WaitStatus s) {
  switch (s) {
    case WaitStatus::Cancelled:
      return "cancelled";
    case WaitStatus::TimedOut:
      return "timed out";
    case WaitStatus::Closed:
      return "closed";
  }
  return "unknown";
}

namespace {
struct Forward {
  std::stop_source* target;
  void operator()() const noexcept { target->request_stop(); }
};
}  // namespace

struct CancellationToken::State {
  std::stop_source source;
  Deadline deadline = kNoDeadline;
  // Declared after `source`, so destroyed first: the parent's callback never sees a dead source.
  std::optional<std::stop_callback<Forward>> link;

  bool past_deadline() const { return deadline != kNoDeadline && Clock::now() >= deadline; }
};

// The one timer of the process: it requests the stop of each token with a deadline of its own
// when that deadline comes. It holds the tokens weakly: a token that ends before its deadline
// leaves an entry that is dropped when it comes due (or by a sweep when many pile up).
struct DeadlineTimer {
  using StateRef = std::weak_ptr<CancellationToken::State>;

  std::mutex mu;
  std::condition_variable cv;
  std::multimap<Deadline, StateRef> due;
  std::size_t swept_size = 0;
  std::thread thread;

  static DeadlineTimer& get() {
    // Never destroyed: tokens with deadlines may be made while static objects are torn down.
    static DeadlineTimer* timer = new DeadlineTimer();
    return *timer;
  }

  void add(Deadline at, const std::shared_ptr<CancellationToken::State>& state) {
    bool earliest;
    {
      std::lock_guard lock(mu);
      if (!thread.joinable()) thread = std::thread([this] { run(); });
      if (due.size() >= 1024 && due.size() > 2 * swept_size) {
        std::erase_if(due, [](const auto& entry) { return entry.second.expired(); });
        swept_size = due.size();
      }
      auto it = due.emplace(at, state);
      earliest = it == due.begin();
    }
    if (earliest) cv.notify_one();
  }

  void run() {
    pthread_setname_np(pthread_self(), "qm-deadlines");
    std::unique_lock lock(mu);
    for (;;) {
      if (due.empty()) {
        cv.wait(lock);
        continue;
      }
      auto first = due.begin();
      if (Clock::now() < first->first) {
        cv.wait_until(lock, first->first);
        continue;
      }
      std::shared_ptr<CancellationToken::State> state = first->second.lock();
      due.erase(first);
      if (!state) continue;
      // The stop runs callbacks, which may make or drop tokens with deadlines of their own.
      lock.unlock();
      state->source.request_stop();
      state.reset();
      lock.lock();
    }
  }
};

CancellationToken::CancellationToken() : s_(std::make_shared<State>()) {}

void CancellationToken::cancel() const { s_->source.request_stop(); }

bool CancellationToken::is_cancelled() const {
  // A deadline counts as soon as it has passed, but the stop itself (and so every callback) is
  // requested by the timer thread alone: a caller that asks while holding a lock that one of
  // the token's callbacks takes (a condition variable's predicate) must not run that callback.
  return s_->source.stop_requested() || s_->past_deadline();
}

std::stop_token CancellationToken::stop_token() const { return s_->source.get_token(); }

Deadline CancellationToken::deadline() const { return s_->deadline; }

bool CancellationToken::timed_out() const { return s_->past_deadline(); }

CancellationToken CancellationToken::child() const { return child(kNoDeadline); }

CancellationToken CancellationToken::child(Deadline deadline) const {
  auto c = std::make_shared<State>();
  c->deadline = std::min(deadline, s_->deadline);
  c->link.emplace(s_->source.get_token(), Forward{&c->source});
  // A deadline no earlier than the parent's comes with the parent's stop.
  if (c->deadline < s_->deadline) {
    if (c->past_deadline())
      c->source.request_stop();
    else
      DeadlineTimer::get().add(c->deadline, c);
  }
  return CancellationToken(std::move(c));
}

struct CancellationToken::Registration::Impl {
  std::stop_callback<std::function<void()>> cb;
  Impl(std::stop_token t, std::function<void()> fn) : cb(std::move(t), std::move(fn)) {}
};

CancellationToken::Registration::Registration(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CancellationToken::Registration::Registration(Registration&&) noexcept = default;
CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&&) noexcept = default;
CancellationToken::Registration::~Registration() = default;

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> fn) const {
  return Registration(std::make_unique<Registration::Impl>(stop_token(), std::move(fn)));
}

bool sleep_until(Deadline deadline, const CancellationToken& token) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  std::stop_token st = token.stop_token();
  if (deadline == kNoDeadline) {
    cv.wait(lock, st, [] { return false; });
    return false;
  }
  cv.wait_until(lock, st, deadline, [] { return false; });
  return !st.stop_requested();
}

}  // namespace qm::rt
