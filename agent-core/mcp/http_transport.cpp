// The streamable-HTTP transport: every message the client sends is a POST to the endpoint; the
// answer is one JSON body or an event stream that carries the answer (and whatever the server
// sends before it). After the handshake an optional GET stream carries the server's own
// messages; closing ends the session with a DELETE.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "agent-core/mcp/transport.h"
#include "agent-core/providers/framing.h"
#include "agent-core/providers/http.h"
#include "platform/log/log.h"
#include "platform/secrets/redact.h"
#include "platform/runtime/jobs.h"
#include "platform/text/ascii.h"

namespace qm::mcp::detail {
namespace {

constexpr const char* kHttpLog = "quillmere_agent_core::mcp::transport";
constexpr std::size_t kMaxErrorBody = 2048;

using providers::Header;
using providers::HttpStream;

McpError closed_error(std::string text) { return McpError::make(std::move(text), McpError::Kind::Closed); }

// The jobs that read answer streams. A job that finished its stream stays a while for the next
// one, so a call costs no thread start; one more job starts only when every job is busy, so
// streams read at once never wait on each other.
struct ReaderPool {
  static constexpr std::chrono::seconds kIdleKeep{5};

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  int idle = 0;
  bool closed = false;

  // Queues a task; says whether a new job must start to take it.
  bool push(std::function<void()> task) {
    std::lock_guard lock(mu);
    tasks.push_back(std::move(task));
    if (static_cast<int>(tasks.size()) <= idle) {
      cv.notify_one();
      return false;
    }
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }

  // One job: runs queued tasks until it has waited idle too long or the pool closed. Tasks
  // queued before the close are still run, so that every counted reader ends.
  static void work(const std::shared_ptr<ReaderPool>& pool, const CancellationToken& job) {
    auto reg = job.on_cancel([pool] { pool->close(); });
    std::unique_lock lock(pool->mu);
    while (true) {
      if (!pool->tasks.empty()) {
        auto task = std::move(pool->tasks.front());
        pool->tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        continue;
      }
      if (pool->closed) return;
      ++pool->idle;
      const bool woken = pool->cv.wait_for(lock, kIdleKeep, [&] { return !pool->tasks.empty() || pool->closed; });
      --pool->idle;
      if (!woken) return;
    }
  }
};

bool is_event_stream(const HttpStream& s) {
  auto ct = s.header("content-type");
  return ct && text::ascii_lower(*ct).find("text/event-stream") != std::string::npos;
}

class HttpTransport final : public Transport, public std::enable_shared_from_this<HttpTransport> {
 public:
  HttpTransport(const HttpEndpoint& endpoint, const McpLimits& limits, std::string label)
      : url_(endpoint.url), limits_(limits), label_(std::move(label)) {
    std::vector<Header> headers;
    for (const auto& [name, value] : endpoint.headers) {
      if (providers::check_header(name, value)) continue;  // skipped without a word
      bool replaced = false;
      for (auto& h : headers) {
        if (text::ascii_lower(h.name) == text::ascii_lower(name)) {
          h.value = value;
          replaced = true;
        }
      }
      if (!replaced) headers.push_back({name, value});
    }
    if (endpoint.bearer_token) headers.push_back({"Authorization", "Bearer " + *endpoint.bearer_token});
    client_ = std::make_shared<const providers::HttpClient>(std::move(headers), "");
  }

  ~HttpTransport() override { close(); }

  void start(Sink sink) override {
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
  }

  McpResult<void> send(const Json& message, const CancellationToken& token) override {
    McpResult<void> result;
    post(message, token, false, [&](McpResult<void> r) { result = std::move(r); });
    return result;
  }

  void send_async(const Json& message, const CancellationToken& token, rt::Deadline deadline,
                  std::function<void(McpResult<void>)> sent) override {
    if (token_.is_cancelled()) return sent(std::unexpected(closed_error("Transport closed")));
    auto self = shared_from_this();
    auto shared_sent = std::make_shared<std::function<void(McpResult<void>)>>(std::move(sent));
    const bool queued = spawn_reader([self, message, token, deadline, shared_sent](const CancellationToken&) {
      const CancellationToken bounded = deadline == rt::kNoDeadline ? token : token.child(deadline);
      self->post(message, bounded, true, *shared_sent);
    });
    if (!queued) (*shared_sent)(std::unexpected(closed_error("Transport closed")));
  }

