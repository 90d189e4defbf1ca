// Requests matched to answers, and the client handler: the answers to the server's own
// requests, its log messages, progress and tool-list changes.

#include "agent-core/mcp/session.h"

#include "agent-core/mcp/call.h"
#include "agent-core/mcp/elicitation.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <deque>

#include "platform/log/log.h"
#include "platform/runtime/jobs.h"

namespace qm::mcp::detail {
namespace {

constexpr const char* kHandlerLog = "quillmere_agent_core::mcp::handler";
constexpr const char* kClientLog = "quillmere_agent_core::mcp::client";
constexpr std::size_t kMaxLogBytes = 4000;
// An answer to the server, or a notice, that cannot be written within this ends its wait.
constexpr std::chrono::seconds kSendLimit{30};
// Server requests answered at the same time; more are skipped.
constexpr int kMaxRequestsInFlight = 16;
// Progress notifications of one request that wait for its caller.
constexpr std::size_t kMaxQueuedProgress = 1024;

bool is_subscription_method(const std::string& m) {
  return m == "notifications/subscriptions/acknowledged" || m == "notifications/tools/list_changed" ||
         m == "notifications/prompts/list_changed" || m == "notifications/resources/list_changed" ||
         m == "notifications/resources/updated";
}

// The reason a cancellation notice gives for a limit that ran out.
const char* limit_reason(bool total) { return total ? "maximum total timeout exceeded" : "request timeout"; }

std::string limit_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// An integer id of ours: a JSON number without fraction. A text never matches a number.
std::optional<std::int64_t> own_id(const Json& id) {
  if (id.is_number_integer()) return id.get<std::int64_t>();
  return std::nullopt;
}

bool url_path_keeps(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Settles an asynchronous request when its caller's token fires. Holds both weakly: the
// request lives in the pending map until it is settled.
struct Session::StopWatch {
  std::weak_ptr<Session> session;
  std::weak_ptr<Waiter> waiter;
  void operator()() const;
};

// The slot of one request: the reader (or whoever ends the connection) fills it under `mu`
// and wakes its caller through the session's wake word.
struct Session::Waiter {
  std::mutex mu;
  std::optional<McpResult<Json>> answer;
  // Made at the first notice that waits for the caller: most requests get none.
  std::optional<std::deque<Json>> progress;
  bool wants_progress = false;
  std::uint32_t bit = 1;

  bool has_progress() const { return progress && !progress->empty(); }

  // False when the request already had its answer.
  bool set(McpResult<Json> a) {
    std::lock_guard lock(mu);
    if (answer) return false;
    answer.emplace(std::move(a));
    return true;
  }

  // ---- the asynchronous form; the fields below are its own, set before it is published ----
  bool async = false;
  Completion done;
  std::function<void(const Json&)> on_progress;
  std::int64_t id = 0;
  rt::Clock::time_point started{};
  rt::Deadline total_deadline = rt::kNoDeadline;
  std::optional<std::chrono::milliseconds> timeout, max_total;
  bool reset_on_progress = false;
  // Under `mu`: the outcome is decided; the reader is inside on_progress (an outcome decided
  // meanwhile waits in `answer` with its notice until the callback returns).
  bool finished = false;
  bool in_progress = false;
  Notice notice = Notice::None;
  rt::Clock::time_point last_reset{};
  // Under `mu`: the server has the request, so that a limit that runs out owes it a notice.
  bool sent = false;
  // The watch on the caller's token, which settles the request when it fires. Whoever
  // completes the request drops it.
  std::unique_ptr<std::stop_callback<StopWatch>> on_stop;

  rt::Deadline deadline() const {
    return std::min(total_deadline, timeout ? last_reset + *timeout : rt::kNoDeadline);
  }
};

// Built member by member: an initializer list makes each pair an array first and copies it
// into the object.
Json request_message(std::int64_t id, const std::string& method, Json params, bool progress) {
  Json msg(Json::value_t::object);
  msg["id"] = id;
  msg["jsonrpc"] = "2.0";
  msg["method"] = method;
  if (progress) {
    if (!params.is_object()) params = Json::object();
    params["_meta"]["progressToken"] = id;
  }
  if (!params.is_null()) msg["params"] = std::move(params);
  return msg;
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void Session::wake(std::uint32_t bits) {
  if (bits == 0) return;
  // A waiter that read the count before this and is about to sleep finds it changed.
  wakes_.fetch_add(1, std::memory_order_release);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakes_), FUTEX_WAKE_BITSET_PRIVATE, INT_MAX, nullptr,
            nullptr, bits);
}

void Session::sleep_for_wake(std::uint32_t seen, std::uint32_t bit, rt::Deadline deadline) {
  timespec at{};
  timespec* until = nullptr;
  if (deadline != rt::kNoDeadline) {
    // The wait's deadline is absolute on the monotonic clock, which the steady clock reads.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    at.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    at.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    until = &at;
  }
  // Ends early on any signal, a wake of a waiter sharing the bit or a changed count: the caller
  // looks at its slot again either way.
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakes_), FUTEX_WAIT_BITSET_PRIVATE, seen, until, nullptr,
            bit);
}

