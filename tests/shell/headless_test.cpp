// The headless bridge with a fake command handler and a fake asset table, over real HTTP on
// 127.0.0.1.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "tests/shell/headless_fixture.h"

using namespace qm;
using namespace qm::shell;
using qm::shell::testing::Running;

namespace {

TEST(Headless, UrlCarriesAFreshTokenOfThirtyTwoBytes) {
  // Both bridges live at the same time in one process, so a token or port shared between them
  // would show in the inequality checks below.
  Running a, b;
  // 32 bytes are 256 bits, and at 6 bits a character that takes 42.67, so 43 characters.
  EXPECT_EQ(a.token.size(), 43u);  // 32 bytes, base64url without padding
  // The set leaves out '=', '+' and '/', so padding or the ordinary base64 alphabet fails here
  // too.
  EXPECT_EQ(a.token.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(a.token, b.token);
  EXPECT_NE(a.port, b.port);
  EXPECT_EQ(a.shell->url(),
            "http://127.0.0.1:" + std::to_string(a.port) + "/?token=" + a.token);
}

TEST(Headless, TokenAndHostRules) {
  Running r;
  const std::string p = std::to_string(r.port);
  struct Case {
    std::string name, method, target, host, auth, cookie;
    int status;
  };
  const std::string bearer = "Bearer " + r.token;
  const std::string key = r.asset_cookie();
  // The cookie is a key of its own: any local web server the user visits receives it.
  ASSERT_EQ(key.size(), r.token.size());
  // An assertion that stops the test, because with equal values the table would demand both 200
  // and 401 for the same asset cookie.
  ASSERT_NE(key, r.token);
  // The 403 rows carry a valid token, so the Host header alone must cause the refusal. The
  // accepted asset row puts another cookie first, so the key has to be found inside a list.
  const Case cases[] = {
      {"ipc with token", "POST", "/ipc/echo", "127.0.0.1:" + p, bearer, "", 200},
      {"ipc via localhost", "POST", "/ipc/echo", "localhost:" + p, bearer, "", 200},
      {"ipc without token", "POST", "/ipc/echo", "127.0.0.1:" + p, "", "", 401},
      {"ipc wrong token", "POST", "/ipc/echo", "127.0.0.1:" + p, "Bearer x" + r.token, "", 401},
      {"ipc token prefix", "POST", "/ipc/echo", "127.0.0.1:" + p,
       "Bearer " + r.token.substr(0, 20), "", 401},
      {"ipc basic scheme", "POST", "/ipc/echo", "127.0.0.1:" + p, "Basic " + r.token, "", 401},
      {"foreign host", "POST", "/ipc/echo", "evil.example:" + p, bearer, "", 403},
      {"rebinding name", "POST", "/ipc/echo", "attacker.localhost:" + p, bearer, "", 403},
      {"other port", "POST", "/ipc/echo", "127.0.0.1:1", bearer, "", 403},
      {"host without port", "POST", "/ipc/echo", "127.0.0.1", bearer, "", 403},
      {"page with query token", "GET", "/?token=" + r.token, "127.0.0.1:" + p, "", "", 200},
      {"page without token", "GET", "/", "127.0.0.1:" + p, "", "", 401},
      {"page foreign host", "GET", "/?token=" + r.token, "evil.example", "", "", 403},
      {"asset via cookie", "GET", "/assets/app.js", "127.0.0.1:" + p, "",
       "a=b; quillmere_asset_key=" + key, 200},
      {"asset wrong cookie", "GET", "/assets/app.js", "127.0.0.1:" + p, "",
       "quillmere_asset_key=nope", 401},
      {"asset with the token as cookie", "GET", "/assets/app.js", "127.0.0.1:" + p, "",
       "quillmere_asset_key=" + r.token, 401},
      {"events without token", "GET", "/events", "127.0.0.1:" + p, "", "", 401},
      // Another local program's page shares the cookie (cookies ignore the port), so the
      // cookie alone must never run a command or open the event stream.
      {"ipc via cookie only", "POST", "/ipc/echo", "127.0.0.1:" + p, "",
       "quillmere_asset_key=" + key, 401},
      {"events via cookie only", "GET", "/events", "127.0.0.1:" + p, "",
       "quillmere_asset_key=" + key, 401},
      {"ipc with the key as bearer", "POST", "/ipc/echo", "127.0.0.1:" + p, "Bearer " + key, "",
       401},
      {"events with the key as token", "GET", "/events?token=" + key, "127.0.0.1:" + p, "", "",
       401},
  };
  for (const auto& c : cases) {
    auto cl = r.client();
    // An explicit Host replaces the one the client would derive from its connection. The request
    // still goes to this bridge, whatever name the row claims.
    httplib::Headers h{{"Host", c.host}};
    // An empty field means the header is left out, not sent with an empty value.
    if (!c.auth.empty()) h.emplace("Authorization", c.auth);
    if (!c.cookie.empty()) h.emplace("Cookie", c.cookie);
    auto res = c.method == "POST" ? cl.Post(c.target.c_str(), h, "{}", "application/json")
                                  : cl.Get(c.target.c_str(), h);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
  }
  // Refused requests never reach the command handler.
  std::lock_guard lock(r.mutex);
  // The two are the /ipc/echo rows that expect 200, by address and by localhost. A new row with an
  // accepted command must raise this number.
  EXPECT_EQ(r.seen.size(), 2u);
}

TEST(Headless, CommandsAnswerOnceWithTheirValue) {
  Running r;
  struct Case {
    std::string target, body;
    int status;
    std::string answer;
  };
  // Order matters: the checks after the loop read the first and last recorded requests as the
  // first and last rows. In the last row %25 decodes to '%', giving "ec%68o"; a second decoding
  // would give "echo" and answer 200.
  const Case cases[] = {
      {"/ipc/echo", R"({"a":1})", 200, R"({"a":1})"},
      {"/ipc/echo", "", 200, "{}"},  // no body is the empty argument object
      {"/ipc/fail", "{}", 400, "\"it failed: because\""},
      {"/ipc/later", "{}", 200, "\"late\""},
      {"/ipc/twice", "{}", 200, "1"},
      {"/ipc/forget", "{}", 400, "\"Command forget ended without an answer\""},
      {"/ipc/plugin:process%7Cexit", "{}", 400,
       "\"Command plugin:process|exit not found\""},
      // A name is decoded exactly once.
      {"/ipc/ec%68o", "[1]", 200, "[1]"},
      {"/ipc/ec%2568o", "{}", 400, "\"Command ec%68o not found\""},
  };
  for (const auto& c : cases) {
    auto cl = r.client();
    auto res = cl.Post(c.target.c_str(), r.auth(), c.body, "application/json");
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    EXPECT_EQ(res->body, c.answer) << c.target;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  }
  std::lock_guard lock(r.mutex);
  // An unknown name still reaches the handler, unlike a request refused for its token or host.
  EXPECT_EQ(r.seen.back().command, "ec%68o");
  // The request was sent with the bearer header. The next check finds content-type in lower case,
  // so this absence is not just a difference in spelling.
  EXPECT_EQ(r.seen.front().headers.count("authorization"), 0u);  // the token stays in the bridge
  EXPECT_EQ(r.seen.front().headers.at("content-type"), "application/json");
}

TEST(Headless, PageCarriesThePolicyAndSetsTheAssetCookie) {
  Running r;
  auto cl = r.client();
  auto res = cl.Get(("/?token=" + r.token).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<html>page</html>");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'self'");
  const std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_TRUE(cookie.starts_with("quillmere_asset_key=")) << cookie;
  EXPECT_TRUE(cookie.ends_with("; Path=/; HttpOnly; SameSite=Strict")) << cookie;
  EXPECT_EQ(cookie.find(r.token), std::string::npos) << cookie;
  // The asset callback sees the path as sent, still encoded, without the query.
  auto raw = cl.Get(("/raw%20path/?token=" + r.token).c_str());
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body, "raw");
  // The token is valid here, so the 404 speaks of the asset and not of access.
  auto missing = cl.Get(("/nothing?token=" + r.token).c_str());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(Headless, EventsArriveInEmissionOrder) {
  Running r;
  std::mutex m;
  std::condition_variable cv;
  std::string received;
  bool opened = false;
  // Atomic because the test thread sets it without taking the mutex that guards the received text
  // and the opened flag.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    httplib::Client cl("127.0.0.1", r.port);
    cl.set_read_timeout(20, 0);
    cl.Get(("/events?token=" + r.token).c_str(), [&](const char* data, size_t len) {
      std::lock_guard lock(m);
      received.append(data, len);
      // The first chunk of any kind proves that the stream is connected. The test emits nothing
      // before that, so no event can precede the reader.
      opened = true;
      cv.notify_all();
      return !stop.load();
    });
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return opened; }));
  }
  // Emitters on several threads, each in its own order; plus a multi-line payload and a
  // name the shell refuses.
  r.shell->emit("bad name!", "{}");
  r.shell->emit("multi", "{\n\"a\": 1\n}");
  std::vector<std::thread> emitters;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop changes it while the thread may still be
    // reading it.
    emitters.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        r.shell->emit("tick-" + std::to_string(t), "{\"i\":" + std::to_string(i) + "}");
      }
    });
  }
  for (auto& e : emitters) e.join();
  // Emitted after the joins, so it follows all 200 ticks, and its arrival means that the text is
  // ready to be checked.
  r.shell->emit("done", "null");
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return received.find("event: done\ndata: null\n\n") != std::string::npos;
    }));
  }
  stop = true;
  // The stop flag is read only when a chunk arrives, so setting it cannot wake a reader on a quiet
  // stream. Asking the shell to exit keeps the join from depending on another chunk.
  r.shell->request_exit(0);
  // After the join no other thread touches the received text, so the checks below read it without
  // the lock.
  reader.join();

  // The stream is nothing but well-formed blocks: comments, the position it starts from, and
  // events, each with an id of this run that counts up by one.
  EXPECT_EQ(received.find('\0'), std::string::npos);
  std::size_t pos = 0;
  std::string run;
  // Minus one means no id has been seen yet; the first number is accepted as it comes.
  long long previous = -1;
  while (pos < received.size()) {
    std::size_t end = received.find("\n\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string block = received.substr(pos, end - pos);
    pos = end + 2;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (block.rfind(": ", 0) == 0) continue;
    ASSERT_EQ(block.rfind("id: ", 0), 0u) << block;
    // A block with only an id line has no newline, and the minimum turns npos into the block's
    // length. For "id: ab-7\nevent: x" the newline is at 8, the id is "ab-7", the run "ab" and the
    // number 7.
    std::size_t nl = std::min(block.find('\n'), block.size());
    std::string id = block.substr(4, nl - 4);
    // The last dash separates the number, so the run part may itself contain dashes.
    std::size_t dash = id.rfind('-');
    ASSERT_NE(dash, std::string::npos) << id;
    if (run.empty()) run = id.substr(0, dash);
    EXPECT_EQ(id.substr(0, dash), run);
    const long long n = std::stoll(id.substr(dash + 1));
    if (previous >= 0) {
      // A lost event would leave a gap, and a repeated or reordered one would break the step of
      // one.
      EXPECT_EQ(n, previous + 1) << block;
    }
    previous = n;
    if (nl < block.size()) {
      EXPECT_EQ(block.rfind("event: ", nl + 1), nl + 1) << block;
    }
  }
  EXPECT_EQ(received.find("bad name!"), std::string::npos);
  // The payload's three lines each need their own data prefix, since a bare newline would end the
  // field early.
  EXPECT_NE(received.find("event: multi\ndata: {\ndata: \"a\": 1\ndata: }\n\n"), std::string::npos);
  for (int t = 0; t < 4; ++t) {
    // The search restarts for each emitter because the threads' events may interleave in any way;
    // only the order within one emitter is fixed.
    std::size_t pos = 0;
    for (int i = 0; i < 50; ++i) {
      std::string frame = "event: tick-" + std::to_string(t) + "\ndata: {\"i\":" +
                          std::to_string(i) + "}\n\n";
      std::size_t at = received.find(frame, pos);
      ASSERT_NE(at, std::string::npos) << frame;
      // Moving past the match forces the next frame to lie later: if 2 came before 1, the search
      // for 2 would fail.
      pos = at + frame.size();
    }
  }
}

