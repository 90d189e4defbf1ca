// The headless bridge: the embedded page, its commands and its events over HTTP on 127.0.0.1,
// so that a real browser (or a test) drives the same program the window shows. Every request
// must carry the per-run token, and the Host header must name this very listener (a page on
// another site that rebinds a name to 127.0.0.1 gets 403).

#include <httplib.h>
#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/shell/lifecycle.h"
#include "platform/shell/reply_once.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_hooks.h"
#include "platform/shell/token.h"
#include "platform/shell/url_util.h"

namespace qm::shell {
namespace {

constexpr const char* kTokenCookie = "quillmere_token";

// One open event stream: a queue that emit() fills and the stream's writer drains.
struct Subscriber {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> frames;
  bool closed = false;
};

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(ShellConfig config) : config_(std::move(config)), token_(random_token()) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.set_keep_alive_timeout(5);
    // Answers go out as header and body writes; without TCP_NODELAY the second small write
    // waits for the peer's delayed ACK (~40 ms per call on a kept-alive connection).
    server_.set_tcp_nodelay(true);
    // A page keeps its connections; closing each one after a handful of calls (the library's
    // default of 5) makes callers reconnect all the time, and reconnects beyond the library's
    // small fixed listen backlog wait for a SYN retransmission (a second or more).
    server_.set_keep_alive_max_count(100000);
    // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let a
    // second process bind the same port and take a share of the connections.
    server_.set_socket_options([this](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listen_socket_ = sock;
    });
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return screen(req, res) ? httplib::Server::HandlerResponse::Unhandled
                              : httplib::Server::HandlerResponse::Handled;
    });
    server_.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      handle_ipc(req, res);
    });
    server_.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      handle_events(res);
    });
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      handle_asset(req, res);
    });
    if (config_.port == 0) {
      int port = server_.bind_to_any_port("127.0.0.1");
      if (port <= 0) throw ShellError("cannot listen on 127.0.0.1");
      port_ = static_cast<std::uint16_t>(port);
    } else {
      if (!server_.bind_to_port("127.0.0.1", config_.port)) {
        throw ShellError("cannot listen on 127.0.0.1:" + std::to_string(config_.port));
      }
      port_ = config_.port;
    }
    // The library listens with a backlog of 5; callers that connect together beyond that are
    // dropped and wait a second for their SYN to be sent again. Listening again on the bound
    // socket raises the backlog.
    if (listen_socket_ >= 0) ::listen(listen_socket_, SOMAXCONN);
  }

  ~HeadlessShell() override { stop_server(); }

  int run() override {
    on_exit_signals([this] { request_exit(0); });
    if (config_.setup) config_.setup(*this);
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs; wait for it so an early exit cannot race.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("QUILLMERE_HEADLESS_URL=%s\n", url().c_str());
    std::fflush(stdout);
    std::thread pinger;
    if (test_ping_events()) {
      pinger = std::thread([this] {
        std::unique_lock lock(loop_mutex_);
        for (int n = 1; !loop_cv_.wait_for(lock, std::chrono::milliseconds(300),
                                           [&] { return exiting_; });
             ++n) {
          lock.unlock();
          emit(kTestPingEvent, "{\"n\":" + std::to_string(n) + "}");
          lock.lock();
        }
      });
    }

    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(loop_mutex_);
        loop_cv_.wait(lock, [&] { return exiting_ || !tasks_.empty(); });
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    if (pinger.joinable()) pinger.join();
    stop_server();
    clear_exit_signals();
    if (config_.on_exit) config_.on_exit();
    if (restart_) reexec_self(config_.argv);
    return status_;
  }

  void request_exit(int status) override {
    std::lock_guard lock(loop_mutex_);
    if (!exiting_) status_ = status;
    exiting_ = true;
    loop_cv_.notify_all();
  }

  void request_restart() override {
    {
      std::lock_guard lock(loop_mutex_);
      restart_ = true;
    }
    request_exit(0);
  }

  void dispatch(std::function<void()> fn) override {
    std::lock_guard lock(loop_mutex_);
    tasks_.push_back(std::move(fn));
    loop_cv_.notify_all();
  }

  void emit(std::string_view event, std::string payload_json) override {
    if (!is_valid_event_name(event)) return;
    std::string frame = "event: ";
    frame.append(event);
    frame += "\ndata: ";
    // A payload is one JSON text; line breaks inside it would split the SSE field, so each
    // line goes out as its own "data:" line, which the browser joins back with "\n".
    for (char c : payload_json) {
      if (c == '\n') frame += "\ndata: ";
      else if (c != '\r') frame += c;
    }
    frame += "\n\n";
    std::lock_guard lock(subs_mutex_);
    for (auto& s : subscribers_) {
      std::lock_guard sl(s->mutex);
      s->frames.push_back(frame);
      s->cv.notify_all();
    }
  }

  bool headless() const override { return true; }

  std::string url() const override {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
  }

 private:
  // Host and token checks before any route: false means `res` already holds the refusal.
  bool screen(const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(port_);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
      res.status = 403;
      res.set_content("\"forbidden host\"", "application/json");
      return false;
    }
    if (!has_token(req)) {
      res.status = 401;
      res.set_content("\"missing or wrong token\"", "application/json");
      return false;
    }
    return true;
  }

  bool has_token(const httplib::Request& req) const {
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0 && same_token(auth.substr(7))) return true;
    if (req.has_param("token") && same_token(req.get_param_value("token"))) return true;
    // Scripts and style sheets the page loads carry no token in their address; the page's
    // own load sets this cookie (HttpOnly, SameSite=Strict) so they are let through. Browsers
    // send cookies to every port of 127.0.0.1, so a page served by another local program would
    // carry it too: the cookie opens asset reads only, never commands or the event stream.
    if (req.method != "GET" || is_bridge_route(req.path)) return false;
    std::string cookie = cookie_value(req.get_header_value("Cookie"), kTokenCookie);
    return !cookie.empty() && same_token(cookie);
  }

  static bool is_bridge_route(const std::string& path) {
    return path.rfind("/ipc/", 0) == 0 || path == "/ipc" || path == "/events";
  }

  bool same_token(std::string_view given) const {
    return given.size() == token_.size() &&
           CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
  }

  void handle_ipc(const httplib::Request& req, httplib::Response& res) {
    ipc::Request request;
    request.command = percent_decode(req.matches[1].str());
    for (const auto& [name, value] : req.headers) {
      std::string key = to_lower(name);
      // The bridge's own credentials stop here: commands have no use for them, and nothing
      // past this point should be able to log or echo them.
      if (key == "authorization" || key == "cookie") continue;
      request.headers[key] = value;
    }
    const std::string type = to_lower(req.get_header_value("Content-Type"));
    request.raw = type.rfind("application/octet-stream", 0) == 0;
    request.body = req.body;
    if (!request.raw && request.body.empty()) request.body = "{}";

    auto answer = std::make_shared<std::promise<ipc::Response>>();
    auto future = answer->get_future();
    auto reply = reply_once([answer](ipc::Response r) { answer->set_value(std::move(r)); },
                            request.command);
    if (!config_.ipc) {
      reply(ipc::Response{false, "\"Command " + request.command + " not found\""});
    } else {
      try {
        config_.ipc(std::move(request), reply);
      } catch (const std::exception& e) {
        reply(ipc::Response{false, json_string(e.what())});
      }
    }
    reply = nullptr;  // a handler that kept no copy has answered or been answered for
    ipc::Response r = future.get();
    res.status = r.ok ? 200 : 400;
    res.set_content(r.json.empty() ? std::string("null") : r.json, "application/json");
  }

  void handle_events(httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(subs_mutex_);
      if (stopping_) {
        res.status = 503;
        return;
      }
      subscribers_.insert(sub);
      if (test_ping_events()) {
        // Test hook: a fresh stream gets one ping at once, so a page sees an event without
        // waiting for the timer.
        sub->frames.push_back(std::string("event: ") + kTestPingEvent + "\ndata: {\"n\":0}\n\n");
      }
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            // An opening comment makes the browser see the stream as open at once.
            first = false;
            constexpr std::string_view open = ": open\n\n";
            return sink.write(open.data(), open.size());
          }
          std::deque<std::string> out;
          {
            std::unique_lock lock(sub->mutex);
            sub->cv.wait_for(lock, std::chrono::seconds(15),
                             [&] { return sub->closed || !sub->frames.empty(); });
            if (sub->closed) {
              sink.done();
              return true;
            }
            out.swap(sub->frames);
          }
          constexpr std::string_view keep_alive = ": keep-alive\n\n";
          if (out.empty()) return sink.write(keep_alive.data(), keep_alive.size());
          for (const auto& f : out) {
            if (!sink.write(f.data(), f.size())) return false;
          }
          return true;
        },
        [this, sub](bool) {
          std::lock_guard lock(subs_mutex_);
          subscribers_.erase(sub);
        });
  }

  void handle_asset(const httplib::Request& req, httplib::Response& res) {
    if (!config_.assets) {
      res.status = 404;
      return;
    }
    std::string path = req.target.substr(0, req.target.find('?'));
    AssetResponse a = config_.assets(path);
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k.c_str(), v);
    if (req.has_param("token")) {
      res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token_ +
                                       "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.set_content(std::move(a.body),
                    a.mime_type.empty() ? "application/octet-stream" : a.mime_type.c_str());
  }

  void stop_server() {
    {
      std::lock_guard lock(subs_mutex_);
      stopping_ = true;
      for (auto& s : subscribers_) {
        std::lock_guard sl(s->mutex);
        s->closed = true;
        s->cv.notify_all();
      }
    }
    server_.stop();
    if (server_thread_.joinable()) server_thread_.join();
  }

  ShellConfig config_;
  std::string token_;
  httplib::Server server_;
  std::uint16_t port_ = 0;
  std::thread server_thread_;

  std::mutex loop_mutex_;
  int listen_socket_ = -1;  // the bound listening socket, for its backlog
  std::condition_variable loop_cv_;
  std::deque<std::function<void()>> tasks_;
  bool exiting_ = false;
  bool restart_ = false;
  int status_ = 0;

  std::mutex subs_mutex_;
  std::set<std::shared_ptr<Subscriber>> subscribers_;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<Shell> make_headless_shell(ShellConfig config) {
  return std::make_unique<HeadlessShell>(std::move(config));
}

}  // namespace qm::shell