Session::Session(McpConnectionBuilder builder, std::shared_ptr<Transport> transport)
    : builder_(std::move(builder)), transport_(std::move(transport)) {}

Session::~Session() { close(McpError::make("Transport closed", McpError::Kind::Closed)); }

void Session::start() {
  std::weak_ptr<Session> weak = weak_from_this();
  Transport::Sink sink;
  sink.message = [weak](Json m) {
    if (auto s = weak.lock()) s->on_message(std::move(m));
  };
  sink.message_of_read = [weak](Json m) {
    if (auto s = weak.lock()) s->on_message_of_read(std::move(m));
  };
  sink.read_ended = [weak] {
    if (auto s = weak.lock()) s->on_read_ended();
  };
  sink.closed = [weak](McpError why) {
    if (auto s = weak.lock()) s->on_closed(std::move(why));
  };
  sink.stream_ended = [weak](const Json& id, std::optional<std::string> cause) {
    if (auto s = weak.lock()) s->on_stream_ended(id, std::move(cause));
  };
  sink.fault = [weak](std::string what) {
    if (auto s = weak.lock()) s->note_fault(std::move(what));
  };
  transport_->start(std::move(sink));
}

void Session::note_heard() {
  std::lock_guard lock(mu_);
  last_heard_ = rt::Clock::now();
}

void Session::note_fault(std::string what) {
  std::lock_guard lock(mu_);
  last_heard_ = last_fault_at_ = rt::Clock::now();
  last_fault_ = std::move(what);
}

std::optional<std::string> Session::fault_since(rt::Clock::time_point since) const {
  std::lock_guard lock(mu_);
  if (!last_fault_.empty() && last_fault_at_ >= since) return last_fault_;
  if (last_heard_ < since) return "the server sent nothing in that time";
  return std::nullopt;
}