// A saved reply's event is as long as the reply: one event above the backlog limit reaches a
// reader that keeps up whole, and the stream goes on after it.
TEST(Headless, OneEventLargerThanTheBacklogLimitReachesAReaderThatKeepsUp) {
  Running r;
  std::mutex m;
  std::condition_variable cv;
  std::size_t bytes = 0;
  std::string tail;
  bool opened = false;
  std::thread reader([&] {
    httplib::Client cl("127.0.0.1", r.port);
    cl.set_read_timeout(60, 0);
    cl.Get(("/events?token=" + r.token).c_str(), [&](const char* data, size_t len) {
      std::lock_guard lock(m);
      bytes += len;
      // Keeps the last 64 bytes, so the search stays cheap over a huge stream: 60 held plus 10 new
      // makes 70, and the first 6 are dropped. The awaited frame is 22 bytes long and is found
      // even when split between chunks.
      tail = (tail + std::string(data, len)).substr(tail.size() + len > 64 ? tail.size() + len - 64 : 0);
      opened = true;
      cv.notify_all();
      return tail.find("event: after\ndata: 1\n\n") == std::string::npos;
    });
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return opened; }));
  }
  // 20 MiB of filler and two quotes make a JSON string of 20,971,522 bytes.
  const std::string big = "\"" + std::string(20u * 1024 * 1024, 'x') + "\"";
  r.shell->emit("big", big);
  r.shell->emit("after", "1");
  {
    std::unique_lock lock(m);
    // A failure here does not leave the test, so the exit request and the join below still run.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60),
                            [&] { return tail.find("event: after\ndata: 1\n\n") != std::string::npos; }));
    // Strictly greater, because the event's framing is counted along with the payload.
    EXPECT_GT(bytes, big.size());
  }
  r.shell->request_exit(0);
  reader.join();
}