  bool sends_in_place() const override { return false; }

  // One POST: `sent` gets the send's outcome once the server took the message, or once a
  // request that may have reached it is no longer waited for (cut_short). An answer in a
  // JSON body is delivered before that; one on an event stream is read after it, here when
  // `read_here` (the caller is a reader already), else on a reader of its own.
  void post(const Json& message, const CancellationToken& token, bool read_here,
            const std::function<void(McpResult<void>)>& sent) {
    if (token_.is_cancelled()) return sent(std::unexpected(closed_error("Transport closed")));
    providers::HttpRequest req = base_request("POST");
    req.headers.push_back({"Content-Type", "application/json"});
    req.headers.push_back({"Accept", "application/json, text/event-stream"});
    req.body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    const bool is_request = message.contains("method") && message.contains("id");
    // A request whose transfer starts while its caller still waits may reach the server from
    // here on, whatever stops the wait.
    const bool may_leave = is_request && !token.is_cancelled();
    // The stream lives with the connection; the caller's token bounds only this wait.
    CancellationToken stream_token = token_.child();
    std::optional<CancellationToken::Registration> reg;
    reg.emplace(token.on_cancel([stream_token] { stream_token.cancel(); }));
    auto opened = HttpStream::open(client_, std::move(req), stream_token.stop_token());
    if (!opened) return sent(cut_short(token, may_leave, opened.error()));
    auto& stream = *opened;
    remember_session(*stream);
    const long status = stream->status();
    if (status == 202 || status == 204) return sent({});
    if (status < 200 || status >= 300) {
      auto body = stream->read_all(kMaxErrorBody, true);
      std::string text = fmt::format("Transport send error: HTTP status {}", status);
      // The body may quote the request: its bearer token, a custom header, the address.
      if (body && !body->empty()) text += ": " + net::redact_text(*body);
      if (status == 404 && has_session()) text += " (the session has ended)";
      McpError refused = McpError::make(text);
      refused.http_status = status;
      return sent(std::unexpected(std::move(refused)));
    }
    const Json id = is_request ? message["id"] : Json();
    if (is_event_stream(*stream)) {
      // Read on a reader: the answer may come after other messages, and a listen request's
      // stream stays open for as long as the subscription.
      reg.reset();
      if (read_here) {
        sent({});
        return read_events(*stream, id, stream_token);
      }
      auto self = shared_from_this();
      std::shared_ptr<HttpStream> shared(std::move(stream));
      spawn_reader([self, shared, id, stream_token](const CancellationToken&) {
        self->read_events(*shared, id, stream_token);
      });
      return sent({});
    }
    auto body = stream->read_all(limits_.max_message_bytes, false);
    if (!body) {
      if (body.error().message.find("larger than") != std::string::npos) {
        McpError why = closed_error(
            fmt::format("Transport closed: a message from the server exceeded {} bytes", limits_.max_message_bytes));
        fail(why);
        return sent(std::unexpected(std::move(why)));
      }
      return sent(cut_short(token, may_leave, body.error()));
    }
    if (body->find_first_not_of(" \t\r\n") == std::string::npos) {
      if (!id.is_null()) deliver_end(id);
      return sent({});
    }
    if (auto msg = parse_message(*body)) {
      deliver(std::move(*msg));
    } else if (msg.error() == Unreadable::TooDeep) {
      McpError why = too_deep_error();
      fail(why);
      return sent(std::unexpected(std::move(why)));
    } else {
      log::warn(kHttpLog, "MCP server '{}' answered with a body that is not JSON; skipped", label_);
      note_fault(not_a_message(*body));
      if (!id.is_null()) deliver_end(id, not_a_message(*body));
    }
    sent({});
  }

  void on_negotiated(const std::string& protocol_version) override {
    std::lock_guard lock(mu_);
    protocol_version_ = protocol_version;
  }

  void on_initialized() override {
    auto self = shared_from_this();
    spawn_reader([self](const CancellationToken&) { self->listen_stream(); });
  }

