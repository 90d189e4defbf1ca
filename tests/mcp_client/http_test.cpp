// The streamable-HTTP transport against the fake on 127.0.0.1: custom headers and the session
// id on every request, both answer forms, the optional server stream, DELETE on close, and the
// limits on waits and on input.

#include <httplib.h>

#include <atomic>
#include <set>
#include <thread>

#include "agent-core/mcp/call.h"
#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// Keeps whole entries, with headers and port, where received(method) would return only the bodies.
// GET and DELETE requests are seen here too.
std::vector<Json> http_entries(const FakeMcp& fake) {
  std::vector<Json> out;
  for (auto& m : fake.received())
    if (m.contains("http")) out.push_back(m);
  return out;
}

// HTTP header names ignore case, so both names are lowered before comparing. nullopt means the
// header was not sent, which the tests tell apart from an empty value.
std::optional<std::string> header(const Json& entry, const std::string& name) {
  for (auto& [k, v] : entry["headers"].items()) {
    std::string a = k, b = name;
    std::transform(a.begin(), a.end(), a.begin(), ::tolower);
    std::transform(b.begin(), b.end(), b.begin(), ::tolower);
    if (a == b) return v.get<std::string>();
  }
  return std::nullopt;
}

TEST(McpHttp, CustomHeadersAndSessionGoOnEveryRequestAndCloseEndsTheSession) {
  for (bool json_answers : {false, true}) {
    SCOPED_TRACE(json_answers ? "JSON bodies" : "event streams");
    // The first page holds t0 and t1 and carries the cursor "n"; the second holds t2 and no
    // cursor, which ends the listing. That makes the 3 tools expected below and two tools/list
    // requests in the record.
    FakeMcp fake(Json{{"http_json", json_answers},
                      {"get_stream", true},
                      {"methods", {{"tools/list", {tools_page(0, 2, "n"), tools_page(2, 1, std::nullopt)}}}}});
    mcp::HttpEndpoint ep;
    ep.url = fake.start_http();
    // A space in a header name and a line break in a value are not allowed in HTTP. Those two are
    // expected to be left out while the connection and the other headers go ahead.
    ep.headers = {{"X-Team", "blue"}, {"Bad Name", "x"}, {"X-Broken", "a\nb"}, {"X-Token", "t0k"}};
    auto client = mcp::connect_http(mcp::new_connection_builder("h", nullptr), ep, false, {});
    ASSERT_TRUE(client) << client.error().full();
    auto tools = mcp::list_server_tools(*client, "h", {});
    ASSERT_TRUE(tools) << tools.error().full();
    EXPECT_EQ(tools->size(), 3u);
    // The GET stream is opened beside the other requests, so its entry may come late. Closing
    // before it arrives could leave the record without a GET to check.
    ASSERT_TRUE(wait_until([&] {
      for (auto& e : http_entries(fake))
        if (e["http"] == "GET") return true;
      return false;
    }));
    client->close();
    ASSERT_TRUE(wait_until([&] {
      for (auto& e : http_entries(fake))
        if (e["http"] == "DELETE") return true;
      return false;
    }));
    auto entries = http_entries(fake);
    // initialize, initialized, two pages, GET, DELETE.
    ASSERT_GE(entries.size(), 6u);
    for (const auto& e : entries) {
      SCOPED_TRACE(e.dump().substr(0, 160));
      EXPECT_EQ(header(e, "X-Team"), "blue");
      EXPECT_EQ(header(e, "X-Token"), "t0k");
      EXPECT_FALSE(header(e, "Bad Name"));
      EXPECT_FALSE(header(e, "X-Broken"));
      // GET and DELETE entries may have no body, so its presence is tested first; they then count
      // as later requests and must carry the session id.
      const bool is_initialize = e.contains("body") && e["body"].value("method", "") == "initialize";
      // The session id comes from the server's answer to initialize, so that one request cannot
      // carry it yet. The same goes for the agreed protocol version below.
      EXPECT_EQ(header(e, "Mcp-Session-Id"), is_initialize ? std::nullopt : std::optional<std::string>("fake-session-1"));
      if (!is_initialize) {
        EXPECT_EQ(header(e, "MCP-Protocol-Version"), "2025-11-25");
      }
    }
  }
}

