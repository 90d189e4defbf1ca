// The headless bridge under many connections: whatever other local processes hold open (with
// or without the token), a call still answers; and what a client sends without the token costs
// the process no memory.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/shell/headless_fixture.h"
#include "tests/support/sanitizers.h"

using namespace qm;
using namespace qm::shell;
using namespace std::chrono_literals;
using qm::shell::testing::RawConn;
using qm::shell::testing::Running;

namespace {

std::string post(const Running& r, std::string_view command, std::string_view body,
                 bool keep_alive = true) {
  return "POST /ipc/" + std::string(command) + " HTTP/1.1\r\nHost: " + r.host() +
         "\r\nAuthorization: Bearer " + r.token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         (keep_alive ? "" : "\r\nConnection: close") + "\r\n\r\n" + std::string(body);
}

std::string get(const Running& r, std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + r.host() + "\r\n\r\n";
}

TEST(HeadlessLoad, ManyKeepAliveClientsAndEventStreamsAreServedAtOnce) {
  Running r;
  std::vector<RawConn> streams;
  for (int i = 0; i < 100; ++i) {
    streams.emplace_back(r.port);
    ASSERT_TRUE(streams.back().send(get(r, "/events?token=" + r.token)));
  }
  for (auto& s : streams) ASSERT_TRUE(s.read_until(": open\n\n")) << s.received();

  // 64 clients, each on one kept-alive connection, all open at the same time, two calls each.
  std::vector<RawConn> clients;
  for (int i = 0; i < 64; ++i) clients.emplace_back(r.port);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 64; ++i) {
      const std::string body = "{\"client\":" + std::to_string(i) + ",\"round\":" +
                               std::to_string(round) + "}";
      ASSERT_TRUE(clients[i].send(post(r, "echo", body)));
    }
    for (int i = 0; i < 64; ++i) {
      auto a = clients[i].read_answer();
      ASSERT_TRUE(a) << "client " << i << " round " << round;
      EXPECT_EQ(a->status, 200);
      EXPECT_EQ(a->body, "{\"client\":" + std::to_string(i) + ",\"round\":" +
                             std::to_string(round) + "}");
    }
  }

  // Every one of the 100 streams gets the events, in order.
  r.shell->emit("first", "1");
  r.shell->emit("second", "2");
  for (auto& s : streams) {
    ASSERT_TRUE(s.read_until("event: second\ndata: 2\n\n")) << s.received();
    EXPECT_LT(s.received().find("event: first\ndata: 1\n\n"),
              s.received().find("event: second\ndata: 2\n\n"));
  }
}

// Each kind of held connection is opened 32 times, and the kinds pile up: after each, a call
// on a fresh connection must still answer.
TEST(HeadlessLoad, ACallAnswersWhileOthersHoldConnections) {
  Running r;
  const std::string body_head = "POST /ipc/echo HTTP/1.1\r\nHost: " + r.host() +
                                "\r\nAuthorization: Bearer " + r.token +
                                "\r\nContent-Length: 1000\r\n\r\n{\"a\":";
  struct Kind {
    std::string name;
    std::vector<std::string> sends;  // sent in turn, each answer read before the next
    std::string last;                // sent last, and never finished or never read
  };
  const Kind kinds[] = {
      {"half request line", {}, "POST /ipc/ec"},
      {"half headers without token", {}, "POST /ipc/echo HTTP/1.1\r\nHost: " + r.host() +
                                             "\r\nAuthoriz"},
      {"half body with token", {}, body_head},
      {"idle kept-alive", {post(r, "echo", "{}")}, ""},
      {"event streams not read", {}, get(r, "/events?token=" + r.token)},
      {"page reloads with their stream", {get(r, "/?token=" + r.token)},
       get(r, "/events?token=" + r.token)},
      {"commands not yet answered", {}, post(r, "hold", "{}")},
  };
  std::vector<RawConn> held;
  for (const auto& kind : kinds) {
    for (int i = 0; i < 32; ++i) {
      RawConn c(r.port);
      ASSERT_TRUE(c.connected());
      for (const auto& s : kind.sends) {
        ASSERT_TRUE(c.send(s)) << kind.name;
        auto a = c.read_answer();
        ASSERT_TRUE(a) << kind.name;
        ASSERT_EQ(a->status, 200) << kind.name;
      }
      if (!kind.last.empty()) {
        ASSERT_TRUE(c.send(kind.last)) << kind.name;
      }
      held.push_back(std::move(c));
    }
    RawConn probe(r.port);
    ASSERT_TRUE(probe.send(post(r, "echo", "{\"probe\":true}")));
    auto a = probe.read_answer(30s);
    ASSERT_TRUE(a) << "no answer with 32 \"" << kind.name << "\" held";
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "{\"probe\":true}");
  }
  // The held commands are still waiting on their own connections, not answered as failures.
  EXPECT_TRUE(r.wait_held(32));
}