  void close() override {
    const bool first = !closed_.exchange(true);
    token_.cancel();
    pool_->close();
    {
      std::unique_lock lock(mu_);
      if (!readers_on_.contains(std::this_thread::get_id()))
        cv_.wait(lock, [&] { return readers_ == 0; });
    }
    if (first) end_session();
  }

 private:
  providers::HttpRequest base_request(std::string method) {
    providers::HttpRequest req;
    req.method = std::move(method);
    req.url = url_;
    req.connect_limit_s = std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(limits_.http_connect_timeout).count()));
    req.stall_limit = false;  // every wait here has a token of its own
    std::lock_guard lock(mu_);
    if (session_id_) req.headers.push_back({"Mcp-Session-Id", *session_id_});
    if (!protocol_version_.empty()) req.headers.push_back({"MCP-Protocol-Version", protocol_version_});
    return req;
  }

  McpError wait_error(const CancellationToken& token, std::string cause) {
    if (token.is_cancelled()) {
      if (token.timed_out()) return McpError::make("request timeout", McpError::Kind::Timeout);
      return McpError::make("task cancelled for reason <unknown>", McpError::Kind::Cancelled);
    }
    if (token_.is_cancelled()) return closed_error("Transport closed");
    return McpError::make("Transport send error: " + cause);
  }

  // The outcome of a send that failed with `error`. A request the caller stopped waiting for
  // (its token or its time limit) once it may have left counts as sent: the server may have it
  // and may be working on it, and the session, which then settles the request as that stop or
  // limit says, tells the server it was given up, as it does for a request written whole over
  // standard streams. The stream does not say whether the body had gone out when the transfer
  // was cut (or whether the status line had come); a notice for a request the server never got
  // is one it ignores, while a server left working for nobody is not.
  McpResult<void> cut_short(const CancellationToken& token, bool may_have_left, const providers::CompletionError& error) {
    if (may_have_left && token.is_cancelled() && !token_.is_cancelled() &&
        error.kind == providers::CompletionError::Kind::Cancelled)
      return {};
    return std::unexpected(wait_error(token, error.message));
  }

  void remember_session(const HttpStream& s) {
    auto sid = s.header("mcp-session-id");
    if (!sid) return;
    std::lock_guard lock(mu_);
    if (!session_id_) session_id_ = *sid;
  }

  bool has_session() {
    std::lock_guard lock(mu_);
    return session_id_.has_value();
  }

  // False when nothing will run `fn` (the connection or the program is ending).
  bool spawn_reader(std::function<void(const CancellationToken&)> fn) {
    {
      std::lock_guard lock(mu_);
      // Once the program is shutting down no job starts, and none is counted.
      if (token_.is_cancelled() || rt::app_jobs().token().is_cancelled()) return false;
      ++readers_;
    }
    auto self = shared_from_this();
    const bool start_job = pool_->push([self, fn = std::move(fn)] {
      {
        std::lock_guard lock(self->mu_);
        self->readers_on_.insert(std::this_thread::get_id());
      }
      fn(self->token_);
      {
        std::lock_guard lock(self->mu_);
        self->readers_on_.erase(std::this_thread::get_id());
        --self->readers_;
      }
      self->cv_.notify_all();
    });
    if (start_job)
      rt::app_jobs().spawn([pool = pool_](const CancellationToken& job) { ReaderPool::work(pool, job); }, "qm-mcp-http");
    return true;
  }

  // Reads one event stream; `id` is the request it answers (null for the GET stream).
  void read_events(HttpStream& stream, const Json& id, const CancellationToken& stream_token) {
    providers::SseParser parser(limits_.max_message_bytes);
    bool answered = false;
    std::optional<std::string> refused;  // what the stream sent that was not a message
    bool too_deep = false;               // an event nested too deeply: the connection ends
    std::string piece;
    auto on_event = [&](const providers::SseEvent& ev) {
      if (too_deep) return;
      if (!ev.event.empty() && ev.event != "message") return;
      if (ev.data.find_first_not_of(" \t\r\n") == std::string::npos) return;
      auto msg = parse_message(ev.data);
      if (!msg && msg.error() == Unreadable::TooDeep) {
        too_deep = true;
        return;
      }
      if (!msg) {
        log::warn(kHttpLog, "MCP server '{}' sent an event that is not JSON; skipped", label_);
        refused = not_a_message(ev.data);
        note_fault(*refused);
        return;
      }
      if (!id.is_null() && answers(*msg, id)) answered = true;
      deliver(std::move(*msg));
    };
    while (!answered && !stream_token.is_cancelled()) {
      piece.clear();
      auto more = stream.read(piece);
      if (!more) break;
      if (!piece.empty() && !parser.feed(piece, on_event)) {
        fail(closed_error(fmt::format("Transport closed: an event from the server exceeded {} bytes",
                                      limits_.max_message_bytes)));
        return;
      }
      if (too_deep) {
        fail(too_deep_error());
        return;
      }
      if (!*more) break;
    }
    if (!id.is_null() && !answered) deliver_end(id, refused);
  }

