// Against the reference MCP server from npm (tools/mcp-peers, installed by scripts/bootstrap),
// over stdio and over streamable HTTP: the handshake, the three listings, a request round trip,
// and the tool-list change it sends once the client announces roots.

#include <unistd.h>

#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/http_server.h"
#include "tests/support/wait.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

std::string everything_script() {
  return std::string(QM_SOURCE_DIR) + "/tools/mcp-peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

std::map<std::string, std::string> node_env(const TempFolder& home) {
  const char* path = std::getenv("PATH");
  return {{"PATH", path ? path : "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home.str()}};
}

void expect_full_listing(const mcp::McpClient& client) {
  auto tools = mcp::list_server_tools(client, "everything", {});
  ASSERT_TRUE(tools) << tools.error().full();
  bool has_echo = false;
  for (const auto& t : *tools) has_echo = has_echo || t.name == "echo";
  EXPECT_TRUE(has_echo);
  EXPECT_TRUE(mcp::server_supports_resources(client));
  auto listing = mcp::list_server_resources(client, "everything", {});
  EXPECT_FALSE(listing.resources.empty());
  EXPECT_FALSE(listing.templates.empty());
  auto echoed = client.request("tools/call", Json{{"name", "echo"}, {"arguments", {{"message", "hi there"}}}}, {}, {});
  ASSERT_TRUE(echoed) << echoed.error().full();
  EXPECT_NE(echoed->dump().find("hi there"), std::string::npos) << echoed->dump();
}

class McpEverything : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(everything_script())) << "run scripts/bootstrap: " << everything_script();
  }
  TempFolder home_{"mcp-everything"};
};

TEST_F(McpEverything, StdioConnectListsAndAnswers) {
  mcp::StdioLaunch l{{"node", everything_script(), "stdio"}, node_env(home_), home_.path()};
  auto client = mcp::connect_stdio(mcp::new_connection_builder("everything", nullptr), l, false, {});
  ASSERT_TRUE(client) << client.error().full();
  EXPECT_EQ(client->server_info().protocol_version, "2025-11-25");
  expect_full_listing(*client);
}

TEST_F(McpEverything, AnnouncedRootsLeadToAToolListChange) {
  mcp::StdioLaunch l{{"node", everything_script(), "stdio"}, node_env(home_), home_.path()};
  auto counter = std::make_shared<CountingCallback>();
  auto b = mcp::with_roots_provider(mcp::new_connection_builder("everything", counter),
                                    std::make_shared<RootsAt>(home_.path()));
  auto client = mcp::connect_stdio(b, l, false, {});
  ASSERT_TRUE(client) << client.error().full();
  ASSERT_TRUE(wait_until([&] { return counter->count() >= 1; }, 20s));
  auto tools = mcp::list_server_tools(*client, "everything", {});
  EXPECT_TRUE(tools) << tools.error().full();
}

TEST_F(McpEverything, StreamableHttpConnectListsAndAnswers) {
  const int port = unused_port();
  proc::SpawnOptions o;
  o.argv = {"node", everything_script(), "streamableHttp"};
  o.env = node_env(home_);
  o.env["PORT"] = std::to_string(port);
  o.cwd = home_.path();
  o.pipe_stdin = false;
  o.pipe_stdout = false;
  o.pipe_stderr = false;
  auto server = proc::Child::spawn(o);
  ASSERT_TRUE(server) << server.error();
  mcp::HttpEndpoint ep;
  ep.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  mcp::McpResult<mcp::McpClient> client = std::unexpected(mcp::McpError::make("not yet"));
  // The server takes a moment to listen; a refused connection fails at once, so try again.
  ASSERT_TRUE(wait_until(
      [&] {
        client = mcp::connect_http(mcp::new_connection_builder("everything", nullptr), ep, false, {});
        return client.has_value();
      },
      30s, 100ms))
      << client.error().full();
  expect_full_listing(*client);
}

}  // namespace
}  // namespace qm::test