TEST(Headless, ExitRequestsAndSignalsRunTheExitCallbackOnce) {
  {
    Running r;
    r.shell->dispatch([&] { r.shell->request_exit(7); });
    // Waits for the run to end and yields the requested code.
    EXPECT_EQ(r.status.get(), 7);
    EXPECT_EQ(r.exits.load(), 1);
    // Reading the result left the future without a state, and a second read would be invalid. The
    // deferred one gives the fixture a usable status again without starting a thread.
    r.status = std::async(std::launch::deferred, [] { return 0; });
  }
  {
    Running r;
    // Wait until the bridge serves, so the signal handler is installed.
    auto cl = r.client();
    ASSERT_TRUE(cl.Post("/ipc/echo", r.auth(), "{}", "application/json"));
    // Without an installed handler the default action of SIGTERM would end the whole test process.
    std::raise(SIGTERM);
    ASSERT_EQ(r.status.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A signal ends the run with status 0, whereas a request carries its own code.
    EXPECT_EQ(r.status.get(), 0);
    EXPECT_EQ(r.exits.load(), 1);
    r.status = std::async(std::launch::deferred, [] { return 0; });
  }
}

TEST(Headless, APortInUseIsAnError) {
  Running r;
  ShellConfig c;
  c.headless = true;
  c.port = r.port;
  // The error must come from making the shell, before anything runs it; the first bridge still
  // holds the port.
  EXPECT_THROW(make_headless_shell(std::move(c)), ShellError);
}

}  // namespace