McpResult<Json> Session::request(const std::string& method, Json params, const RequestOptions& options,
                                 const CancellationToken& token) {
  using Clock = rt::Clock;
  const std::int64_t id = next_id();
  auto waiter = std::make_shared<Waiter>();
  waiter->wants_progress = static_cast<bool>(options.on_progress);
  waiter->bit = 1u << (static_cast<std::uint64_t>(id) % 32);
  const Json msg = request_message(id, method, std::move(params), static_cast<bool>(options.on_progress));
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::unexpected(*closed_);
    pending_[id] = waiter;
  }
  auto forget = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };
  const auto started = Clock::now();
  const rt::Deadline total_deadline =
      options.max_total ? started + *options.max_total : rt::kNoDeadline;
  auto last_reset = started;
  auto request_deadline = [&] {
    return options.timeout ? last_reset + *options.timeout : rt::kNoDeadline;
  };
  if (auto sent = transport_->send(msg, token, std::min(total_deadline, request_deadline())); !sent) {
    forget();
    return std::unexpected(sent.error());
  }
  // From here on a caller that stops waiting owes the server a cancellation.
  std::weak_ptr<Session> weak = weak_from_this();
  McpCallCancelGuard guard(
      [weak](const std::string& m, Json p) -> McpResult<void> {
        auto s = weak.lock();
        if (!s) return std::unexpected(McpError::make("Transport closed", McpError::Kind::Closed));
        return s->notify(m, std::move(p));
      },
      Json(id));
  std::stop_token st = token.stop_token();
  const std::uint32_t bit = waiter->bit;
  auto wake_on_stop = [this, bit] { wake(bit); };
  std::stop_callback<decltype(wake_on_stop)> on_stop(st, wake_on_stop);
  while (true) {
    // Read before the slot: a wake after this reading ends the sleep below at once.
    const std::uint32_t seen = wakes_.load(std::memory_order_acquire);
    std::unique_lock lock(waiter->mu);
    const rt::Deadline deadline = std::min(total_deadline, request_deadline());
    if (!waiter->has_progress() && !waiter->answer && !st.stop_requested() && Clock::now() < deadline) {
      lock.unlock();
      sleep_for_wake(seen, bit, deadline);
      continue;
    }
    // Progress that came before the answer is handed on first, in order.
    if (waiter->has_progress()) {
      Json p = std::move(waiter->progress->front());
      waiter->progress->pop_front();
      lock.unlock();
      if (options.reset_on_progress) last_reset = Clock::now();
      try {
        options.on_progress(p);
      } catch (...) {
      }
      continue;
    }
    if (waiter->answer) {
      auto a = std::move(*waiter->answer);
      lock.unlock();
      guard.disarm();
      forget();
      return a;
    }
    lock.unlock();
    forget();
    // Stopped: the guard's release tells the server.
    if (st.stop_requested())
      return std::unexpected(cancelled_by_user());
    // A limit ran out: the server is told with the limit's own reason instead. A transport
    // that writes in place has it out before the caller's next request; one whose send waits
    // for the server (an HTTP POST waits for its status line) sends it from a job, as a server
    // that let the request run out may not answer the notice either.
    guard.disarm();
    const bool total = Clock::now() >= total_deadline;
    if (transport_->sends_in_place())
      (void)notify("notifications/cancelled", Json{{"requestId", id}, {"reason", limit_reason(total)}});
    else
      tell_limit_ran_out(id, total);
    return std::unexpected(timeout_error(total ? *options.max_total : *options.timeout, started));
  }
}

McpError Session::timeout_error(std::chrono::milliseconds limit, rt::Clock::time_point started) const {
  McpError timeout = McpError::make("request timeout after " + limit_text(limit), McpError::Kind::Timeout);
  if (auto cause = fault_since(started)) timeout.chain.push_back(std::move(*cause));
  timeout.limit = limit;
  return timeout;
}

void Session::request_async(const std::string& method, Json params, const RequestOptions& options,
                            const CancellationToken& token, Completion done) {
  using Clock = rt::Clock;
  const std::int64_t id = next_id();
  auto w = std::make_shared<Waiter>();
  w->async = true;
  w->done = std::move(done);
  w->id = id;
  w->wants_progress = static_cast<bool>(options.on_progress);
  w->on_progress = options.on_progress;
  w->timeout = options.timeout;
  w->max_total = options.max_total;
  w->reset_on_progress = options.reset_on_progress;
  const bool progress = static_cast<bool>(options.on_progress);
  w->started = w->last_reset = Clock::now();
  w->total_deadline = options.max_total ? w->started + *options.max_total : rt::kNoDeadline;
  const rt::Deadline first_deadline = w->deadline();
  {
    std::unique_lock lock(mu_);
    if (closed_) {
      McpError why = *closed_;
      lock.unlock();
      return settle(w, std::unexpected(std::move(why)), Notice::None);
    }
    pending_[id] = w;
  }
  // A transport that sends on this thread anyway is called directly, without a callback.
  if (transport_->sends_in_place()) {
    if (auto sent = transport_->send_request(id, method, params, progress, token, first_deadline); !sent)
      return settle(w, std::unexpected(sent.error()), Notice::None);
    return after_send(w, token, first_deadline);
  }
  const Json msg = request_message(id, method, std::move(params), progress);
  std::weak_ptr<Session> self = weak_from_this();
  transport_->send_async(msg, token, first_deadline, [self, w, token, first_deadline](McpResult<void> sent) {
    auto s = self.lock();
    if (!s) return;
    if (!sent) return s->settle(w, std::unexpected(sent.error()), Notice::None);
    s->after_send(w, token, first_deadline);
  });
}

void Session::StopWatch::operator()() const {
  auto s = session.lock();
  auto w = waiter.lock();
  if (!s || !w) return;
  s->settle(w, std::unexpected(cancelled_by_user()), Notice::Cancelled);
}