TEST(McpHttp, CallsSideBySideKeepTheirConnectionsForTheNextRound) {
  // Each answer waits a little, so that the calls of a round are in flight together and need
  // connections of their own; a second round should find them all still open.
  constexpr int kInFlight = 6;
  Json slow = {{"before", Json::array({{{"message", {{"jsonrpc", "2.0"}, {"method", "notifications/message"},
                                                     {"params", {{"level", "info"}, {"data", "working"}}}}},
                                        {"delay_ms", 300}}})},
               {"result", {{"content", Json::array({{{"type", "text"}, {"text", "done"}}})}}}};
  FakeMcp fake(Json{{"methods", {{"tools/call", {slow}}}}});
  mcp::HttpEndpoint ep;
  ep.url = fake.start_http();
  auto client = mcp::connect_http(mcp::new_connection_builder("h", nullptr), ep, false, {});
  ASSERT_TRUE(client) << client.error().full();
  auto conn = mcp::tool_connection(*client, "h", mcp::default_call_limits());
  // The port stands for the connection: requests sent over a reused connection show the same
  // number, so the size of the set is the number of connections the calls used.
  auto ports_of_calls = [&] {
    std::set<int> ports;
    for (auto& e : http_entries(fake))
      if (e.contains("body") && e["body"].value("method", "") == "tools/call") ports.insert(e["port"].get<int>());
    return ports;
  };
  auto round = [&] {
    // The threads only count failures; the check is made after all are joined, which also keeps
    // the captured locals alive for as long as a thread uses them.
    std::atomic<int> failed{0};
    std::vector<std::thread> calls;
    for (int i = 0; i < kInFlight; ++i)
      calls.emplace_back([&] {
        if (!mcp::call_mcp_tool(conn, "t", Json::object(), nullptr, {})) ++failed;
      });
    for (auto& t : calls) t.join();
    EXPECT_EQ(failed.load(), 0);
  };
  round();
  const std::set<int> first = ports_of_calls();
  // Five distinct ports among six calls are enough, so one thread that starts late and takes over
  // a finished call's connection does not fail the test.
  ASSERT_GT(first.size(), 4u) << "the calls of a round were not in flight together";
  // Every connection open before the second round, whatever it carried: the optional GET
  // stream's connection, opened beside the first round, may carry a call of the second.
  std::set<int> known;
  // The count is read before the ports. An entry landing between the two reads is then in both: it
  // lies past the mark, but its port is already known and is not reported as new.
  const std::size_t before = http_entries(fake).size();
  for (auto& e : http_entries(fake)) known.insert(e["port"].get<int>());
  round();
  const auto entries = http_entries(fake);
  std::set<int> opened;
  // Entries are in order of arrival, so those from the mark on came after the first round; only
  // ports not seen before count as newly opened.
  for (std::size_t i = before; i < entries.size(); ++i)
    if (!known.count(entries[i]["port"].get<int>())) opened.insert(entries[i]["port"].get<int>());
  EXPECT_TRUE(opened.empty()) << "the second round opened " << opened.size() << " new connection(s)";
  client->close();
}

TEST(McpHttp, BearerTokenIsSentAsAuthorization) {
  FakeMcp fake(Json::object());
  mcp::HttpEndpoint ep;
  ep.url = fake.start_http();
  ep.bearer_token = "abc";
  auto client = mcp::connect_http(mcp::new_connection_builder("h", nullptr), ep, false, {});
  ASSERT_TRUE(client) << client.error().full();
  // The first entry comes from the handshake, so the token has to be there from the very first
  // request.
  auto entries = http_entries(fake);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(header(entries[0], "Authorization"), "Bearer abc");
}

TEST(McpHttp, WaitsEndAtTheirLimits) {
  // A server that accepts and never answers: the handshake ends at its limit.
  HttpServer silent([](httplib::Server& s) {
    s.Post("/mcp", [](const httplib::Request&, httplib::Response& res) {
      // Holds the answer open without writing for up to 100 * 50 ms = 5 s, far beyond the 300 ms
      // limit. It stops early once the client has gone, so the server can shut down without
      // sitting out the full time.
      res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 100 && sink.is_writable(); ++i) std::this_thread::sleep_for(50ms);
        return false;
      });
    });
  });
  mcp::McpLimits limits;
  limits.handshake_timeout = 300ms;
  mcp::HttpEndpoint ep;
  ep.url = silent.url("/mcp");
  auto hung = mcp::connect_http(mcp::with_limits(mcp::new_connection_builder("h", nullptr), limits), ep, false, {});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().full(), "Failed to connect to MCP server via HTTP: request timeout after 300ms: "
                               "the server sent nothing in that time");

  // Nothing listens on this port, so the connection is refused. Only the short form is compared,
  // which leaves out the underlying cause.
  ep.url = "http://127.0.0.1:" + std::to_string(unused_port()) + "/mcp";
  auto refused = mcp::connect_http(mcp::new_connection_builder("h", nullptr), ep, false, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().short_form(), "Failed to connect to MCP server via HTTP");

  FakeMcp fake(Json{{"methods", {{"tools/list", {{{"never", true}}}}}}});
  ep.url = fake.start_http();
  // Only the listing limit is shortened. The handshake keeps its default and succeeds, so the
  // timeout below can only come from the tools/list request that gets no answer.
  mcp::McpLimits listing_limit;
  listing_limit.listing_request_timeout = 300ms;
  auto client = mcp::connect_http(mcp::with_limits(mcp::new_connection_builder("h", nullptr), listing_limit), ep, false, {});
  ASSERT_TRUE(client) << client.error().full();
  auto tools = mcp::list_server_tools(*client, "h", {});
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().kind, mcp::McpError::Kind::Timeout);
}