// Commands run on the command executor, not on the threads that serve the sockets: while commands
// hold the threads they run on (more of them than the bridge has I/O threads), pages, events
// and other calls are still served.
TEST(HeadlessLoad, CommandsThatHoldTheirThreadHoldNoSocketsOfOthers) {
  Running r;
  RawConn events(r.port);
  ASSERT_TRUE(events.send(get(r, "/events?token=" + r.token)));
  ASSERT_TRUE(events.read_until(": open\n\n"));
  std::vector<RawConn> blockers;
  for (int i = 0; i < 3; ++i) {
    blockers.emplace_back(r.port);
    ASSERT_TRUE(blockers.back().send(post(r, "block", "{}")));
  }
  ASSERT_TRUE(r.wait_blocked(3));
  RawConn page(r.port);
  ASSERT_TRUE(page.send(get(r, "/?token=" + r.token)));
  auto p = page.read_answer();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->body, "<html>page</html>");
  RawConn call(r.port);
  ASSERT_TRUE(call.send(post(r, "echo", "[3]")));
  auto c = call.read_answer();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->body, "[3]");
  r.shell->emit("still", "true");
  EXPECT_TRUE(events.read_until("event: still\ndata: true\n\n"));
}

// Past the request-line and header limits, or refused by the Host or token check, a request
// is answered at once, before its body, and its connection closed.
TEST(HeadlessLoad, OverlongAndRefusedRequestsAreAnsweredAndClosed) {
  Running r;
  const std::string host = "Host: " + r.host() + "\r\n";
  std::string many_headers;
  while (many_headers.size() < (256u << 10)) many_headers += "X-A: b\r\n";
  struct Case {
    std::string name, sent;
    int status;
  };
  const Case cases[] = {
      {"request line", "GET /" + std::string(256 << 10, 'a'), 414},
      {"one header", "GET / HTTP/1.1\r\n" + host + "X-A: " + std::string(256 << 10, 'a'), 431},
      {"many headers", "GET / HTTP/1.1\r\n" + host + many_headers, 431},
      {"body without token", "POST /ipc/echo HTTP/1.1\r\n" + host +
                                 "Content-Length: 1073741824\r\n\r\n{", 401},
      {"body with a foreign host", "POST /ipc/echo HTTP/1.1\r\nHost: evil.example\r\n"
                                   "Authorization: Bearer " + r.token +
                                   "\r\nContent-Length: 1073741824\r\n\r\n{", 403},
  };
  for (const auto& c : cases) {
    RawConn conn(r.port);
    timeval tv{5, 0};
    ::setsockopt(conn.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    conn.send(c.sent);  // may fail part way: the bridge stops reading past the limit
    auto a = conn.read_answer();
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->status, c.status) << c.name;
    EXPECT_TRUE(conn.closed_by_peer()) << c.name << ": the connection stayed open";
  }
  std::lock_guard lock(r.mutex);
  EXPECT_TRUE(r.seen.empty());
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Sends `head` then `filler` over and over on fresh connections until `budget` bytes went out;
// a connection is done when the bridge closes it (or stops reading for a while).
std::size_t flood(const Running& r, const std::string& head, const std::string& filler,
                  std::size_t budget) {
  std::size_t sent = 0;
  while (sent < budget) {
    RawConn c(r.port);
    if (!c.connected()) break;
    timeval tv{2, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!c.send(head)) continue;
    sent += head.size();
    while (sent < budget) {
      ssize_t n = ::send(c.fd(), filler.data(), filler.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  return sent;
}

TEST(HeadlessLoad, InputWithoutTheTokenCostsNoMemory) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow memory grows with every access; resident size says nothing here";
#endif
  Running r;
  const std::string filler(1 << 20, 'a');
  const std::string host = "Host: " + r.host() + "\r\n";
  struct Case {
    std::string name, head;
  };
  const Case cases[] = {
      {"request line without end", "GET /"},
      {"header without end", "GET / HTTP/1.1\r\n" + host + "X-Long: "},
      {"endless headers", "GET / HTTP/1.1\r\n" + host},
      {"refused body", "POST /ipc/echo HTTP/1.1\r\n" + host +
                           "Content-Length: 1099511627776\r\n\r\n"},
      {"refused chunked body", "POST /ipc/echo HTTP/1.1\r\n" + host +
                                   "Transfer-Encoding: chunked\r\n\r\n100000\r\n"},
  };
  // The header flood sends many short complete lines rather than one long one.
  std::string header_lines;
  while (header_lines.size() < filler.size()) header_lines += "X-A: b\r\n";

  // A first round brings every thread and buffer the bridge uses into being.
  for (const auto& c : cases) {
    flood(r, c.head, c.name == "endless headers" ? header_lines : filler, 16 << 20);
  }
  const long before = resident_kib();
  std::size_t total = 0;
  for (const auto& c : cases) {
    total += flood(r, c.head, c.name == "endless headers" ? header_lines : filler,
                   (std::size_t{1} << 30) / std::size(cases));
  }
  const long after = resident_kib();
  EXPECT_GE(total, (std::size_t{1} << 30) - std::size(cases));
  // AddressSanitizer holds freed blocks in quarantine and grows its heap in large steps, so
  // there resident size moves by a step or two with no memory kept; a bridge that kept even a
  // small share of the 1 GiB sent would still show far above this.
  const long kAllowedKib = qm::test::under_address_sanitizer() ? 8 * 1024 : 1024;
  EXPECT_LT(after - before, kAllowedKib) << "grew from " << before << " KiB to " << after << " KiB";

  // And the bridge still serves.
  auto cl = r.client();
  auto res = cl.Post("/ipc/echo", r.auth(), "[2]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "[2]");
  std::lock_guard lock(r.mutex);
  EXPECT_EQ(r.seen.size(), 1u);
}

}  // namespace