// From here on a request that ends without its answer owes the server a cancellation.
void Session::after_send(const std::shared_ptr<Waiter>& w, const CancellationToken& token, rt::Deadline first_deadline) {
  {
    std::lock_guard lock(w->mu);
    w->sent = true;
  }
  if (first_deadline != rt::kNoDeadline) arm_limits(first_deadline);
  // Made before it is published: a token cancelled already settles the request right here.
  auto on_stop = std::make_unique<std::stop_callback<StopWatch>>(token.stop_token(),
                                                                 StopWatch{weak_from_this(), w});
  std::lock_guard lock(w->mu);
  // Settled already (an answer, a limit or the token came first): `on_stop` goes with this
  // scope instead.
  if (!w->finished) w->on_stop = std::move(on_stop);
}

// One timer token serves the limits of every asynchronous request of the connection, set for
// the earliest deadline among them: a request whose deadline is no earlier than the one set
// costs no timer work, and when the token fires the requests are looked over (on_limits).
void Session::arm_limits(rt::Deadline at) {
  std::uint64_t gen;
  {
    std::lock_guard lock(mu_);
    if (closed_ || at >= limit_at_) return;
    gen = ++limit_gen_;
  }
  std::weak_ptr<Session> self = weak_from_this();
  std::optional<CancellationToken> limit = CancellationToken().child(at);
  std::optional<CancellationToken::Registration> watch = limit->on_cancel([self, gen] {
    if (auto s = self.lock()) s->on_limits(gen);
  });
  bool passed = false;
  {
    std::lock_guard lock(mu_);
    if (!closed_ && at < limit_at_) {
      // Set only while its instant is still ahead: then the timer's run comes after this and
      // finds it set. One already due is looked over here instead.
      if (rt::Clock::now() < at) {
        limit_at_ = at;
        limit_set_gen_ = gen;
        // The previous ones leave with this scope; that may be inside the previous
        // registration's own callback, which a registration allows.
        std::swap(limit_token_, limit);
        std::swap(limit_watch_, watch);
      } else {
        passed = true;
      }
    }
  }
  watch.reset();
  limit.reset();
  if (passed) on_limits(0);
}

// Settles each request whose limit ran out and sets the timer again for the earliest one left
// (progress may have moved a limit since the timer was set).
void Session::on_limits(std::uint64_t gen) {
  std::vector<std::shared_ptr<Waiter>> timed;
  {
    std::lock_guard lock(mu_);
    if (gen != 0 && gen == limit_set_gen_) limit_at_ = rt::kNoDeadline;  // that timer is spent
    for (const auto& [id, w] : pending_)
      if (w->async && (w->timeout || w->max_total)) timed.push_back(w);
  }
  const auto now = rt::Clock::now();
  rt::Deadline next = rt::kNoDeadline;
  for (const auto& w : timed) {
    rt::Deadline at;
    {
      std::lock_guard lock(w->mu);
      // Not sent yet: its send is bounded by the same deadline, and it sets its limit after.
      if (w->finished || !w->sent) continue;
      at = w->deadline();
    }
    if (now < at) {
      next = std::min(next, at);
      continue;
    }
    const bool total = now >= w->total_deadline;
    const auto limit = total ? *w->max_total : *w->timeout;
    settle(w, std::unexpected(timeout_error(limit, w->started)), total ? Notice::TotalLimit : Notice::RequestLimit);
  }
  if (next != rt::kNoDeadline) arm_limits(next);
}

void Session::deliver(const std::shared_ptr<Waiter>& w, McpResult<Json> outcome, std::uint32_t& woken) {
  if (w->async) return settle(w, std::move(outcome), Notice::None);
  if (w->set(std::move(outcome))) woken |= w->bit;
}

void Session::settle(const std::shared_ptr<Waiter>& w, McpResult<Json> outcome, Notice notice) {
  {
    std::lock_guard lock(w->mu);
    if (w->finished) return;
    w->finished = true;
    if (w->in_progress) {
      // The reader completes it once the progress callback returns: progress comes first.
      w->answer.emplace(std::move(outcome));
      w->notice = notice;
      return;
    }
  }
  complete(w, std::move(outcome), notice);
}

