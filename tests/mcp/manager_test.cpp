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
#include "tests/mcp/stdio_row.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_mcp_server.h"
#include "tests/support/wait.h"

namespace qm::mcp {
namespace {

using namespace std::chrono_literals;

std::size_t lines_with(const std::filesystem::path& p, const std::string& text) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) n += l == text;
  return n;
}

class Registry : public ::testing::Test {
 protected:
  test::TempFolder tmp{"mcp-registry"};
  std::string script = test::write_fake_server(tmp);
  std::filesystem::path fake_log = tmp / "fake.log";
  McpManager manager;
  CancellationToken token;

  catalog::ToolRecord row(const std::string& id, const std::string& mode) {
    return mcp_test::stdio_row(id, "srv-" + id, "node " + script,
                              StringMap{{"FAKE_MODE", mode}, {"FAKE_LOG", fake_log.string()}, {"FAKE_DELAY_MS", "1500"}});
  }
  void wait_for_lists(std::size_t n) {
    ASSERT_TRUE(test::wait_until([&] { return lines_with(fake_log, "list") >= n; }, 20s, 10ms));
  }
};

TEST_F(Registry, ARevalidationThatFinishesAfterADisconnectLeavesTheServerDisconnected) {
  auto r = row("a", "slow");
  ASSERT_TRUE(manager.ensure_connected(r, token)) << "first connect";
  std::optional<McpResult<McpConnection>> second;
  std::thread revalidate([&] { second = manager.ensure_connected(r, token); });
  wait_for_lists(2);  // the re-listing is on its way, and answers late
  manager.disconnect_server("a");
  revalidate.join();
  ASSERT_TRUE(second && *second) << (second && !*second ? second->error().full() : "");
  EXPECT_EQ(manager.connection_count(), 0u) << "the late re-validation put the dropped connection back";
}

TEST_F(Registry, ARefreshOfAReplacedConnectionWritesNothingAndTellsNoOne) {
  test::LogCapture logs;
  std::atomic<int> told{0};
  manager.set_tool_list_listener(std::make_shared<ToolListListener>([&](ToolListUpdate) { ++told; }));
  // The server changes its list; the refresh's re-listing then answers late.
  ASSERT_TRUE(manager.ensure_connected(row("b", "change slow"), token));
  wait_for_lists(2);
  // Meanwhile the server is dropped and connected again with another configuration.
  manager.disconnect_server("b");
  ASSERT_TRUE(manager.ensure_connected(row("b", "normal"), token));
  ASSERT_TRUE(test::wait_until(
      [&] { return logs.text().find("Re-listed tools of 'srv-b' dropped: its connection has gone") != std::string::npos; },
      20s, 10ms));
  EXPECT_EQ(lines_with(fake_log, "list"), 3u);
  EXPECT_EQ(told.load(), 0);
  EXPECT_EQ(manager.connection("b")->tools.size(), 3u) << "the old list replaced the new connection's";
  EXPECT_EQ(logs.text().find("tool list refreshed"), std::string::npos);
  manager.disconnect_all();
}

TEST_F(Registry, OnlyConnectionsMadeAfterTheListenerReportChanges) {
  test::LogCapture logs;
  std::atomic<int> told{0};
  std::atomic<std::size_t> last_count{0};
  ASSERT_TRUE(manager.ensure_connected(row("early", "change"), token));
  manager.set_tool_list_listener(std::make_shared<ToolListListener>([&](ToolListUpdate u) {
    last_count = u.tools.size();
    ++told;
  }));
  auto refreshed = [&](const std::string& name) {
    return test::wait_until(
        [&] { return logs.text().find("🔄 MCP server '" + name + "' tool list refreshed: 4 tool(s)") != std::string::npos; },
        20s, 10ms);
  };
  ASSERT_TRUE(refreshed("srv-early"));
  EXPECT_EQ(told.load(), 0);
  EXPECT_EQ(manager.connection("early")->tools.size(), 4u);  // the held list is current all the same

  ASSERT_TRUE(manager.ensure_connected(row("late", "change"), token));
  ASSERT_TRUE(refreshed("srv-late"));
  ASSERT_TRUE(test::wait_until([&] { return told.load() == 1; }, 5s, 10ms));
  EXPECT_EQ(last_count.load(), 4u);
  manager.disconnect_all();
}

TEST(AuthErrors, TextTable) {
  struct Case {
    const char* text;
    bool auth;
  };
  const Case cases[] = {
      {"HTTP status 401", true},        {"got 401 Unauthorized", true},  {"Unauthorized", false},
      {"Unauthorized error", true},     {"invalid_token", true},         {"invalid token", false},
      {"AuthRequired", true},           {"Token has expired", true},     {"connection refused", false},
      {"port 4010 http error", true},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_auth_error(c.text), c.auth) << c.text;
  EXPECT_TRUE(is_auth_error(McpError::make("invalid_token").wrap("Failed to connect to MCP server via HTTP")));
}

}  // namespace
}  // namespace qm::mcp