  static bool answers(const Json& msg, const Json& id) {
    auto one = [&](const Json& m) {
      if (!m.is_object() || m.contains("method") || !m.contains("id")) return false;
      const Json& got = m["id"];
      // A text id never equals a number id; numbers compare by value (signed or not).
      if (got.is_string() || id.is_string()) return got.is_string() && id.is_string() && got == id;
      return got.is_number_integer() && id.is_number_integer() && got == id;
    };
    if (msg.is_array()) {
      for (const auto& m : msg)
        if (one(m)) return true;
      return false;
    }
    return one(msg);
  }

  void listen_stream() {
    providers::HttpRequest req = base_request("GET");
    req.headers.push_back({"Accept", "text/event-stream"});
    CancellationToken t = token_.child();
    auto opened = HttpStream::open(client_, std::move(req), t.stop_token());
    if (!opened) {
      log::debug(kHttpLog, "MCP server '{}': no server stream ({})", label_, opened.error().message);
      return;
    }
    if ((*opened)->status() == 405) return;  // the server offers no stream of its own
    if ((*opened)->status() != 200 || !is_event_stream(**opened)) {
      log::debug(kHttpLog, "MCP server '{}': no server stream (HTTP status {})", label_, (*opened)->status());
      return;
    }
    read_events(**opened, Json(), t);
  }

  void end_session() {
    std::optional<std::string> sid;
    {
      std::lock_guard lock(mu_);
      sid = session_id_;
      sink_ = Sink{};
    }
    if (!sid) return;
    providers::HttpRequest req = base_request("DELETE");
    CancellationToken t = CancellationToken().child(rt::deadline_in(limits_.http_connect_timeout));
    auto opened = HttpStream::open(client_, std::move(req), t.stop_token());
    if (!opened) log::debug(kHttpLog, "MCP server '{}': ending the session failed: {}", label_, opened.error().message);
  }

  void deliver(Json msg) {
    std::function<void(Json)> message;  // only the callback this needs: a call's answer is the common case
    {
      std::lock_guard lock(mu_);
      message = sink_.message;
    }
    if (message) message(std::move(msg));
  }

  void deliver_end(const Json& id, std::optional<std::string> cause = std::nullopt) {
    Sink sink;
    {
      std::lock_guard lock(mu_);
      sink = sink_;
    }
    if (sink.stream_ended) sink.stream_ended(id, std::move(cause));
  }

  void note_fault(std::string what) {
    Sink sink;
    {
      std::lock_guard lock(mu_);
      sink = sink_;
    }
    if (sink.fault) sink.fault(std::move(what));
  }

  void fail(McpError why) {
    Sink sink;
    {
      std::lock_guard lock(mu_);
      sink = sink_;
    }
    token_.cancel();
    if (sink.closed) sink.closed(std::move(why));
  }

  std::string url_;
  McpLimits limits_;
  std::string label_;
  providers::HttpClientHandle client_;
  CancellationToken token_;
  std::mutex mu_;
  std::condition_variable cv_;
  Sink sink_;
  std::optional<std::string> session_id_;
  std::string protocol_version_;
  std::atomic<bool> closed_{false};
  int readers_ = 0;
  std::set<std::thread::id> readers_on_;
  std::shared_ptr<ReaderPool> pool_ = std::make_shared<ReaderPool>();
};

}  // namespace

std::shared_ptr<Transport> make_http_transport(const HttpEndpoint& endpoint, const McpLimits& limits,
                                               std::string label) {
  return std::make_shared<HttpTransport>(endpoint, limits, std::move(label));
}

}  // namespace qm::mcp::detail
