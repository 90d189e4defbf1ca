#pragma once
// A headless bridge in this process with a fake command handler and a fake asset table, and a
// raw socket client for what an HTTP library will not send (half requests, endless lines).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/shell.h"

namespace qm::shell::testing {

struct Running {
  std::unique_ptr<Shell> shell;
  std::future<int> status;
  std::uint16_t port = 0;
  std::string token;
  std::atomic<int> exits{0};
  std::mutex mutex;
  std::vector<ipc::Request> seen;
  std::vector<ipc::Reply> held;  // "hold": answered only when the bridge is gone
  std::condition_variable held_cv;
  // "block": holds the thread it runs on until the fixture ends.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> blocked{0};

  Running() {
    ShellConfig c;
    c.headless = true;
    c.ipc = [this](ipc::Request r, ipc::Reply reply) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(r);
      }
      if (r.command == "echo") {
        reply({true, r.body});
      } else if (r.command == "fail") {
        reply({false, "\"it failed: because\""});
      } else if (r.command == "later") {
        std::thread([reply] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          reply({true, "\"late\""});
        }).detach();
      } else if (r.command == "hold") {
        std::lock_guard lock(mutex);
        held.push_back(std::move(reply));
        held_cv.notify_all();
      } else if (r.command == "block") {
        auto until = released;
        blocked++;
        held_cv.notify_all();
        until.wait();
        reply({true, "\"released\""});
      } else if (r.command == "forget") {
        // drops the reply without answering
      } else if (r.command == "twice") {
        reply({true, "1"});
        reply({true, "2"});
      } else {
        reply({false, "\"Command " + r.command + " not found\""});
      }
    };
    c.assets = [](std::string_view path) {
      AssetResponse a;
      if (path == "/" || path == "/index.html") {
        a.mime_type = "text/html";
        a.body = "<html>page</html>";
        a.headers.push_back({"Content-Security-Policy", "default-src 'self'"});
      } else if (path == "/assets/app.js") {
        a.mime_type = "text/javascript";
        a.body = "console.log(1)";
      } else if (path == "/raw%20path/") {
        a.mime_type = "text/plain";
        a.body = "raw";
      } else {
        a.status = 404;
      }
      return a;
    };
    c.on_exit = [this] { exits++; };
    shell = make_headless_shell(std::move(c));
    std::string url = shell->url();
    auto colon = url.find(':', 7);
    port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
    token = url.substr(url.find("token=") + 6);
    status = std::async(std::launch::async, [this] { return shell->run(); });
  }
  ~Running() {
    release.set_value();
    shell->request_exit(0);
    status.wait();
    std::lock_guard lock(mutex);
    for (auto& r : held) r({false, "\"gone\""});
  }
  httplib::Client client() const {
    httplib::Client cl("127.0.0.1", port);
    cl.set_read_timeout(10, 0);
    return cl;
  }
  httplib::Headers auth(std::string host = "") const {
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    if (!host.empty()) h.emplace("Host", host);
    return h;
  }
  // True once `n` "hold" commands are waiting (bounded wait).
  bool wait_held(std::size_t n) {
    std::unique_lock lock(mutex);
    return held_cv.wait_for(lock, std::chrono::seconds(20), [&] { return held.size() >= n; });
  }
  bool wait_blocked(int n) {
    std::unique_lock lock(mutex);
    return held_cv.wait_for(lock, std::chrono::seconds(20), [&] { return blocked.load() >= n; });
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // The value of the cookie the page's own load sets ("" when none).
  std::string asset_cookie() const {
    auto cl = client();
    auto res = cl.Get(("/?token=" + token).c_str());
    if (!res) return "";
    std::string c = res->get_header_value("Set-Cookie");
    auto eq = c.find('='), semi = c.find(';');
    return eq == std::string::npos ? "" : c.substr(eq + 1, semi - eq - 1);
  }
};

// One TCP connection to 127.0.0.1 driven by hand. Every wait is bounded.
class RawConn {
 public:
  explicit RawConn(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(RawConn&& o) noexcept : fd_(o.fd_), ok_(o.ok_), in_(std::move(o.in_)) { o.fd_ = -1; }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool connected() const { return ok_; }
  int fd() const { return fd_; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `marker` has arrived (true) or the peer closes or `limit` passes (false).
  bool read_until(std::string_view marker, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (in_.find(marker) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }

  // One whole HTTP/1.1 answer with a Content-Length: its status and body.
  struct Answer {
    int status = 0;
    std::string body;
  };
  std::optional<Answer> read_answer(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
      if (!read_some(deadline)) return std::nullopt;
    }
    std::string head = in_.substr(0, end);
    Answer a;
    if (head.size() < 12) return std::nullopt;
    a.status = std::stoi(head.substr(9, 3));
    std::size_t length = 0;
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(c));
    if (auto at = lower.find("content-length:"); at != std::string::npos)
      length = std::stoul(lower.substr(at + 15));
    while (in_.size() < end + 4 + length) {
      if (!read_some(deadline)) return std::nullopt;
    }
    a.body = in_.substr(end + 4, length);
    in_.erase(0, end + 4 + length);
    return a;
  }

  // True when the peer closes (or resets) the connection within `limit`; data that arrives
  // first is kept.
  bool closed_by_peer(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[16384];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

  const std::string& received() const { return in_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool ok_ = false;
  std::string in_;
};

}  // namespace qm::shell::testing