void Session::progress_async(const std::shared_ptr<Waiter>& w, const Json& params) {
  {
    std::lock_guard lock(w->mu);
    if (w->finished || !w->wants_progress) return;
    w->in_progress = true;
    // The limit's timer is not touched: when it comes it finds the later deadline and is set
    // again, so a stream of progress costs no timer work.
    if (w->reset_on_progress) w->last_reset = rt::Clock::now();
  }
  try {
    w->on_progress(params);
  } catch (...) {
  }
  std::optional<McpResult<Json>> outcome;
  Notice notice = Notice::None;
  {
    std::lock_guard lock(w->mu);
    w->in_progress = false;
    if (w->finished && w->answer) {
      outcome = std::move(w->answer);
      w->answer.reset();
      notice = w->notice;
    }
  }
  if (outcome) complete(w, std::move(*outcome), notice);
}

// Runs once per asynchronous request, by whoever settled it.
void Session::complete(const std::shared_ptr<Waiter>& w, McpResult<Json> outcome, Notice notice) {
  {
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(w->id); it != pending_.end() && it->second == w) pending_.erase(it);
  }
  std::unique_ptr<std::stop_callback<StopWatch>> on_stop;
  {
    std::lock_guard lock(w->mu);
    on_stop.swap(w->on_stop);
  }
  // Dropped before the completion runs, so that no stop reaches the request after it; a
  // callback running elsewhere (the stop, or the limits' look-over) finds the request settled
  // and returns at once.
  on_stop.reset();
  std::weak_ptr<Session> weak = weak_from_this();
  if (notice == Notice::Cancelled) {
    // The guard's release sends the notice from a background job, as the waiting form's does.
    McpCallCancelGuard guard(
        [weak](const std::string& m, Json p) -> McpResult<void> {
          auto s = weak.lock();
          if (!s) return std::unexpected(McpError::make("Transport closed", McpError::Kind::Closed));
          return s->notify(m, std::move(p));
        },
        Json(w->id));
  } else if (notice != Notice::None) {
    // Sent from a job: the timer thread that noticed the limit serves every other deadline.
    tell_limit_ran_out(w->id, notice == Notice::TotalLimit);
  }
  Completion done = std::move(w->done);
  w->on_progress = nullptr;
  try {
    done(std::move(outcome));
  } catch (...) {
    log::warn(kClientLog, "MCP server '{}': a request's completion threw; ignored", builder_.server_name);
  }
}

McpResult<void> Session::notify(const std::string& method, Json params, const CancellationToken& bound) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::unexpected(*closed_);
  }
  Json msg = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) msg["params"] = std::move(params);
  return transport_->send(msg, bound.child(rt::deadline_in(kSendLimit)));
}

void Session::tell_limit_ran_out(std::int64_t id, bool total) {
  std::weak_ptr<Session> weak = weak_from_this();
  rt::app_jobs().spawn(
      [weak, id, reason = std::string(limit_reason(total))](const CancellationToken& job) {
        // Bounded by the job too: a program that ends does not wait on the server's answer.
        if (auto s = weak.lock())
          (void)s->notify("notifications/cancelled", Json{{"requestId", id}, {"reason", reason}}, job);
      },
      "qm-mcp-cancel");
}

void Session::close(McpError why) {
  CancellationToken requests;
  std::map<std::int64_t, std::shared_ptr<Waiter>> pending;
  std::optional<Subscription> sub;
  {
    std::lock_guard lock(mu_);
    if (!closed_) closed_ = why;
    pending.swap(pending_);
    sub.swap(subscription_);
    requests = server_requests_token_;
  }
  if (transport_) transport_->close();
  requests.cancel();
  fail_pending(pending, why);
  if (sub) {
    sub->queue.send({SubscriptionItem::Kind::Closed, Json()});
    sub->queue.close();
  }
}

void Session::fail_pending(std::map<std::int64_t, std::shared_ptr<Waiter>>& pending, const McpError& why) {
  std::uint32_t woken = 0;
  for (auto& [id, w] : pending) deliver(w, std::unexpected(why), woken);
  wake(woken);
}

void Session::withdraw_server_requests() {
  CancellationToken current;
  {
    std::lock_guard lock(mu_);
    current = std::exchange(server_requests_token_, CancellationToken());
  }
  current.cancel();
}

bool Session::is_closed() const {
  std::lock_guard lock(mu_);
  return closed_.has_value();
}

