// The headless bridge: the embedded page, its commands and its events over HTTP on 127.0.0.1,
// so that a real browser (or a test) drives the same program the window shows. Every request
// must carry the per-run token, and the Host header must name this very listener (a page on
// another site that rebinds a name to 127.0.0.1 gets 403).
//
// Any local process can connect, token or not, so no connection may hold anything another one
// needs: the sockets are served by an event loop (libmicrohttpd on epoll) that never blocks on
// a client, commands and asset reads run on the command executor while their connection is
// parked, and event streams park between events. The request line and headers
// must fit in a fixed per-connection buffer, and a request that fails the Host or token check
// is answered before any of its body is read, then the connection is closed.
//
// Every event carries an id, and the latest events are kept (bounded by count and bytes) for a
// page whose stream broke: when it comes back naming the last one it got, it is sent what it
// missed first, or told it missed too much (event_replay.h gives the contract).

#include <fcntl.h>
#include "platform/log/log.h"
#include <microhttpd.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/runtime/pool.h"
#include "platform/shell/event_replay.h"
#include "platform/shell/lifecycle.h"
#include "platform/shell/reply_once.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_hooks.h"
#include "platform/shell/token.h"
#include "platform/shell/url_util.h"

namespace qm::shell {
namespace {

constexpr std::string_view kHeadlessLogTarget = "quillmere_platform::shell::headless";

// The page's own load sets this cookie so that the scripts and style sheets it loads (which
// carry no token in their address) are let through. Its value is a second random key, not the
// token: browsers send cookies to every port of 127.0.0.1, so any other local web server the
// user visits receives it. It therefore opens asset reads only, never commands or events.
constexpr const char* kAssetCookie = "quillmere_asset_key";

// Request line plus headers of one request must fit here; past it the library answers 414 or
// 431 and closes the connection. Browsers send a few KiB.
constexpr std::size_t kConnectionMemory = 64 * 1024;
// A connection with no traffic for this long is closed (parked ones do not count as idle).
constexpr unsigned kIdleTimeoutSeconds = 60;
constexpr unsigned kMaxConnections = 4096;
// An event stream whose reader stopped reading is dropped when a new event finds this much
// still waiting for it. One event may be larger (a saved reply is as long as the answer):
// while it is being sent the limit grows by its size, so a reader that keeps up gets it
// whole and the events after it too.
constexpr std::size_t kMaxPendingEvents = 16 * 1024 * 1024;
constexpr auto kStreamKeepAlive = std::chrono::seconds(15);

struct Hub;

// One request from its headers to its answer. Owned by the connection (through a shared_ptr
// the library keeps for it) and by the command executor's job computing the answer.
struct Exchange {
  enum class Route { Refused, Ipc, Asset, Events, NotFound };
  Route route = Route::NotFound;
  MHD_Connection* conn = nullptr;
  std::string command;      // Ipc: the name, decoded once
  std::string path;         // Asset: as received, still percent-encoded
  bool set_cookie = false;  // Asset: the page's own load, with the token in its address
  std::string body;         // Ipc: the request body so far
  bool dispatched = false;
  // Guarded by Hub::mutex.
  bool parked = false;
  bool done = false;
  bool answering = false;  // answer handed to the library, not yet fully sent
  int status = 0;
  std::string content_type;
  std::string answer;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One open event stream.
struct Stream {
  Hub* hub = nullptr;
  MHD_Connection* conn = nullptr;
  std::string page;  // the page that opened it ("" when it named none)
  // Guarded by Hub::mutex.
  // What waits to be sent, in order. The frames are shared with the replay memory and the
  // other streams: however many readers get an event (or resume across it), it is held once.
  std::deque<SharedFrame> pending;
  std::size_t sent = 0;     // bytes of the first pending frame already handed to the library
  std::size_t waiting = 0;  // bytes of `pending` not yet handed to it
  bool parked = false;
  bool closed = false;
  bool overflow = false;
  // The largest single event queued since the stream last ran dry, when it is larger than the
  // backlog limit: a reader busy receiving it is not behind.
  std::size_t allowance = 0;
};

// What the command executor's jobs and the event emitters share with the event loop: which connections
// are parked, and whether the bridge is stopping. Lives as long as any job that may answer.
struct Hub {
  explicit Hub(EventReplay r) : replay(std::move(r)) {}

