#include "platform/runtime/cancel.h"

#include <condition_variable>
#include <mutex>
#include <optional>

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
  // Declared after `source`, so destroyed first: the parent's callback never sees a dead source.
  std::optional<std::stop_callback<Forward>> link;
};

CancellationToken::CancellationToken() : s_(std::make_shared<State>()) {}

void CancellationToken::cancel() const { s_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return s_->source.stop_requested(); }

std::stop_token CancellationToken::stop_token() const { return s_->source.get_token(); }

CancellationToken CancellationToken::child() const {
  auto c = std::make_shared<State>();
  c->link.emplace(s_->source.get_token(), Forward{&c->source});
  return CancellationToken(std::move(c));
}

struct CancellationToken::Registration::Impl {
  std::stop_callback<std::function<void()>> cb;
  Impl(std::stop_token t, std::function<void()> fn) : cb(std::move(t), std::move(fn)) {}
};

CancellationToken::Registration::Registration(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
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