std::optional<McpError> Session::close_reason() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Session::on_closed(McpError why) {
  if (why.chain.size() == 1 && why.chain.front() != "Transport closed")
    log::warn(kClientLog, "MCP server '{}' connection ended: {}", builder_.server_name, why.full());
  CancellationToken requests;
  std::map<std::int64_t, std::shared_ptr<Waiter>> pending;
  std::optional<Subscription> sub;
  {
    std::lock_guard lock(mu_);
    if (!closed_) closed_ = why;
    pending.swap(pending_);
    sub.swap(subscription_);
    requests = server_requests_token_;
  }
  requests.cancel();
  fail_pending(pending, why);
  if (sub) {
    sub->queue.send({SubscriptionItem::Kind::Closed, Json()});
    sub->queue.close();
  }
}

void Session::on_stream_ended(const Json& id, std::optional<std::string> cause) {
  auto n = own_id(id);
  if (!n) return;
  std::shared_ptr<Waiter> w;
  {
    std::lock_guard lock(mu_);
    if (subscription_ && subscription_->id == *n) {
      subscription_->queue.send({SubscriptionItem::Kind::Closed, Json()});
      return;
    }
    auto it = pending_.find(*n);
    if (it == pending_.end()) return;
    w = it->second;
  }
  McpError why = McpError::make("Transport closed", McpError::Kind::Closed);
  if (cause) why.chain.push_back(std::move(*cause));
  std::uint32_t woken = 0;
  deliver(w, std::unexpected(std::move(why)), woken);
  wake(woken);
}

void Session::on_message(Json message) {
  note_heard();
  std::uint32_t woken = 0;
  on_each(std::move(message), woken);
  wake(woken);
}

// Everything a read brought is handled before anyone is woken: the reader finishes its work
// instead of trading the processor with each caller it answers, and one wake reaches them all.
void Session::on_message_of_read(Json message) {
  if (!read_heard_) {
    note_heard();
    read_heard_ = true;
  }
  on_each(std::move(message), read_woken_);
}

void Session::on_read_ended() {
  read_heard_ = false;
  wake(std::exchange(read_woken_, 0));
}

void Session::on_each(Json message, std::uint32_t& woken) {
  if (!message.is_array()) return on_one(std::move(message), woken);
  for (auto& m : message) on_one(std::move(m), woken);
}

void Session::on_one(Json m, std::uint32_t& woken) {
  auto skip = [&](const char* why) {
    log::warn(kClientLog, "MCP server '{}' sent a malformed message ({}); skipped", builder_.server_name, why);
    note_fault(std::string("the server sent a malformed message (") + why + ")");
  };
  if (!m.is_object()) return skip("not an object");
  auto jv = m.find("jsonrpc");
  if (jv == m.end() || !jv->is_string() || *jv != "2.0") return skip("not JSON-RPC 2.0");
  auto method = m.find("method");
  if (method != m.end()) {
    if (!method->is_string()) return skip("method is not a text");
    if (auto p = m.find("params"); p != m.end() && !p->is_object() && !p->is_array())
      return skip("params is neither an object nor an array");
    if (m.contains("id")) {
      const Json& id = m["id"];
      if (!id.is_string() && !id.is_number_integer()) return skip("request id is neither a text nor an integer");
      return on_request(m);
    }
    return on_notification(m, woken);
  }
  if (m.contains("id") && (m.contains("result") || m.contains("error"))) return on_response(std::move(m), woken);
  skip("neither a request, a notification nor an answer");
}

void Session::on_response(Json m, std::uint32_t& woken) {
  auto n = own_id(m["id"]);
  if (!n) {
    log::warn(kClientLog, "MCP server '{}' answered an id this client never sent; skipped", builder_.server_name);
    note_fault("the server answered an id this client never sent (" +
               m["id"].dump(-1, ' ', false, Json::error_handler_t::replace) + ")");
    return;
  }
  std::shared_ptr<Waiter> w;
  {
    std::lock_guard lock(mu_);
    if (subscription_ && subscription_->id == *n) {
      subscription_->queue.send({SubscriptionItem::Kind::Answer, std::move(m)});
      return;
    }
    auto it = pending_.find(*n);
    if (it == pending_.end()) {
      log::debug(kClientLog, "MCP server '{}' answered request {} that no one waits for", builder_.server_name, *n);
      last_heard_ = last_fault_at_ = rt::Clock::now();
      last_fault_ = "the server answered request " + std::to_string(*n) + ", which nothing was waiting for";
      return;
    }
    w = it->second;
  }
  if (m.contains("error")) {
    const Json& e = m["error"];
    McpError err;
    err.kind = McpError::Kind::Server;
    std::string text = "Mcp error: ";
    if (e.is_object()) {
      if (auto c = e.find("code"); c != e.end() && c->is_number_integer()) {
        err.code = c->get<std::int64_t>();
        text += std::to_string(*err.code) + ": ";
      }
      if (auto msg = e.find("message"); msg != e.end() && msg->is_string()) text += msg->get<std::string>();
      else text += e.dump();
    } else {
      text += e.dump();
    }
    err.chain.push_back(std::move(text));
    deliver(w, std::unexpected(std::move(err)), woken);
    return;
  }
  deliver(w, std::move(m["result"]), woken);
}

