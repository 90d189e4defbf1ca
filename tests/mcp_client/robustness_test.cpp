// Hostile or broken servers: malformed messages are skipped, answers are matched by id with
// text and number never confused, and input beyond the limit ends the connection with an
// error instead of growing without end. Progress reaches the caller while it waits.

#include <thread>

#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

Json raw(std::string text) { return Json{{"raw", std::move(text)}}; }

TEST(McpRobustness, MalformedMessagesAreLoggedAndSkipped) {
  const Json right = {{"tools", {{{"name", "right"}}}}};
  const std::vector<Json> junk = {
      raw("not json at all"),
      raw("[1, 2"),
      raw("42"),
      raw(R"({"id": 5, "result": {}})"),                      // no "jsonrpc"
      raw(R"({"jsonrpc": "2.0", "method": 7})"),              // method is no text
      raw(R"({"jsonrpc": "2.0", "id": {"x": 1}, "method": "ping"})"),  // id of no valid kind
      raw(R"({"jsonrpc": "2.0", "nothing": true})"),
      // The text form of the request's number id answers nothing.
      Json{{"message", {{"jsonrpc", "2.0"}, {"id", "$id_text"}, {"result", {{"tools", {{{"name", "wrong"}}}}}}}}},
  };
  FakeMcp fake(Json{{"methods", {{"tools/list", {{{"result", right}, {"before", junk}}}}}}});
  auto client = fake.connect_stdio(mcp::new_connection_builder("s", nullptr));
  ASSERT_TRUE(client);
  LogCapture logs;
  auto tools = mcp::list_server_tools(*client, "s", {});
  ASSERT_TRUE(tools) << tools.error().full();
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_EQ((*tools)[0].name, "right");
  std::size_t warnings = 0;
  for (auto& l : logs.take())
    if (l.level == log::Level::Warn && l.message.find("MCP server 's'") == 0) ++warnings;
  EXPECT_EQ(warnings, junk.size());
  EXPECT_FALSE(client->is_closed());
}