  std::mutex mutex;
  bool stopping = false;
  // What was sent lately, for streams that come back after a break.
  EventReplay replay;
  std::set<std::shared_ptr<Exchange>> parked;
  std::set<Stream*> streams;
  std::size_t answering = 0;        // answers woken but not yet sent to the end
  std::condition_variable settled;  // parked or answering went down
  // Called, outside the lock, when the last event stream of a named page has closed.
  std::function<void(const std::string&)> page_gone;

  // Parks `ex` until finish(); false when the bridge is stopping (answer at once instead).
  // Called on the event loop, from the request handler.
  bool park(const std::shared_ptr<Exchange>& ex) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    MHD_suspend_connection(ex->conn);
    ex->parked = true;
    parked.insert(ex);
    return true;
  }

  // Stores the answer and wakes the connection; later answers are ignored.
  void finish(const std::shared_ptr<Exchange>& ex, int status, std::string content_type,
              std::string answer, std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard lock(mutex);
    if (ex->done) return;
    ex->done = true;
    ex->status = status;
    ex->content_type = std::move(content_type);
    ex->answer = std::move(answer);
    ex->headers = std::move(headers);
    unpark(ex);
  }

  void unpark(const std::shared_ptr<Exchange>& ex) {
    if (!ex->parked) return;
    ex->parked = false;
    parked.erase(ex);
    ex->answering = true;
    ++answering;
    settled.notify_all();
    MHD_resume_connection(ex->conn);
  }

  void append(Stream& s, SharedFrame frame) {
    if (s.closed) return;
    if (s.waiting > kMaxPendingEvents + s.allowance) {
      s.overflow = true;
      s.closed = true;
      wake(s);
      return;
    }
    if (frame->size() > kMaxPendingEvents) s.allowance = std::max(s.allowance, frame->size());
    s.waiting += frame->size();
    s.pending.push_back(std::move(frame));
    wake(s);
  }

  void wake(Stream& s) {
    if (!s.parked) return;
    s.parked = false;
    MHD_resume_connection(s.conn);
  }
};

// One event as the stream carries it; `id` empty for the per-stream test pings, which no
// reader resumes from.
std::string event_frame(std::string_view id, std::string_view event, std::string payload_json) {
  std::string head;
  if (!id.empty()) {
    head = "id: ";
    head.append(id);
    head += "\n";
  }
  head += "event: ";
  head.append(event);
  head += "\ndata: ";
  // A compact JSON text has no line break: the payload becomes the frame in place, one
  // allocation whatever its size (a saved reply can be as long as the answer).
  if (payload_json.find_first_of("\r\n") == std::string::npos) {
    payload_json.reserve(head.size() + payload_json.size() + 2);
    payload_json.insert(0, head);
    payload_json += "\n\n";
    return payload_json;
  }
  // Line breaks inside it would split the SSE field, so each line goes out as its own "data:"
  // line, which the browser joins back with "\n".
  std::string frame = std::move(head);
  frame.reserve(frame.size() + payload_json.size() + 2);
  for (char c : payload_json) {
    if (c == '\n') frame += "\ndata: ";
    else if (c != '\r') frame += c;
  }
  frame += "\n\n";
  return frame;
}

MHD_Response* make_response(std::string body) {
  auto* owned = new std::string(std::move(body));
  return MHD_create_response_from_buffer_with_free_callback_cls(
      owned->size(), owned->data(), [](void* p) { delete static_cast<std::string*>(p); }, owned);
}

MHD_Result queue(MHD_Connection* conn, int status, const std::string& content_type,
                 std::string body,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  MHD_Response* res = make_response(std::move(body));
  if (!res) return MHD_NO;
  for (const auto& [k, v] : headers) MHD_add_response_header(res, k.c_str(), v.c_str());
  if (!content_type.empty())
    MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, content_type.c_str());
  MHD_Result r = MHD_queue_response(conn, static_cast<unsigned>(status), res);
  MHD_destroy_response(res);
  return r;
}

const char* header(MHD_Connection* conn, const char* name) {
  return MHD_lookup_connection_value(conn, MHD_HEADER_KIND, name);
}

// The name a page gives itself (in the "X-Quillmere-Page" header of its commands and the
// "page" parameter of its event stream): a short plain name, or none.
constexpr std::size_t kMaxPageNameBytes = 64;
std::string page_name(const char* given) {
  if (!given) return "";
  std::string_view v = given;
  if (v.empty() || v.size() > kMaxPageNameBytes) return "";
  for (char c : v) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return "";
  }
  return std::string(v);
}