void Session::answer(const Json& id, Json body, bool is_error) {
  Json msg = {{"jsonrpc", "2.0"}, {"id", id}};
  msg[is_error ? "error" : "result"] = std::move(body);
  if (auto sent = transport_->send(msg, CancellationToken().child(rt::deadline_in(kSendLimit))); !sent)
    log::debug(kHandlerLog, "MCP server '{}': answer not sent: {}", builder_.server_name, sent.error().full());
}

void Session::on_request(const Json& m) {
  // Each request of the server is answered on a job of its own, so that the reader never
  // waits on a write (a server that does not read its input while it writes would stall).
  // A server that floods requests gets no thread per request beyond a few.
  if (requests_in_flight_.fetch_add(1) >= kMaxRequestsInFlight) {
    requests_in_flight_.fetch_sub(1);
    log::warn(kClientLog, "MCP server '{}' sent too many requests at once; one skipped", builder_.server_name);
    return;
  }
  auto self = shared_from_this();
  Json request = m;
  rt::app_jobs().spawn(
      [self, request](const CancellationToken& job) {
        struct Done {
          Session* s;
          ~Done() { s->requests_in_flight_.fetch_sub(1); }
        } done{self.get()};
        const std::string method = request["method"].get<std::string>();
        const Json& id = request["id"];
        if (method == "ping") return self->answer(id, Json::object(), false);
        if (method == "roots/list") {
          std::optional<std::filesystem::path> folder;
          if (self->builder_.roots_provider) folder = self->builder_.roots_provider->root_folder();
          return self->answer(id, build_roots_result(folder), false);
        }
        if (method == "elicitation/create") {
          CancellationToken own;
          {
            std::lock_guard lock(self->mu_);
            own = self->server_requests_token_.child();
            self->server_requests_[id.dump()] = own;
          }
          auto on_exit = job.on_cancel([own] { own.cancel(); });
          Json result = handle_elicitation_request(kElicitationTimeLimit, self->builder_.server_name,
                                                   request.value("params", Json::object()), own,
                                                   self->builder_.elicitation_handler);
          {
            std::lock_guard lock(self->mu_);
            self->server_requests_.erase(id.dump());
          }
          return self->answer(id, std::move(result), false);
        }
        self->answer(id, Json{{"code", -32601}, {"message", method}}, true);
      },
      "qm-mcp-request");
}

bool Session::to_subscription(const Json& m) {
  const std::string method = m["method"].get<std::string>();
  const Json params = m.value("params", Json::object());
  bool has_sub_id = params.is_object() && params.contains("_meta") && params["_meta"].is_object() &&
                    params["_meta"].contains("io.modelcontextprotocol/subscriptionId");
  std::lock_guard lock(mu_);
  if (!subscription_) return false;
  bool ours = has_sub_id || is_subscription_method(method);
  if (method == "notifications/cancelled") {
    auto rid = params.is_object() && params.contains("requestId") ? own_id(params["requestId"]) : std::nullopt;
    ours = has_sub_id || (rid && *rid == subscription_->id);
  }
  if (!ours) return false;
  subscription_->queue.send({SubscriptionItem::Kind::Notification, m});
  return true;
}

