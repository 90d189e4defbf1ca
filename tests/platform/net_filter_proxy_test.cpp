// The filtering proxy on its own, spoken to over a plain socket as a browser would: a tunnel
// and an absolute-URI request reach an allowed server, a refused one gets a 403 with the
// judge's words and never reaches the server, a tunnel is cut at its byte limit, and a stop
// ends an open tunnel at once.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/net/filter_proxy.h"
#include "tests/support/http_server.h"

namespace qm::net {
namespace {

using namespace std::chrono_literals;

// One client connection to the proxy.
struct ProxyClient {
  int fd = -1;
  explicit ProxyClient(const std::string& proxy_url) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(proxy_url.substr(proxy_url.rfind(':') + 1))));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~ProxyClient() { ::close(fd); }
  void send(const std::string& s) const { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads until the peer closes (or 20 s pass; then `closed` is false).
  std::string read_all(bool* closed = nullptr) const {
    std::string out;
    char buf[65536];
    if (closed) *closed = false;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return out;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads until `marker` arrived.
  std::string read_until(const std::string& marker) const {
    std::string out;
    char buf[4096];
    while (out.find(marker) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

struct Proxy : ::testing::Test {
  std::atomic<int> hits{0};
  test::HttpServer server{[this](httplib::Server& s) {
    s.Get("/", [this](const httplib::Request&, httplib::Response& r) {
      ++hits;
      r.set_content("served words", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& r) { r.set_content(std::string(1 << 20, 'b'), "text/plain"); });
  }};
  std::string authority() const { return "127.0.0.1:" + std::to_string(server.port()); }
  // Allows the test server's port only.
  ConnectJudge judge() const {
    const int port = server.port();
    return [port](const ProxyConnection& c) -> std::optional<std::string> {
      if (c.port == port) return std::nullopt;
      return "refused " + c.target;
    };
  }
};

TEST_F(Proxy, TunnelsAndRequestsReachAnAllowedServer) {
  auto proxy = FilterProxy::start(judge(), {});
  ASSERT_TRUE(proxy) << proxy.error();
  {
    ProxyClient c((*proxy)->url());
    c.send("CONNECT " + authority() + " HTTP/1.1\r\nHost: " + authority() + "\r\n\r\n");
    EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 200 Connection established\r\n\r\n");
    c.send("GET / HTTP/1.1\r\nHost: " + authority() + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(c.read_all().find("served words"), std::string::npos);
  }
  {
    ProxyClient c((*proxy)->url());
    // Keep-alive asked for; the proxy makes it one request per connection.
    c.send("GET http://" + authority() + "/ HTTP/1.1\r\nHost: " + authority() +
           "\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n\r\n");
    const std::string answer = c.read_all();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find("served words"), std::string::npos);
  }
  EXPECT_EQ(hits.load(), 2);
  EXPECT_TRUE((*proxy)->refusals().empty());
}

TEST_F(Proxy, ARefusedConnectionIsNeverMade) {
  auto proxy = FilterProxy::start(judge(), {});
  ASSERT_TRUE(proxy) << proxy.error();
  const int other = test::unused_port();
  const std::string target = "127.0.0.1:" + std::to_string(other);
  {
    ProxyClient c((*proxy)->url());
    c.send("CONNECT " + target + " HTTP/1.1\r\n\r\n");
    const std::string answer = c.read_all();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nrefused " + target)) << answer;
  }
  {
    ProxyClient c((*proxy)->url());
    c.send("GET http://" + target + "/x HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    EXPECT_TRUE(c.read_all().ends_with("refused http://" + target + "/x"));
  }
  EXPECT_EQ((*proxy)->refusals(), (std::vector<std::string>{"refused " + target, "refused http://" + target + "/x"}));
}

TEST_F(Proxy, ATunnelIsCutAtItsByteLimitAndEndedByAStop) {
  ProxyLimits limits;
  limits.bytes_per_connection = 64 * 1024;
  rt::CancellationToken stop;
  auto proxy = FilterProxy::start(judge(), stop, limits);
  ASSERT_TRUE(proxy) << proxy.error();
  {
    ProxyClient c((*proxy)->url());
    c.send("CONNECT " + authority() + " HTTP/1.1\r\n\r\n");
    c.read_until("\r\n\r\n");
    c.send("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string got = c.read_all();
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), 1u << 20) << "the whole megabyte came through a 64 KiB tunnel";
  }
  ProxyClient idle((*proxy)->url());
  idle.send("CONNECT " + authority() + " HTTP/1.1\r\n\r\n");
  idle.read_until("\r\n\r\n");
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.cancel();
  });
  // An open tunnel with nothing to say: only the stop can close it.
  bool closed = false;
  idle.read_all(&closed);
  stopper.join();
  EXPECT_TRUE(closed) << "the stop left the tunnel open";
}

// The limit on what the servers send holds for all connections together: each one alone is
// under it, the second passes it and is cut, the refusal is kept, the hook runs once, and the
// proxy takes no further connection.
TEST_F(Proxy, WhatServersSendIsLimitedOverAllConnections) {
  ProxyLimits limits;
  limits.bytes_from_servers = (1 << 20) + (1 << 19);
  limits.over_total_refusal = "too much";
  std::atomic<int> hooked{0};
  limits.on_over_total = [&] { ++hooked; };
  auto proxy = FilterProxy::start(judge(), {}, limits);
  ASSERT_TRUE(proxy) << proxy.error();
  auto fetch_big = [&] {
    ProxyClient c((*proxy)->url());
    c.send("GET http://" + authority() + "/big HTTP/1.1\r\nHost: " + authority() + "\r\n\r\n");
    return c.read_all();
  };
  EXPECT_NE(fetch_big().find(std::string(1 << 20, 'b')), std::string::npos) << "the first megabyte is under the limit";
  EXPECT_TRUE((*proxy)->refusals().empty());
  const std::string second = fetch_big();
  EXPECT_EQ(second.find(std::string(1 << 20, 'b')), std::string::npos) << "the second megabyte passes the limit";
  EXPECT_EQ((*proxy)->refusals(), std::vector<std::string>{"too much"});
  EXPECT_EQ(hooked.load(), 1);
  // Refused, or closed unanswered if it came before the port closed.
  const std::string url = (*proxy)->url();
  int late = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
  if (::connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string get = "GET http://" + authority() + "/ HTTP/1.1\r\n\r\n";
    ::send(late, get.data(), get.size(), MSG_NOSIGNAL);
    char buf[16];
    pollfd p{late, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 20000), 1);
    EXPECT_LE(::recv(late, buf, sizeof buf, 0), 0) << "a connection after the limit gets no answer";
  }
  ::close(late);
  EXPECT_EQ(hits.load(), 0) << "and reaches no server";
}

}  // namespace
}  // namespace qm::net
