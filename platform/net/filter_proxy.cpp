#include "platform/net/filter_proxy.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/runtime/task.h"
#include "platform/text/ascii.h"

namespace qm::net {
namespace {

constexpr std::size_t kProxyHeadLimit = 32768;


int proxy_wait_ms(rt::Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - rt::Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
}

struct SocketFd {
  int fd = -1;
  SocketFd() = default;
  explicit SocketFd(int f) : fd(f) {}
  SocketFd(SocketFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  SocketFd& operator=(SocketFd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~SocketFd() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::uint16_t> proxy_port(std::string_view s) {
  unsigned v = 0;
  if (s.empty() || s.size() > 5) return std::nullopt;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v == 0 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// "host:port", "[v6]:port" or "host" (then `fallback`).
bool split_proxy_authority(std::string_view a, std::optional<std::uint16_t> fallback, std::string* host, std::uint16_t* port) {
  if (auto at = a.rfind('@'); at != std::string_view::npos) a = a.substr(at + 1);
  std::string_view h, p;
  if (a.starts_with('[')) {
    auto close = a.find(']');
    if (close == std::string_view::npos) return false;
    h = a.substr(1, close - 1);
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      p = rest.substr(1);
    }
  } else {
    auto colon = a.rfind(':');
    h = a.substr(0, colon);
    if (colon != std::string_view::npos) p = a.substr(colon + 1);
  }
  if (h.empty()) return false;
  std::optional<std::uint16_t> n = p.empty() ? fallback : proxy_port(p);
  if (!n) return false;
  *host = std::string(h);
  *port = *n;
  return true;
}

}  // namespace

struct FilterProxy::Impl {
  ConnectJudge judge;
  ProxyLimits limits;
  rt::CancellationToken token;
  SocketFd listener;
  SocketFd wake;  // an eventfd, readable once the proxy is stopped
  std::optional<rt::CancellationToken::Registration> wake_on_cancel;
  std::uint16_t port = 0;
  rt::Task acceptor;

  mutable std::mutex mu;
  std::vector<std::string> refused;
  std::atomic<std::uint64_t> from_servers{0};
  std::atomic<bool> over_total{false};
  struct Running {
    rt::Task task;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Running> connections;

  bool stopped() const { return token.is_cancelled(); }

  // Waits until `fd` is ready for `events`; false on a stop, the deadline or an error.
  bool wait_for(int fd, short events, rt::Clock::time_point deadline) const {
    for (;;) {
      pollfd p[2] = {{fd, events, 0}, {wake.fd, POLLIN, 0}};
      int n = ::poll(p, 2, proxy_wait_ms(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || (p[1].revents & POLLIN)) return false;
      return (p[0].revents & (events | POLLHUP | POLLERR)) != 0;
    }
  }

  bool send_all(int fd, std::string_view data, rt::Clock::time_point deadline) const {
    while (!data.empty()) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void answer(int client, int status, std::string_view reason, std::string_view body, rt::Clock::time_point deadline) const {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    send_all(client, r, deadline);
  }

  // A connection to an address the judge allows, or the refusal (or nothing: no address).
  std::expected<SocketFd, std::optional<std::string>> connect_judged(const std::string& host, std::uint16_t port,
                                                               const std::string& target, rt::Clock::time_point deadline) const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // "localhost." and "127.0.0.1." are the names without the dot; the resolver may not
    // think so, and an unresolved name must not be what decides.
    std::string lookup = host;
    while (lookup.size() > 1 && lookup.back() == '.') lookup.pop_back();
    if (::getaddrinfo(lookup.c_str(), service.c_str(), &hints, &list) != 0 || !list)
      return std::unexpected(std::nullopt);
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(list, ::freeaddrinfo);
    std::optional<std::string> refusal;
    for (addrinfo* a = list; a; a = a->ai_next) {
      if (auto why = judge(ProxyConnection{host, port, target, a->ai_addr})) {
        if (!refusal) refusal = std::move(why);
        continue;
      }
      SocketFd s(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (s.fd < 0) continue;
      if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) continue;
      const auto until = std::min(deadline, rt::Clock::now() + limits.connect_time);
      if (!wait_for(s.fd, POLLOUT, until)) continue;
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) continue;
      return s;
    }
    return std::unexpected(std::move(refusal));
  }

  // Counts bytes a server sent; false once all servers together sent more than their limit,
  // which ends every connection (the first to pass it records the refusal).
  bool count_from_server(std::uint64_t n) {
    const std::uint64_t before = from_servers.fetch_add(n);
    if (before + n <= limits.bytes_from_servers && before + n >= before) return true;
    if (!over_total.exchange(true)) {
      {
        std::lock_guard lock(mu);
        refused.push_back(limits.over_total_refusal);
      }
      token.cancel();
      if (limits.on_over_total) limits.on_over_total();
    }
    return false;
  }

  // Copies both ways until both sides are done, the byte limit, the deadline or a stop.
  void relay(int client, int upstream, rt::Clock::time_point deadline) {
    bool from_client = true, from_upstream = true;
    std::uint64_t total = 0;
    char buf[16384];
    while (from_client || from_upstream) {
      pollfd p[3] = {{from_client ? client : -1, POLLIN, 0}, {from_upstream ? upstream : -1, POLLIN, 0},
                     {wake.fd, POLLIN, 0}};
      int n = ::poll(p, 3, proxy_wait_ms(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || (p[2].revents & POLLIN)) return;
      for (int side = 0; side < 2; ++side) {
        if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int from = side == 0 ? client : upstream, to = side == 0 ? upstream : client;
        ssize_t got = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) {
          (side == 0 ? from_client : from_upstream) = false;
          ::shutdown(to, SHUT_WR);
          continue;
        }
        total += static_cast<std::uint64_t>(got);
        if (total > limits.bytes_per_connection) return;
        if (side == 1 && !count_from_server(static_cast<std::uint64_t>(got))) return;
        if (!send_all(to, std::string_view(buf, static_cast<std::size_t>(got)), deadline)) return;
      }
    }
  }

  void serve(SocketFd client) {
    const auto deadline = rt::Clock::now() + limits.connection_time;
    std::string head;
    std::size_t end = std::string::npos;
    char buf[4096];
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      if (head.size() > kProxyHeadLimit) return answer(client.fd, 431, "Request Header Fields Too Large", "", deadline);
      if (!wait_for(client.fd, POLLIN, deadline)) return;
      ssize_t n = ::recv(client.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string rest = head.substr(end + 4);
    head.resize(end + 2);  // each line, the request line included, ends in "\r\n"

    const auto line_end = head.find("\r\n");
    std::string_view line(head.data(), line_end);
    const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return answer(client.fd, 400, "Bad Request", "", deadline);
    const std::string method(line.substr(0, sp1));
    const std::string_view uri = line.substr(sp1 + 1, sp2 - sp1 - 1), version = line.substr(sp2 + 1);

    std::string host, target, forward;
    std::uint16_t port = 0;
    const bool tunnel = method == "CONNECT";
    if (tunnel) {
      if (!split_proxy_authority(uri, std::nullopt, &host, &port)) return answer(client.fd, 400, "Bad Request", "", deadline);
      target = std::string(uri);
    } else {
      if (text::ascii_lower(uri.substr(0, 7)) != "http://") return answer(client.fd, 400, "Bad Request", "", deadline);
      std::string_view after = uri.substr(7);
      const auto path_at = after.find_first_of("/?#");
      std::string_view authority = after.substr(0, path_at);
      std::string path(path_at == std::string_view::npos ? "/" : after.substr(path_at));
      if (path.front() != '/') path.insert(0, "/");
      if (auto hash = path.find('#'); hash != std::string::npos) path.resize(hash);
      if (!split_proxy_authority(authority, 80, &host, &port)) return answer(client.fd, 400, "Bad Request", "", deadline);
      target = std::string(uri);
      // The origin form, without the hop-by-hop and proxy headers; one request per connection,
      // so every request is judged on its own.
      forward = method + " " + path + " " + std::string(version) + "\r\n";
      std::string_view headers(head.data() + line_end + 2, head.size() - line_end - 2);
      while (!headers.empty()) {
        auto eol = headers.find("\r\n");
        std::string_view h = headers.substr(0, eol);
        headers.remove_prefix(eol + 2);
        const std::string name = text::ascii_lower(h.substr(0, h.find(':')));
        if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection" || name == "keep-alive")
          continue;
        forward += std::string(h) + "\r\n";
      }
      forward += "Connection: close\r\n\r\n";
    }

    auto upstream = connect_judged(host, port, target, deadline);
    if (!upstream) {
      if (upstream.error()) {
        {
          std::lock_guard lock(mu);
          refused.push_back(*upstream.error());
        }
        return answer(client.fd, 403, "Forbidden", *upstream.error(), deadline);
      }
      // A tunnel is told; a request is closed unanswered, which a browser takes for the
      // failed load it is rather than for a page of ours.
      if (tunnel) answer(client.fd, 502, "Bad Gateway", "", deadline);
      return;
    }
    if (tunnel) {
      if (!send_all(client.fd, "HTTP/1.1 200 Connection established\r\n\r\n", deadline)) return;
    } else if (!send_all(upstream->fd, forward, deadline)) {
      return;
    }
    if (!rest.empty() && !send_all(upstream->fd, rest, deadline)) return;
    relay(client.fd, upstream->fd, deadline);
  }

  void accept_loop() {
    for (;;) {
      pollfd p[2] = {{listener.fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
      int n = ::poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (p[1].revents & POLLIN) || stopped()) {
        // Closed at once, so a program that tries again is refused rather than left waiting
        // in the queue of a port nobody accepts on any more.
        listener = SocketFd();
        return;
      }
      SocketFd client(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.fd < 0) continue;
      std::lock_guard lock(mu);
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done->load()) {
          it->task.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      if (connections.size() >= limits.max_connections) continue;  // closed unanswered
      auto done = std::make_shared<std::atomic<bool>>(false);
      auto fd = std::make_shared<SocketFd>(std::move(client));
      connections.push_back(Running{rt::spawn(
                                        [this, fd, done](const rt::CancellationToken&) {
                                          serve(std::move(*fd));
                                          done->store(true);
                                        },
                                        token, "qm-proxy-conn"),
                                    done});
    }
  }
};

FilterProxy::FilterProxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FilterProxy::~FilterProxy() {
  impl_->token.cancel();
  impl_->acceptor.join();
  std::list<Impl::Running> left;
  {
    std::lock_guard lock(impl_->mu);
    left.swap(impl_->connections);
  }
  for (auto& c : left) c.task.join();
}

std::expected<std::unique_ptr<FilterProxy>, std::string> FilterProxy::start(ConnectJudge judge,
                                                                            const rt::CancellationToken& cancel,
                                                                            ProxyLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->judge = std::move(judge);
  impl->limits = limits;
  impl->token = cancel.child();
  impl->listener = SocketFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  impl->wake = SocketFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (impl->listener.fd < 0 || impl->wake.fd < 0)
    return std::unexpected(std::string("the fetch proxy could not open a socket: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(impl->listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(impl->listener.fd, 64) != 0 ||
      ::getsockname(impl->listener.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return std::unexpected(std::string("the fetch proxy could not listen on 127.0.0.1: ") + std::strerror(errno));
  impl->port = ntohs(a.sin_port);
  const int wake = impl->wake.fd;
  impl->wake_on_cancel.emplace(impl->token.on_cancel([wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }));
  Impl* raw = impl.get();
  impl->acceptor = rt::spawn([raw](const rt::CancellationToken&) { raw->accept_loop(); }, impl->token, "qm-proxy");
  return std::unique_ptr<FilterProxy>(new FilterProxy(std::move(impl)));
}

std::string FilterProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> FilterProxy::refusals() const {
  std::lock_guard lock(impl_->mu);
  return impl_->refused;
}

}  // namespace qm::net