TEST(McpHttp, AnEndlessEventEndsTheConnection) {
  FakeMcp fake(Json{{"methods", {{"tools/list", {{{"never", true}, {"before", {{{"endless", true}}}}}}}}}});
  mcp::HttpEndpoint ep;
  ep.url = fake.start_http();
  mcp::McpLimits limits;
  // 64 * 1024 = 65536, the number looked for in the close reason. Unlike a listing that times out,
  // an oversized event is expected to close the whole client, not just fail its request.
  limits.max_message_bytes = 64 * 1024;
  auto client = mcp::connect_http(mcp::with_limits(mcp::new_connection_builder("h", nullptr), limits), ep, false, {});
  ASSERT_TRUE(client) << client.error().full();
  auto tools = mcp::list_server_tools(*client, "h", {});
  ASSERT_FALSE(tools);
  EXPECT_TRUE(client->is_closed());
  EXPECT_NE(client->close_reason()->full().find("exceeded 65536 bytes"), std::string::npos);
}

TEST(McpHttp, ListenStreamThatEndsBeforeTheAcknowledgementIsRefusedWithItsCancellation) {
  // The server answers with the newer protocol version, and connect_http is called with
  // prefer_newest set and a callback for tool-list changes. The "drop" step then ends the listen
  // stream with no acknowledgement.
  FakeMcp fake(Json{{"initialize", answer({{"protocolVersion", "2026-07-28"}, {"capabilities", Json::object()}})},
                    {"methods", {{"subscriptions/listen", {{{"drop", true}}}}}}});
  mcp::HttpEndpoint ep;
  ep.url = fake.start_http();
  LogCapture logs;
  auto client = mcp::connect_http(mcp::new_connection_builder("h", std::make_shared<CountingCallback>()), ep, true, {});
  // A refused subscription does not fail the connection: the client is usable, and the refusal
  // shows only in the log and in the cancellation sent to the server.
  ASSERT_TRUE(client) << client.error().full();
  EXPECT_NE(logs.text().find("MCP server 'h' did not accept subscriptions/listen: subscription stream closed before acknowledgment"),
            std::string::npos)
      << logs.text();
  // The notice may reach the fake after connect_http has returned, so it is waited for; that also
  // ensures element 0 exists in the next check.
  ASSERT_TRUE(fake.wait_for("notifications/cancelled"));
  EXPECT_EQ(fake.received("notifications/cancelled")[0]["params"]["reason"], "subscription stream closed before acknowledgment");
}

// An answer the client cannot take ends the request with what was wrong with it, not with a
// bare "Transport closed" that leaves the reason in the log.
TEST(McpHttp, AnAnswerThatIsNoMessageSaysWhy) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // 17 << 20 is 17825792 bytes of text, above the default limit of 16777216 (16 << 20) that the
  // expected error names.
  const std::string huge = "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":\"" + std::string(17u << 20, 'a') + "\"}";
  // Both bodies have the outer form of a JSON-RPC answer, so what fails is the size in one and the
  // encoding in the other: the bytes ff and fe cannot occur in UTF-8.
  const std::vector<Case> cases = {
      {"over the size limit", huge,
       "Failed to connect to MCP server via HTTP: Transport closed: a message from the server exceeded 16777216 bytes"},
      {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":\"\xff\xfe\"}",
       "Failed to connect to MCP server via HTTP: Transport closed: the server sent a message that is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler refers to c rather than copying it. That holds because the server is local to
    // this pass of the loop and is gone before c moves on.
    HttpServer server([&](httplib::Server& s) {
      s.Post("/mcp", [&](const httplib::Request&, httplib::Response& res) { res.set_content(c.body, "application/json"); });
    });
    mcp::HttpEndpoint ep;
    ep.url = server.url("/mcp");
    auto client = mcp::connect_http(mcp::new_connection_builder("h", nullptr), ep, false, {});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().full(), c.error);
  }
}

}  // namespace
}  // namespace qm::test