bool is_bridge_route(std::string_view path) {
  return path.starts_with("/ipc/") || path == "/ipc" || path == "/events";
}

// The library would percent-decode paths and query values itself; the bridge wants them as
// received (the asset callback gets the path still encoded, a command name is decoded exactly
// once), so decoding is left to the handlers.
size_t keep_escapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

// Half of the descriptors the process may open, so that the databases, logs and child pipes
// of the application keep theirs however many clients connect.
unsigned connection_limit() {
  rlimit lim{};
  rlim_t files = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
  return static_cast<unsigned>(std::clamp<rlim_t>(files / 2, 64, kMaxConnections));
}

// A name for this run of the program that the ids of its events carry, so that a page that
// saw an earlier run cannot resume from one of that run's ids.
std::string run_name() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw ShellError("no secure random source");
  std::string out;
  for (unsigned char b : bytes) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(ShellConfig config)
      : config_(std::move(config)),
        token_(random_token()),
        asset_key_(random_token()),
        hub_(std::make_shared<Hub>(EventReplay(run_name(),
                                               test_event_replay_limit().value_or(EventReplay::kDefaultMaxEvents)))) {
    if (config_.ipc) ipc_ = std::make_shared<const ipc::Handler>(config_.ipc);
    if (config_.assets) assets_ = std::make_shared<const AssetProvider>(config_.assets);
    hub_->page_gone = config_.on_page_gone;
    connection_limit_ = connection_limit();

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) throw ShellError("cannot listen on 127.0.0.1");
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second process bind the same port and take
    // a share of the connections.
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(config_.port);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, SOMAXCONN) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      throw ShellError(config_.port == 0 ? std::string("cannot listen on 127.0.0.1")
                                         : "cannot listen on 127.0.0.1:" +
                                               std::to_string(config_.port));
    }
    port_ = ntohs(addr.sin_port);
  }

  ~HeadlessShell() override { stop_server(); }

  int run() override {
    on_exit_signals([this] { request_exit(0); });
    if (config_.setup) config_.setup(*this);
    if (!start_server()) {
      qm::log::error(kHeadlessLogTarget, "headless bridge: cannot start the HTTP server");
      clear_exit_signals();
      if (config_.on_exit) config_.on_exit();
      return 1;
    }
    std::printf("QUILLMERE_HEADLESS_URL=%s\n", url().c_str());
    std::fflush(stdout);
    std::thread ticker([this] { tick(); });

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
    ticker.join();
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
    send(event, std::move(payload_json), std::nullopt);
  }

  void emit_to_page(std::string_view page, std::string_view event, std::string payload_json) override {
    send(event, std::move(payload_json), std::string(page));
  }

  bool headless() const override { return true; }

  std::string url() const override {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
  }

 private:
  // Every event is built and kept even with no stream open: the page's stream may be down for
  // a moment and come back asking for it. Emitters take their turn, so that the ids, the
  // replay memory and every stream see the events in one order; the frame (as long as a saved
  // reply) is built outside the bridge's lock all the same.
  // `page`: the one page the event is for, or every page.
  void send(std::string_view event, std::string payload_json, std::optional<std::string> page) {
    if (!is_valid_event_name(event)) return;
    mask_error_event(event, payload_json);
    std::lock_guard order(emit_mutex_);
    std::string id;
    {
      std::lock_guard lock(hub_->mutex);
      id = hub_->replay.next_id();
    }
    auto frame = std::make_shared<const std::string>(event_frame(id, event, std::move(payload_json)));
    std::lock_guard lock(hub_->mutex);
    // One buffer for every stream and the replay memory.
    for (Stream* s : hub_->streams) {
      if (page && s->page != *page) continue;
      hub_->append(*s, frame);
    }
    hub_->replay.record(std::move(frame), std::move(page));
  }

  bool start_server() {
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                           MHD_ALLOW_SUSPEND_RESUME;
    daemon_ = MHD_start_daemon(
        flags, 0, &HeadlessShell::on_accept, this, &HeadlessShell::on_request, this,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listen_fd_),
        MHD_OPTION_THREAD_POOL_SIZE, 2u,
        MHD_OPTION_CONNECTION_LIMIT, connection_limit_,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, &HeadlessShell::on_completed, this,
        MHD_OPTION_END);
    return daemon_ != nullptr;
  }

  // Keep-alive comments on quiet event streams (a stream whose reader went away is found out
  // when one is written), and the test hook's pings.
  void tick() {
    auto next_keep_alive = std::chrono::steady_clock::now() + kStreamKeepAlive;
    const bool pings = test_ping_events();
    std::unique_lock lock(loop_mutex_);
    for (int n = 1;; ++n) {
      auto wake = pings ? std::chrono::steady_clock::now() + std::chrono::milliseconds(300)
                        : next_keep_alive;
      if (loop_cv_.wait_until(lock, std::min(wake, next_keep_alive), [&] { return exiting_; }))
        return;
      lock.unlock();
      if (pings) emit(kTestPingEvent, "{\"n\":" + std::to_string(n) + "}");
      if (std::chrono::steady_clock::now() >= next_keep_alive) {
        next_keep_alive = std::chrono::steady_clock::now() + kStreamKeepAlive;
        static const SharedFrame keep_alive = std::make_shared<const std::string>(": keep-alive\n\n");
        std::lock_guard hub_lock(hub_->mutex);
        for (Stream* s : hub_->streams) {
          if (s->waiting == 0) hub_->append(*s, keep_alive);
        }
      }
      lock.lock();
    }
  }

  // Once the bridge stops, a new connection is closed as soon as it is accepted. (The library's
  // own quiesce races its workers: they take the listening socket out of their polling sets
  // themselves once they see the quiesce begin, and the quiesce aborts the process when it
  // finds the socket already gone.)
  static MHD_Result on_accept(void* cls, const sockaddr*, socklen_t) {
    return static_cast<HeadlessShell*>(cls)->refusing_.load(std::memory_order_acquire) ? MHD_NO
                                                                                        : MHD_YES;
  }

  static MHD_Result on_request(void* cls, MHD_Connection* conn, const char* url,
                               const char* method, const char*, const char* upload_data,
                               size_t* upload_size, void** con_cls) {
    return static_cast<HeadlessShell*>(cls)->handle(conn, url, method, upload_data, upload_size,
                                                    con_cls);
  }

  static void on_completed(void* cls, MHD_Connection*, void** con_cls,
                           MHD_RequestTerminationCode) {
    auto* holder = static_cast<std::shared_ptr<Exchange>*>(*con_cls);
    if (!holder) return;
    auto* self = static_cast<HeadlessShell*>(cls);
    {
      std::lock_guard lock(self->hub_->mutex);
      self->hub_->parked.erase(*holder);
      (*holder)->parked = false;
      (*holder)->done = true;  // a late answer finds nothing to wake
      if ((*holder)->answering) {
        (*holder)->answering = false;
        --self->hub_->answering;
      }
      self->hub_->settled.notify_all();
    }
    delete holder;
    *con_cls = nullptr;
  }

  MHD_Result handle(MHD_Connection* conn, const char* url, const char* method,
                    const char* upload_data, size_t* upload_size, void** con_cls) {
    if (!*con_cls) return screen_and_route(conn, url, method, con_cls);
    auto& ex = *static_cast<std::shared_ptr<Exchange>*>(*con_cls);
    if (ex->route == Exchange::Route::Refused) return MHD_NO;
    if (*upload_size > 0) {
      // Only a command keeps its body; others (a GET with a body) have it read and dropped.
      if (ex->route == Exchange::Route::Ipc) ex->body.append(upload_data, *upload_size);
      *upload_size = 0;
      return MHD_YES;
    }
    if (!ex->dispatched) {
      ex->dispatched = true;
      return start(ex);
    }
    // Woken after a park: the answer is there.
    int status;
    std::string type, answer;
    std::vector<std::pair<std::string, std::string>> headers;
    {
      std::lock_guard lock(hub_->mutex);
      if (!ex->done) return MHD_NO;  // cannot happen: only finish() and stop wake a request
      status = ex->status;
      type = std::move(ex->content_type);
      answer = std::move(ex->answer);
      headers = std::move(ex->headers);
    }
    return queue(conn, status, type, std::move(answer), headers);
  }

  // First call of a request, its headers complete and no body read yet: the Host and token
  // checks, then the route.
  MHD_Result screen_and_route(MHD_Connection* conn, std::string_view path,
                              std::string_view method, void** con_cls) {
    auto ex = std::make_shared<Exchange>();
    ex->conn = conn;
    const char* host = header(conn, MHD_HTTP_HEADER_HOST);
    const std::string port = std::to_string(port_);
    const std::string_view h = host ? host : "";
    std::optional<std::pair<int, std::string>> refusal;
    if (h != "127.0.0.1:" + port && h != "localhost:" + port) {
      refusal.emplace(403, "\"forbidden host\"");
    } else if (!authorized(conn, path, method)) {
      refusal.emplace(401, "\"missing or wrong token\"");
    }
    if (refusal) {
      // Answered before the body is read; the library then closes the connection rather
      // than read a body nobody wants.
      ex->route = Exchange::Route::Refused;
      *con_cls = new std::shared_ptr<Exchange>(std::move(ex));
      return queue(conn, refusal->first, "application/json", std::move(refusal->second));
    }
    const bool get = method == "GET" || method == "HEAD";
    if (method == "POST" && path.starts_with("/ipc/") && path.size() > 5) {
      ex->route = Exchange::Route::Ipc;
      ex->command = percent_decode(path.substr(5));
    } else if (get && path == "/events") {
      ex->route = Exchange::Route::Events;
    } else if (get) {
      ex->route = Exchange::Route::Asset;
      ex->path = std::string(path);
      const char* t = MHD_lookup_connection_value(conn, MHD_GET_ARGUMENT_KIND, "token");
      ex->set_cookie = t && same_key(percent_decode(t), token_);
    }
    *con_cls = new std::shared_ptr<Exchange>(std::move(ex));
    return MHD_YES;
  }

  bool authorized(MHD_Connection* conn, std::string_view path, std::string_view method) const {
    if (const char* auth = header(conn, MHD_HTTP_HEADER_AUTHORIZATION)) {
      std::string_view a = auth;
      if (a.starts_with("Bearer ") && same_key(a.substr(7), token_)) return true;
    }
    if (const char* t = MHD_lookup_connection_value(conn, MHD_GET_ARGUMENT_KIND, "token")) {
      if (same_key(percent_decode(t), token_)) return true;
    }
    if ((method != "GET" && method != "HEAD") || is_bridge_route(path)) return false;
    const char* cookie = header(conn, MHD_HTTP_HEADER_COOKIE);
    if (!cookie) return false;
    std::string key = cookie_value(cookie, kAssetCookie);
    return !key.empty() && same_key(key, asset_key_);
  }

  static bool same_key(std::string_view given, const std::string& key) {
    return given.size() == key.size() &&
           CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
  }

  // The request is complete: start its answer.
  MHD_Result start(const std::shared_ptr<Exchange>& ex) {
    switch (ex->route) {
      case Exchange::Route::Ipc:
        return start_ipc(ex);
      case Exchange::Route::Asset:
        return start_asset(ex);
      case Exchange::Route::Events:
        return start_events(ex->conn, page_name(MHD_lookup_connection_value(ex->conn, MHD_GET_ARGUMENT_KIND, "page")),
                            header(ex->conn, "Last-Event-ID"));
      default:
        return queue(ex->conn, 404, "application/json", "\"not found\"");
    }
  }

  MHD_Result start_ipc(const std::shared_ptr<Exchange>& ex) {
    ipc::Request request;
    request.command = ex->command;
    MHD_get_connection_values(
        ex->conn, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
          std::string k = to_lower(key);
          // The bridge's own credentials stop here: commands have no use for them, and
          // nothing past this point should be able to log or echo them.
          if (k != "authorization" && k != "cookie")
            static_cast<ipc::Request*>(cls)->headers[k] = value ? value : "";
          return MHD_YES;
        },
        &request);
    const char* type = header(ex->conn, MHD_HTTP_HEADER_CONTENT_TYPE);
    request.raw = type && to_lower(type).starts_with("application/octet-stream");
    request.page = page_name(header(ex->conn, "X-Quillmere-Page"));
    request.body = std::move(ex->body);
    if (!request.raw && request.body.empty()) request.body = "{}";
    if (!hub_->park(ex)) return queue(ex->conn, 503, "application/json", "\"stopping\"");

    std::shared_ptr<Hub> hub = hub_;
    auto reply = reply_once(
        [hub, ex](ipc::Response r) {
          hub->finish(ex, r.ok ? 200 : 400, "application/json",
                      r.json.empty() ? std::string("null") : std::move(r.json));
        },
        request.command);
    rt::spawn_blocking([handler = ipc_, request = std::move(request),
                        reply = std::move(reply)]() mutable {
      if (!handler) {
        reply(ipc::Response{false, "\"Command " + request.command + " not found\""});
        return;
      }
      try {
        (*handler)(std::move(request), reply);
      } catch (const std::exception& e) {
        reply(ipc::Response{false, json_string(e.what())});
      }
    });
    return MHD_YES;
  }

  MHD_Result start_asset(const std::shared_ptr<Exchange>& ex) {
    if (!assets_) return queue(ex->conn, 404, "", "");
    if (!hub_->park(ex)) return queue(ex->conn, 503, "", "");
    std::vector<std::pair<std::string, std::string>> extra;
    if (ex->set_cookie) {
      extra.emplace_back(MHD_HTTP_HEADER_SET_COOKIE, std::string(kAssetCookie) + "=" + asset_key_ +
                                                         "; Path=/; HttpOnly; SameSite=Strict");
    }
    rt::spawn_blocking([hub = hub_, provider = assets_, ex, extra = std::move(extra)]() mutable {
      AssetResponse a;
      try {
        a = (*provider)(ex->path);
      } catch (const std::exception& e) {
        a = AssetResponse{500, "text/plain", e.what(), {}};
      }
      for (auto& h : a.headers) extra.push_back(std::move(h));
      hub->finish(ex, a.status,
                  a.mime_type.empty() ? std::string("application/octet-stream") : a.mime_type,
                  std::move(a.body), std::move(extra));
    });
    return MHD_YES;
  }

  // `last_event_id`: the id of the last event the reader got on an earlier stream, when it
  // resumes one (the browser's own header); null for a fresh start.
  MHD_Result start_events(MHD_Connection* conn, std::string page, const char* last_event_id) {
    auto* s = new Stream;
    s->hub = hub_.get();
    s->conn = conn;
    s->page = std::move(page);
    // An opening comment makes the browser see the stream as open at once.
    std::string start = ": open\n\n";
    if (test_ping_events()) {
      // Test hook: a fresh stream gets one ping at once, so a page sees an event without
      // waiting for the timer.
      start += event_frame("", kTestPingEvent, "{\"n\":0}");
    }
    {
      // What the stream starts from is read in the same hold of the lock that makes it a
      // listener: no event falls between the two, and none comes twice.
      std::lock_guard lock(hub_->mutex);
      if (hub_->stopping) {
        delete s;
        return queue(conn, 503, "", "");
      }
      const std::string_view resume = last_event_id ? last_event_id : "";
      std::optional<std::vector<SharedFrame>> missed;
      if (!resume.empty()) missed = hub_->replay.frames_since(resume, s->page);
      if (!missed && !resume.empty()) start += event_frame(hub_->replay.current_id(), kEventsMissedEvent, "{}");
      else if (!missed) start += "id: " + hub_->replay.current_id() + "\n\n";
      hub_->append(*s, std::make_shared<const std::string>(std::move(start)));
      // The kept frames themselves, not copies.
      if (missed)
        for (SharedFrame& f : *missed) hub_->append(*s, std::move(f));
      hub_->streams.insert(s);
    }
    MHD_Response* res = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 16 * 1024, &HeadlessShell::read_stream, s, &HeadlessShell::free_stream);
    if (!res) {
      free_stream(s);
      return MHD_NO;
    }
    MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    MHD_add_response_header(res, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    MHD_add_response_header(res, "X-Accel-Buffering", "no");
    MHD_Result r = MHD_queue_response(conn, MHD_HTTP_OK, res);
    MHD_destroy_response(res);
    return r;
  }

  // The library asks for the next bytes of an event stream; with nothing queued the
  // connection parks until emit() (or the keep-alive timer, or the stop) wakes it.
  static ssize_t read_stream(void* cls, uint64_t, char* buf, size_t max) {
    auto* s = static_cast<Stream*>(cls);
    std::lock_guard lock(s->hub->mutex);
    if (s->waiting > 0) {
      std::size_t n = 0;
      while (n < max && !s->pending.empty()) {
        const std::string& front = *s->pending.front();
        const std::size_t k = std::min(max - n, front.size() - s->sent);
        std::memcpy(buf + n, front.data() + s->sent, k);
        n += k;
        s->sent += k;
        if (s->sent == front.size()) {
          // Let go at once: the last holder of a long frame frees it here.
          s->pending.pop_front();
          s->sent = 0;
        }
      }
      s->waiting -= n;
      if (s->waiting == 0) s->allowance = 0;
      return static_cast<ssize_t>(n);
    }
    if (s->overflow) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (s->closed) return MHD_CONTENT_READER_END_OF_STREAM;
    MHD_suspend_connection(s->conn);
    s->parked = true;
    return 0;
  }

  // A named page whose last stream closes has gone away (closed, reloaded or navigated off);
  // a page that reconnects afterwards starts with nothing open.
  static void free_stream(void* cls) {
    auto* s = static_cast<Stream*>(cls);
    bool last = false;
    std::function<void(const std::string&)> gone;
    {
      std::lock_guard lock(s->hub->mutex);
      s->hub->streams.erase(s);
      if (!s->page.empty()) {
        last = std::none_of(s->hub->streams.begin(), s->hub->streams.end(),
                            [&](const Stream* o) { return o->page == s->page; });
        gone = s->hub->page_gone;
      }
    }
    if (last && gone) gone(s->page);
    delete s;
  }

  void stop_server() {
    if (daemon_) {
      // No new connections; then every parked request and stream is woken to finish, since
      // the library must not be stopped with connections parked.
      refusing_.store(true, std::memory_order_release);
      {
        std::unique_lock lock(hub_->mutex);
        hub_->stopping = true;
        for (Stream* s : hub_->streams) {
          s->closed = true;
          hub_->wake(*s);
        }
        // Commands already running get a short while to answer (the command that asked for
        // the exit or restart is one of them), and answers already given get sent, before
        // what is left is told "stopping".
        hub_->settled.wait_for(lock, std::chrono::seconds(2),
                               [&] { return hub_->parked.empty() && hub_->answering == 0; });
        auto parked = hub_->parked;
        for (const auto& ex : parked) {
          ex->done = true;
          ex->status = 503;
          ex->content_type = "application/json";
          ex->answer = "\"stopping\"";
          hub_->unpark(ex);
        }
        hub_->settled.wait_for(lock, std::chrono::seconds(1),
                               [&] { return hub_->answering == 0; });
      }
      MHD_stop_daemon(daemon_);  // closes the listening socket it was given
      daemon_ = nullptr;
      listen_fd_ = -1;
    }
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
    }
  }

  ShellConfig config_;
  std::string token_;
  std::string asset_key_;
  std::shared_ptr<const ipc::Handler> ipc_;
  std::shared_ptr<const AssetProvider> assets_;
  std::shared_ptr<Hub> hub_;
  int listen_fd_ = -1;
  std::atomic<bool> refusing_{false};
  std::uint16_t port_ = 0;
  unsigned connection_limit_ = 1024;
  MHD_Daemon* daemon_ = nullptr;

  std::mutex emit_mutex_;  // one emitter at a time; taken before hub_->mutex

  std::mutex loop_mutex_;
  std::condition_variable loop_cv_;
  std::deque<std::function<void()>> tasks_;
  bool exiting_ = false;
  bool restart_ = false;
  int status_ = 0;
};

}  // namespace

std::unique_ptr<Shell> make_headless_shell(ShellConfig config) {
  return std::make_unique<HeadlessShell>(std::move(config));
}

}  // namespace qm::shell