void Session::on_notification(const Json& m, std::uint32_t& woken) {
  if (to_subscription(m)) return;
  const std::string method = m["method"].get<std::string>();
  const Json params = m.value("params", Json::object());
  if (method == "notifications/cancelled") {
    if (!params.is_object() || !params.contains("requestId")) return;
    std::optional<CancellationToken> withdrawn;
    {
      std::lock_guard lock(mu_);
      if (auto it = server_requests_.find(params["requestId"].dump()); it != server_requests_.end())
        withdrawn = it->second;
    }
    if (withdrawn) withdrawn->cancel();
    return;
  }
  if (method == "notifications/message") return forward_server_log(builder_.server_name, params);
  if (method == "notifications/tools/list_changed") return schedule_tool_list_refresh();
  if (method == "notifications/progress") {
    if (!params.is_object() || !params.contains("progressToken")) return;
    auto n = own_id(params["progressToken"]);
    if (!n) return;
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(*n);
      if (it == pending_.end()) return;
      w = it->second;
    }
    if (w->async) return progress_async(w, params);
    {
      std::lock_guard lock(w->mu);
      if (!w->wants_progress) return;
      // The reader never waits on a slow caller; a server that floods progress faster than
      // the caller takes it loses the surplus instead of growing this queue without end.
      if (w->progress && w->progress->size() >= kMaxQueuedProgress) {
        log::warn(kHandlerLog, "Failed to send progress notification: {} notifications already wait", kMaxQueuedProgress);
        return;
      }
      if (!w->progress) w->progress.emplace();
      w->progress->push_back(params);
    }
    woken |= w->bit;
  }
}

McpResult<Session::Subscription> Session::open_subscription(Json params, const CancellationToken& token) {
  Subscription sub;
  sub.id = next_id();
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::unexpected(*closed_);
    subscription_ = sub;
  }
  Json msg = {{"jsonrpc", "2.0"}, {"id", sub.id}, {"method", "subscriptions/listen"}, {"params", std::move(params)}};
  if (auto sent = transport_->send(msg, token); !sent) {
    end_subscription();
    return std::unexpected(sent.error());
  }
  return sub;
}

void Session::end_subscription() {
  std::lock_guard lock(mu_);
  if (subscription_) subscription_->queue.close();
  subscription_.reset();
}

void Session::schedule_tool_list_refresh() {
  auto callback = builder_.notification_callback;
  if (!callback) return;
  if (refresh_pending_->exchange(true)) return;
  auto flag = refresh_pending_;
  auto name = builder_.server_name;
  auto delay = builder_.tool_refresh_delay;
  rt::app_jobs().spawn(
      [flag, name, callback, delay](const CancellationToken& t) {
        if (!rt::sleep_for(delay, t)) {
          flag->store(false);
          return;
        }
        flag->store(false);
        log::info(kHandlerLog, "MCP server '{}' reported a tool list change", name);
        callback->on_tools_list_changed();
      },
      "qm-mcp-refresh");
}

void forward_server_log(const std::string& server_name, const Json& params) {
  if (!params.is_object()) return;
  std::string level = params.contains("level") && params["level"].is_string() ? params["level"].get<std::string>() : "";
  std::string logger = params.contains("logger") && params["logger"].is_string() ? params["logger"].get<std::string>() : "-";
  std::string text;
  if (params.contains("data")) {
    const Json& d = params["data"];
    text = d.is_string() ? d.get<std::string>() : d.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (text.size() > kMaxLogBytes) {
    std::size_t cut = kMaxLogBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  log::Level lv = log::Level::Info;
  if (level == "debug") lv = log::Level::Debug;
  else if (level == "warning") lv = log::Level::Warn;
  else if (level == "error" || level == "critical" || level == "alert" || level == "emergency")
    lv = log::Level::Error;
  log::log(lv, kHandlerLog, "MCP server '{}' log [{}]: {}", server_name, logger, text);
}

Json build_roots_result(const std::optional<std::filesystem::path>& folder) {
  Json roots = Json::array();
  if (folder && folder->is_absolute()) {
    const std::string p = folder->generic_string();
    std::string uri = "file://";
    for (unsigned char c : p) {
      if (url_path_keeps(c)) uri += static_cast<char>(c);
      else uri += fmt::format("%{:02X}", c);
    }
    if (uri.back() != '/') uri += '/';
    Json root = {{"uri", uri}};
    std::string trimmed = p;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string name = std::filesystem::path(trimmed).filename().string();
    if (!name.empty() && name != "/") root["name"] = name;
    roots.push_back(std::move(root));
  }
  return Json{{"roots", roots}};
}

}  // namespace qm::mcp::detail
