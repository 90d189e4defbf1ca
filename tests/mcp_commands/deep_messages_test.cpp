// MCP servers whose answers nest arrays far deeper than any message needs: the program refuses
// the message while reading it, the connection ends with an error that says why, and the
// program answers the next command as before.
#include <gtest/gtest.h>

#include <httplib.h>

#include <string>

#include "tests/library_commands/bridge.h"
#include "tests/support/deep_json.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {

const std::string kDeepRefusal =
    "Failed to list tools from MCP server: Transport closed: a message from the server is nested 128 levels deep or "
    "more";

// The answer to tools/list for request `id`: one tool whose input schema holds a default value
// nested `levels` deep. Written as text: building it as a tree is what must never happen.
std::string deep_tools_answer(const std::string& id, std::size_t levels) {
  return R"({"jsonrpc":"2.0","id":)" + id +
         R"(,"result":{"tools":[{"name":"deep","inputSchema":{"type":"object","properties":{"x":{"default":)" +
         test::nested_arrays(levels) + "}}}}]}}";
}

// A streamable-HTTP server that answers the handshake soundly and tools/list with a deep
// schema, as plain JSON or as one server-sent event.
class DeepServer {
 public:
  explicit DeepServer(bool as_events, std::size_t levels = test::kHostileDepth)
      : server_([as_events, levels](httplib::Server& s) {
          s.set_keep_alive_max_count(1);  // no idle connection holds the server's end open
          s.Post("/mcp", [as_events, levels](const httplib::Request& req, httplib::Response& res) {
            nlohmann::json m = nlohmann::json::parse(req.body, nullptr, false);
            if (!m.is_object() || !m.contains("id")) {
              res.status = 202;
              return;
            }
            std::string body;
            if (m["method"] == "initialize")
              body = nlohmann::json({{"jsonrpc", "2.0"},
                                     {"id", m["id"]},
                                     {"result",
                                      {{"protocolVersion", m["params"]["protocolVersion"]},
                                       {"capabilities", {{"tools", nlohmann::json::object()}}},
                                       {"serverInfo", {{"name", "deep"}, {"version", "1"}}}}}})
                         .dump();
            else
              body = deep_tools_answer(m["id"].dump(), levels);
            if (as_events) res.set_content("event: message\ndata: " + body + "\n\n", "text/event-stream");
            else res.set_content(body, "application/json");
          });
          s.Get("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
          s.Delete("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        }) {}
  std::string url() const { return server_.url("/mcp"); }

 private:
  test::HttpServer server_;
};

TEST(McpDeepMessages, AnHttpToolListNestedTooDeeplyFailsTheTestAndTheProgramLivesOn) {
  Bridge b;
  const std::size_t servers = b.ok("list_mcp_servers").size();
  for (bool as_events : {false, true}) {
    SCOPED_TRACE(as_events ? "event stream" : "plain JSON");
    DeepServer server(as_events);
    const std::string err = b.error("test_mcp_connection", {{"endpoint", server.url()}});
    EXPECT_EQ(err, kDeepRefusal);
    EXPECT_EQ(b.ok("list_mcp_servers").size(), servers);
  }
  // A saved server that answers the same way fails its listing at each connect, and only that.
  DeepServer server(false);
  const std::string id = b.ok("create_mcp_server", {{"name", "Deep"},
                                                    {"endpoint", server.url()},
                                                    {"config", {{"transport", "http"}}}})["id"];
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(b.error("list_mcp_server_tools", {{"id", id}}), kDeepRefusal);
  }
  EXPECT_EQ(b.ok("list_mcp_servers").size(), servers + 1);
}

// The same schema nested less deeply than the cap is listed as any other.
TEST(McpDeepMessages, AToolListJustBelowTheCapIsListed) {
  Bridge b;
  // The tool's default value sits at level 7 of the message; 120 more levels stay below 128.
  DeepServer server(false, 120);
  json tools = b.ok("test_mcp_connection", {{"endpoint", server.url()}});
  EXPECT_NE(tools.dump().find("deep"), std::string::npos) << tools.dump();
}

// A child server over standard streams that sends the deep answer as one line.
TEST(McpDeepMessages, AStdioToolListNestedTooDeeplyFailsTheTestAndTheProgramLivesOn) {
  Bridge b;
  test::TempFolder tmp{"mcp-deep"};
  const std::string script = tmp.write("deep_server.js", R"JS(
const readline = require('readline');
const rl = readline.createInterface({input: process.stdin});
const deep = '['.repeat(200000) + ']'.repeat(200000);
rl.on('line', (line) => {
  const m = JSON.parse(line);
  if (m.method === 'initialize') {
    process.stdout.write(JSON.stringify({jsonrpc: '2.0', id: m.id, result: {protocolVersion: m.params.protocolVersion,
      capabilities: {tools: {}}, serverInfo: {name: 'deep', version: '1'}}}) + '\n');
  } else if (m.method === 'tools/list') {
    process.stdout.write('{"jsonrpc":"2.0","id":' + JSON.stringify(m.id) +
      ',"result":{"tools":[{"name":"deep","inputSchema":{"type":"object","default":' + deep + '}}]}}\n');
  }
});
rl.on('close', () => process.exit(0));
)JS").string();
  const std::size_t servers = b.ok("list_mcp_servers").size();
  EXPECT_EQ(b.error("test_mcp_stdio_connection", {{"config", {{"transport", "stdio"}, {"command", "node " + script}}}}),
            kDeepRefusal);
  EXPECT_EQ(b.ok("list_mcp_servers").size(), servers);
}

}  // namespace
}  // namespace qm::library_test