TEST(McpRobustness, InputBeyondTheLimitEndsTheConnection) {
  struct Case {
    const char* name;
    Json answer;
  };
  const std::string big(100 * 1024, 'd');
  const std::vector<Case> cases = {
      {"one oversized message", {{"result", {{"tools", {{{"name", "t"}, {"description", big}}}}}}}},
      {"an endless line", {{"never", true}, {"before", {{{"endless", true}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMcp fake(Json{{"methods", {{"tools/list", {c.answer}}, {"qm/whoami", Json::array()}}}});
    mcp::McpLimits limits;
    limits.max_message_bytes = 64 * 1024;
    auto client = fake.connect_stdio(mcp::with_limits(mcp::new_connection_builder("s", nullptr), limits));
    ASSERT_TRUE(client);
    const int pid = (*client->request("qm/whoami", Json::object(), {}, {}))["pid"].get<int>();
    auto tools = mcp::list_server_tools(*client, "s", {});
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error().kind, mcp::McpError::Kind::Closed);
    EXPECT_TRUE(client->is_closed());
    ASSERT_TRUE(client->close_reason());
    EXPECT_NE(client->close_reason()->full().find("exceeded 65536 bytes"), std::string::npos)
        << client->close_reason()->full();
    // The server was ended with its connection.
    EXPECT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0; }, 5s));
  }
}

TEST(McpRobustness, ProgressOfARequestReachesItsCallerInOrder) {
  auto progress = [](int n) {
    return Json{{"message",
                 {{"jsonrpc", "2.0"},
                  {"method", "notifications/progress"},
                  {"params", {{"progressToken", "$id"}, {"progress", n}, {"total", 3}}}}}};
  };
  // A notice for a token nobody asked for is dropped.
  Json stray = {{"message",
                 {{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progressToken", "other"}, {"progress", 9}}}}}};
  FakeMcp fake(Json{{"methods", {{"long/run", {{{"result", {{"done", true}}}, {"before", {progress(1), stray, progress(2), progress(3)}}}}}}}});
  auto client = fake.connect_stdio(mcp::new_connection_builder("s", nullptr));
  ASSERT_TRUE(client);
  std::vector<int> seen;
  mcp::RequestOptions o;
  o.on_progress = [&](const Json& p) { seen.push_back(p["progress"].get<int>()); };
  auto r = client->request("long/run", Json::object(), o, {});
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ((*r)["done"], true);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  auto sent = fake.received("long/run");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"]["_meta"]["progressToken"], sent[0]["id"]);
}

// A sender that stops while the server is not reading leaves its message part-way in the
// pipe. The next message must still reach the server as a line of its own: glued to the cut
// one, both would be one malformed line and the next request would never be answered. The
// stop is the sender's token running out, or the request's own time limit.
TEST(McpRobustness, AMessageCutShortByItsSendersStopLeavesTheNextOneWhole) {
  struct Case {
    const char* name;
    bool limit_on_token;  // else the request's timeout
  };
  for (const Case& c : {Case{"token deadline", true}, Case{"request timeout", false}}) {
    SCOPED_TRACE(c.name);
    FakeMcp fake(Json{{"methods",
                       {{"slow", {{{"result", Json::object()}, {"before", {{{"delay_ms", 1500}}}}}}},
                        {"tools/call", {{{"result", {{"content", Json::array()}}}}}}}}});
    auto client = fake.connect_stdio(mcp::new_connection_builder("s", nullptr));
    ASSERT_TRUE(client);
    // The server reads no input while it holds back its answer to "slow".
    std::thread slow([&] { (void)client->request("slow", Json::object(), {}, {}); });
    ASSERT_TRUE(fake.wait_for("slow"));
    // Far more than the pipe holds: the write stalls part-way and its sender stops.
    const Json big = {{"name", "big"}, {"arguments", {{"text", std::string(1 << 20, 'x')}}}};
    mcp::RequestOptions limited;
    rt::CancellationToken token;
    if (c.limit_on_token) token = rt::CancellationToken().child(rt::deadline_in(300ms));
    else limited.timeout = 300ms;
    auto cut = client->request("tools/call", big, limited, token);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, mcp::McpError::Kind::Cancelled) << cut.error().full();
    mcp::RequestOptions options;
    options.timeout = 10s;
    auto next = client->request("tools/call", Json{{"name", "next"}}, options, {});
    slow.join();
    ASSERT_TRUE(next) << next.error().full();
    // The server ran the call that came whole, not the one its sender gave up on.
    auto calls = fake.received("tools/call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["params"]["name"], "next");
    EXPECT_FALSE(client->is_closed());
  }
}

// A request that runs out of time says what the server did instead of answering: it sent
// something that is no message, answered another id, or sent nothing at all.
TEST(McpRobustness, AHandshakeThatRunsOutOfTimeSaysWhatTheServerSent) {
  struct Case {
    const char* name;
    Json initialize;
    std::string cause;
  };
  // The handshake's answer never comes; before that the server sends `step`, if any.
  auto instead = [](std::optional<Json> step) {
    Json r = {{"never", true}};
    if (step) r["before"] = Json::array({*step});
    return r;
  };
  auto message = [](Json m) { return Json{{"message", std::move(m)}}; };
  const std::vector<Case> cases = {
      {"invalid UTF-8", instead(Json{{"raw_hex", "7b226a736f6e727063223a22ff22fe7d"}}),
       "the server sent a message that is not valid UTF-8"},
      {"not JSON", instead(raw("hello")), "the server sent a message that is not JSON"},
      {"another id", instead(message({{"jsonrpc", "2.0"}, {"id", 999}, {"result", Json::object()}})),
       "the server answered request 999, which nothing was waiting for"},
      {"a text id", instead(message({{"jsonrpc", "2.0"}, {"id", "x"}, {"result", 1}})),
       "the server answered an id this client never sent (\"x\")"},
      {"silent", instead(std::nullopt), "the server sent nothing in that time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMcp fake(Json{{"initialize", c.initialize}});
    mcp::McpLimits limits;
    limits.handshake_timeout = 300ms;
    auto client = fake.connect_stdio(mcp::with_limits(mcp::new_connection_builder("s", nullptr), limits));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, mcp::McpError::Kind::Timeout);
    EXPECT_EQ(client.error().full(),
              "Failed to establish MCP connection via STDIO: request timeout after 300ms: " + c.cause);
  }
}

}  // namespace
}  // namespace qm::test
