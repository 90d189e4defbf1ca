// The connection registry against a scripted server run by node: a re-validation or a refresh
// that finishes after the server was dropped or reconnected writes nothing back, and only
// connections made after the listener was installed report tool-list changes.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/runtime/jobs.h"
#include "src/mcp/config.h"
#include "src/mcp/manager.h"
#include <httplib.h>

#include "tests/mcp/stdio_row.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_mcp_server.h"
#include "tests/support/wait.h"

namespace qm::mcp {
namespace {

using namespace std::chrono_literals;

// Only whole lines count, so "list" does not match a longer entry that contains it. A log that
// does not exist yet gives 0, which lets callers poll before the server has written anything.
std::size_t lines_with(const std::filesystem::path& p, const std::string& text) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) n += l == text;
  return n;
}

class Registry : public ::testing::Test {
 protected:
  // Order matters here: the script and the log path are both initialized from the folder, so it
  // must be declared first.
  test::TempFolder tmp{"mcp-registry"};
  std::string script = test::write_fake_server(tmp);
  std::filesystem::path fake_log = tmp / "fake.log";
  McpManager manager;
  CancellationToken token;

  // All servers of a test write to the same log, so the number of "list" lines is a total across
  // them and across reconnects. The mode picks the script's behaviour.
  catalog::ToolRecord row(const std::string& id, const std::string& mode) {
    return mcp_test::stdio_row(id, "srv-" + id, "node " + script,
                              StringMap{{"FAKE_MODE", mode}, {"FAKE_LOG", fake_log.string()}, {"FAKE_DELAY_MS", "1500"}});
  }
  // On a timeout the assertion records a failure but returns only from this helper; the calling
  // test goes on.
  void wait_for_lists(std::size_t n) {
    ASSERT_TRUE(test::wait_until([&] { return lines_with(fake_log, "list") >= n; }, 20s, 10ms));
  }
};

// The first connect accounts for one "list" line. The second call finds the server connected and
// lists again, and while that slow answer is pending the server is dropped.
TEST_F(Registry, ARevalidationThatFinishesAfterADisconnectLeavesTheServerDisconnected) {
  auto r = row("a", "slow");
  ASSERT_TRUE(manager.ensure_connected(r, token)) << "first connect";
  // Written by the thread and read only after the join, so it needs no lock. It is optional so
  // that it can exist before there is a result.
  std::optional<McpResult<McpConnection>> second;
  std::thread revalidate([&] { second = manager.ensure_connected(r, token); });
  wait_for_lists(2);  // the re-listing is on its way, and answers late
  manager.disconnect_server("a");
  revalidate.join();
  // The late caller still succeeds and gets its connection; what must not happen is that the
  // registry takes it back.
  ASSERT_TRUE(second && *second) << (second && !*second ? second->error().full() : "");
  EXPECT_EQ(manager.connection_count(), 0u) << "the late re-validation put the dropped connection back";
}

// Three listings are expected in all: the first connect, the refresh after the server's change,
// and the second connect. The refresh's answer arrives when id "b" already belongs to another
// connection.
TEST_F(Registry, ARefreshOfAReplacedConnectionWritesNothingAndTellsNoOne) {
  test::LogCapture logs;
  std::atomic<int> told{0};
  // Installed before the first connect, so a count of zero means the refresh was dropped, not that
  // the connection had nobody to tell.
  manager.set_tool_list_listener(std::make_shared<ToolListListener>([&](ToolListUpdate) { ++told; }));
  // The server changes its list; the refresh's re-listing then answers late.
  ASSERT_TRUE(manager.ensure_connected(row("b", "change slow"), token));
  wait_for_lists(2);
  // Meanwhile the server is dropped and connected again with another configuration.
  manager.disconnect_server("b");
  ASSERT_TRUE(manager.ensure_connected(row("b", "normal"), token));
  // The checks below mostly assert that something did not happen, and would pass trivially if made
  // too early. This log line marks the moment the late answer was handled.
  ASSERT_TRUE(test::wait_until(
      [&] { return logs.text().find("Re-listed tools of 'srv-b' dropped: its connection has gone") != std::string::npos; },
      20s, 10ms));
  EXPECT_EQ(lines_with(fake_log, "list"), 3u);
  EXPECT_EQ(told.load(), 0);
  // The changed list has four tools and the normal one three, so the size tells which of them the
  // registry holds.
  EXPECT_EQ(manager.connection("b")->tools.size(), 3u) << "the old list replaced the new connection's";
  EXPECT_EQ(logs.text().find("tool list refreshed"), std::string::npos);
  manager.disconnect_all();
}

