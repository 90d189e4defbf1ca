// The manager against the reference MCP server from npm (tools/mcp-peers, installed by
// scripts/bootstrap) over stdio: the child's environment, and the tool-list change the server
// sends once roots are announced, which re-lists the tools and rewrites the definition files.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "src/mcp/config.h"
#include "src/mcp/manager.h"
#include "src/mcp/refresh.h"
#include "tests/mcp/stdio_row.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::mcp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Built on the source folder, so the path does not depend on the directory the tests are run from.
std::string everything_script() {
  return std::string(QM_SOURCE_DIR) + "/tools/mcp-peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

class Everything : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing installation is
  // reported with its remedy and not as an obscure connection error.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(everything_script())) << "run scripts/bootstrap: " << everything_script();
  }
  catalog::ToolRecord row(const std::string& id) {
    return mcp_test::stdio_row(id, "Everything: " + id, "node " + everything_script() + " stdio",
                              StringMap{{"MY_SETTING", "configured-value-42"}}, home.str());
  }
  // Members are destroyed in reverse order, so the folder, which is the child's working directory,
  // outlives the manager.
  test::TempFolder home{"mcp-everything"};
  McpManager manager;
  CancellationToken token;
};

TEST_F(Everything, TheChildSeesOnlyThePassedVariablesAndTheConfiguredOnes) {
  // This process's own environment (XDG folders, QM_SOURCE_DIR under ctest, ...) holds more.
  auto conn = manager.ensure_connected(row("env"), token);
  ASSERT_TRUE(conn) << conn.error().full();
  auto answer = conn->peer.request("tools/call", Json{{"name", "get-env"}, {"arguments", Json::object()}}, {}, token);
  ASSERT_TRUE(answer) << answer.error().full();
  // The tool answers with its environment as JSON inside a text item, hence a second parse of a
  // string taken from the already parsed reply.
  Json env = Json::parse((*answer)["content"][0]["text"].get<std::string>());
  // This is an upper bound, not an exact list: a machine without LC_ALL, say, simply has one
  // variable fewer. The two checks after the loop cover what must be present.
  const std::set<std::string> allowed = {"PATH", "HOME", "USER", "SHELL", "LANG", "LC_ALL", "TERM", "MY_SETTING"};
  for (auto it = env.begin(); it != env.end(); ++it) EXPECT_TRUE(allowed.count(it.key())) << "inherited " << it.key();
  EXPECT_EQ(env["MY_SETTING"], "configured-value-42");
  EXPECT_TRUE(env.contains("PATH"));
  manager.disconnect_all();
}

TEST_F(Everything, AnnouncedRootsLeadToOneRelistingAndRewrittenFiles) {
  test::TempFolder out{"mcp-everything-tools"};
  std::atomic<int> events{0};
  std::string payload;
  std::mutex mu;
  // The listener is installed before connecting because a connection made earlier would not report
  // its list changes. The root is set before connecting as well, so that there is one to announce.
  manager.set_tool_list_listener(make_definitions_listener([&] { return out.path() / "mcp-tools"; },
                                                           [&](std::string_view name, std::string p) {
                                                             if (name != "mcp-tools-changed") return;
                                                             std::lock_guard lk(mu);
                                                             // The payload is stored before the counter goes up,
                                                             // so once the wait below sees an event, the payload
                                                             // is there to parse.
                                                             payload = std::move(p);
                                                             ++events;
                                                           }));
  manager.set_server_root("roots", home.path());
  auto conn = manager.ensure_connected(row("roots"), token);
  ASSERT_TRUE(conn) << conn.error().full();
  // Connecting returns without waiting for the re-listing, so the files may not exist until the
  // event has arrived.
  ASSERT_TRUE(test::wait_until([&] { return events.load() >= 1; }, 20s, 10ms));
  // The server is named "Everything: roots"; the colon becomes an underscore in the folder name
  // and the space stays.
  const fs::path folder = out.path() / "mcp-tools" / "Everything_ roots";
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  {
    // The lock is held for this block only, so a callback that arrives during the disconnect can
    // still take it.
    std::lock_guard lk(mu);
    Json p = Json::parse(payload);
    EXPECT_EQ(p["server_id"], "roots");
    // The event, the connection's held list and the folder must agree on the number of tools, one
    // file for each.
    EXPECT_EQ(p["tool_count"].get<std::size_t>(), manager.connection("roots")->tools.size());
    EXPECT_EQ(files, p["tool_count"].get<std::size_t>());
  }
  EXPECT_TRUE(fs::exists(folder / "echo.json"));
  manager.disconnect_all();
}

}  // namespace
}  // namespace qm::mcp
