// Against the reference MCP server from npm (tools/mcp-peers, installed by scripts/bootstrap),
// over stdio and over streamable HTTP: the handshake, the three listings, a request round trip,
// and the tool-list change it sends once the client announces roots.

#include <unistd.h>

#include <thread>

#include "agent-core/mcp/call.h"
#include "agent-core/mcp/results.h"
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

// Many callers share one connection: each answer has to reach the caller that asked, whether
// it is read while that caller sleeps or while it is still about to; a progress note reaches
// its caller among the answers of the others, and a caller that stops leaves at once while the
// others go on. A lost hand-over hangs a caller until its limit, a mixed one shows another
// caller's text.
TEST_F(McpEverything, CallersSharingAStdioConnectionEachGetTheirOwnAnswers) {
  mcp::StdioLaunch l{{"node", everything_script(), "stdio"}, node_env(home_), home_.path()};
  auto client = mcp::connect_stdio(mcp::new_connection_builder("everything", nullptr), l, false, {});
  ASSERT_TRUE(client) << client.error().full();
  auto conn = mcp::tool_connection(*client, "everything", mcp::default_call_limits());
  constexpr int kCallers = 8;
  constexpr int kCalls = 40;
  std::vector<std::vector<std::string>> wrong(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int k = 0; k < kCalls; ++k) {
        const std::string text = "caller " + std::to_string(c) + " call " + std::to_string(k);
        auto r = mcp::call_mcp_tool(conn, "echo", Json{{"message", text}}, nullptr, {});
        if (!r) wrong[c].push_back(text + ": " + r.error().full());
        else if (mcp::format_tool_result(*r).text != "Echo: " + text) wrong[c].push_back(text + ": " + r->dump());
      }
    });
  // Meanwhile: one call whose progress comes among the echoes, and one that is stopped.
  std::vector<Json> steps;
  auto with_progress = mcp::call_mcp_tool(conn, "trigger-long-running-operation", Json{{"duration", 1}, {"steps", 3}},
                                          [&](const std::string&, const std::string&, const Json& p) { steps.push_back(p); },
                                          {});
  rt::CancellationToken stop;
  std::thread stopper([&] {
    (void)rt::sleep_for(200ms, rt::CancellationToken());
    stop.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto stopped = mcp::call_mcp_tool(conn, "trigger-long-running-operation", Json{{"duration", 30}, {"steps", 2}},
                                    nullptr, stop);
  const auto stopped_after = std::chrono::steady_clock::now() - started;
  stopper.join();
  for (auto& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c) EXPECT_TRUE(wrong[c].empty()) << "caller " << c << ": " << wrong[c].front();
  ASSERT_TRUE(with_progress) << with_progress.error().full();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps.back()["progress"], 3);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, mcp::McpError::Kind::Cancelled) << stopped.error().full();
  // Stopped long before the operation's 30 s, let alone the call's limit.
  EXPECT_LT(stopped_after, 10s);
  EXPECT_FALSE(client->is_closed());
}

// Tool calls, reads and prompts through the call path, over stdio.
TEST_F(McpEverything, CallsReadsAndPromptsOverStdio) {
  mcp::StdioLaunch l{{"node", everything_script(), "stdio"}, node_env(home_), home_.path()};
  auto client = mcp::connect_stdio(mcp::new_connection_builder("everything", nullptr), l, false, {});
  ASSERT_TRUE(client) << client.error().full();
  auto conn = mcp::tool_connection(*client, "everything", mcp::default_call_limits());

  // Structured content that its text item already carries: no second copy.
  auto weather = mcp::call_mcp_tool(conn, "get-structured-content", Json{{"location", "Chicago"}}, nullptr, {});
  ASSERT_TRUE(weather) << weather.error().full();
  ASSERT_TRUE(weather->contains("structuredContent"));
  auto weather_text = mcp::format_tool_result(*weather);
  EXPECT_EQ(weather_text.text.find("<structured_content"), std::string::npos) << weather_text.text;
  EXPECT_NE(weather_text.text.find("temperature"), std::string::npos);

  // The image reaches the model as a data URL line of a picture fitted for it.
  auto image = mcp::call_mcp_tool(conn, "get-tiny-image", Json::object(), nullptr, {});
  ASSERT_TRUE(image) << image.error().full();
  auto image_text = mcp::format_tool_result(*image).text;
  EXPECT_NE(image_text.find("\ndata:image/png;base64,"), std::string::npos) << image_text.substr(0, 300);

  // The long-running operation's progress reaches the callback before the call returns.
  std::vector<Json> steps;
  auto long_op = mcp::call_mcp_tool(
      conn, "trigger-long-running-operation", Json{{"duration", 1}, {"steps", 3}},
      [&](const std::string& server, const std::string& tool, const Json& p) {
        EXPECT_EQ(server, "everything");
        EXPECT_EQ(tool, "trigger-long-running-operation");
        steps.push_back(p);
      },
      {});
  ASSERT_TRUE(long_op) << long_op.error().full();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps.back()["progress"], 3);
  EXPECT_EQ(steps.back()["total"], 3);

  // A text resource, and a blob saved into the store.
  auto listing = mcp::list_server_resources(*client, "everything", {});
  ASSERT_FALSE(listing.resources.empty());
  auto text = mcp::read_mcp_resource(conn, listing.resources.front().uri, {});
  ASSERT_TRUE(text) << text.error().full();
  auto text_out = mcp::render_resource_contents((*text)["contents"], std::nullopt);
  EXPECT_TRUE(text_out.starts_with("<resource uri=\"" + listing.resources.front().uri + "\" mime=\"")) << text_out;
  TempFolder out("mcp-out");
  auto blob = mcp::read_mcp_resource(conn, "demo://resource/dynamic/blob/1", {});
  ASSERT_TRUE(blob) << blob.error().full();
  auto blob_out = mcp::render_resource_contents((*blob)["contents"], mcp::ResourceBlobStore{out / "turn", "tool-output"});
  EXPECT_TRUE(blob_out.starts_with("[resource demo://resource/dynamic/blob/1 (")) << blob_out;
  EXPECT_NE(blob_out.find("saved to tool-output://mcp-resource-"), std::string::npos) << blob_out;
  EXPECT_FALSE(std::filesystem::is_empty(out / "turn"));

  // Prompts.
  EXPECT_TRUE(mcp::server_supports_prompts(*client));
  auto prompt = mcp::fetch_prompt(conn, "args-prompt", std::map<std::string, std::string>{{"city", "Paris"}}, {});
  ASSERT_TRUE(prompt) << prompt.error().full();
  EXPECT_NE(mcp::format_prompt_messages(*prompt).find("Paris"), std::string::npos);
  auto missing = mcp::fetch_prompt(conn, "no-such-prompt", std::nullopt, {});
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace qm::test