// Both servers change their list in the same way; the only difference is whether the listener was
// there when they connected.
TEST_F(Registry, OnlyConnectionsMadeAfterTheListenerReportChanges) {
  test::LogCapture logs;
  std::atomic<int> told{0};
  std::atomic<std::size_t> last_count{0};
  ASSERT_TRUE(manager.ensure_connected(row("early", "change"), token));
  manager.set_tool_list_listener(std::make_shared<ToolListListener>([&](ToolListUpdate u) {
    // The size is stored before the counter goes up, so whoever sees the count at 1 also sees the
    // size that belongs to it.
    last_count = u.tools.size();
    ++told;
  }));
  // The log line appears with or without a listener, which makes it usable as the signal for both
  // servers.
  auto refreshed = [&](const std::string& name) {
    return test::wait_until(
        [&] { return logs.text().find("🔄 MCP server '" + name + "' tool list refreshed: 4 tool(s)") != std::string::npos; },
        20s, 10ms);
  };
  // Waiting for the refresh first gives the zero below its meaning: the list did change, and still
  // nobody was told.
  ASSERT_TRUE(refreshed("srv-early"));
  EXPECT_EQ(told.load(), 0);
  EXPECT_EQ(manager.connection("early")->tools.size(), 4u);  // the held list is current all the same

  ASSERT_TRUE(manager.ensure_connected(row("late", "change"), token));
  ASSERT_TRUE(refreshed("srv-late"));
  // A wait of its own, because the log line does not prove that the listener has been called
  // already.
  ASSERT_TRUE(test::wait_until([&] { return told.load() == 1; }, 5s, 10ms));
  EXPECT_EQ(last_count.load(), 4u);
  manager.disconnect_all();
}

TEST(AuthErrors, TextTable) {
  struct Case {
    const char* text;
    bool auth;
  };
  // A bare word or number is not enough: "Unauthorized" and "401" alone are no auth errors, but
  // "Unauthorized error" and "HTTP status 401" are. Spelling counts as well, so "invalid_token"
  // matches and "invalid token" does not.
  const Case cases[] = {
      {"HTTP status 401", true},        {"got 401 Unauthorized", true},  {"Unauthorized", false},
      {"Unauthorized error", true},     {"invalid_token", true},         {"invalid token", false},
      {"AuthRequired", true},           {"Token has expired", true},     {"connection refused", false},
      // "401" counts only as a number of its own: not inside a longer one, not as a port.
      {"port 4010 http error", false},
      {"HTTP request to http://127.0.0.1:4010/mcp failed: connection refused", false},
      {"http://localhost:401/mcp: connection refused", false},
      {"HTTP error 14015", false},
      {"HTTP status 401.5", false},
      {"id 1401 unauthorized", false},
      {"HTTP status 401: invalid credentials", true},
      {"Transport send error: HTTP status 401", true},
      {"(401) Unauthorized", true},
      {"401", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_auth_error(c.text), c.auth) << c.text;
  // The telling text lies beneath the wrapping message, so the judgement has to look at the whole
  // chain and not just the outermost text.
  EXPECT_TRUE(is_auth_error(McpError::make("invalid_token").wrap("Failed to connect to MCP server via HTTP")));
  // The transport's own 401 answer counts whatever its text says; another status does not.
  McpError refused = McpError::make("Transport send error: status of the answer");
  // The message has no 401 in it, so the status field alone decides, and it must survive wrapping.
  refused.http_status = 401;
  EXPECT_TRUE(is_auth_error(refused.wrap("Failed to connect to MCP server via HTTP")));
  refused.http_status = 403;
  EXPECT_FALSE(is_auth_error(refused));
}

// The reply bodies are chosen to mislead: the 401 answer says only "go away", while the 500 answer
// mentions 4010. Reading the bodies instead of the status would get the first one wrong.
TEST(AuthErrors, HttpConnectFailuresAreJudgedByWhatHappened) {
  test::HttpServer server([](httplib::Server& s) {
    s.Post("/denied", [](const httplib::Request&, httplib::Response& r) {
      r.status = 401;
      r.set_content("go away", "text/plain");
    });
    s.Post("/broken", [](const httplib::Request&, httplib::Response& r) {
      r.status = 500;
      r.set_content("status 4010 of the back end", "text/plain");
    });
  });
  struct Case {
    std::string url;
    bool auth;
  };
  // The last address has no server behind it, so there is no status at all and the failure must
  // not count as an auth error.
  const Case cases[] = {
      {server.url("/denied"), true},
      {server.url("/broken"), false},
      {"http://127.0.0.1:" + std::to_string(test::unused_port()) + "/mcp", false},
  };
  for (const auto& c : cases) {
    HttpEndpoint ep;
    ep.url = c.url;
    auto client = connect_http(new_connection_builder("s", nullptr), ep, false, CancellationToken());
    // Fatal, because the next line reads the error, which exists only when connecting failed.
    ASSERT_FALSE(client) << c.url;
    EXPECT_EQ(is_auth_error(client.error()), c.auth) << c.url << ": " << client.error().full();
  }
}

}  // namespace
}  // namespace qm::mcp
