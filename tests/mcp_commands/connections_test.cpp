// Live MCP connections through the real program, against a small scripted server run by node:
// one child per server however often it is listed, test connections that leave nothing behind,
// children that end with their connection, the child's environment, and the rewrite of the
// definition files after the server's tool list changed.
#include <gtest/gtest.h>

#include "tests/support/child.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/library_commands/bridge.h"
#include "tests/support/scripted_mcp_server.h"
#include "tests/support/event_stream.h"
#include "tests/support/http_server.h"
#include "tests/support/silent_server.h"

namespace qm::library_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the real program through its commands and learns about the child processes from a log the
// scripted server writes: a "start" line with the pid for each start and a "list" line for each
// tool listing. The helpers read that log, and /proc tells whether a pid is still there. The
// fixture gives each test its own folder, log and program, so pids and counts begin at nothing.
// The HTTP tests use servers inside the test process instead.
std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Pids come back in order of start, so index 1 is the second child. A line "start 4711" loses its
// first six characters and yields 4711.
std::vector<int> started_pids(const fs::path& log) {
  std::vector<int> pids;
  for (const auto& l : lines_of(log))
    if (l.starts_with("start ")) pids.push_back(std::stoi(l.substr(6)));
  return pids;
}

// Counts lines that are exactly "list"; the comparison adds 0 or 1.
std::size_t lists(const fs::path& log) {
  std::size_t n = 0;
  for (const auto& l : lines_of(log)) n += l == "list";
  return n;
}

// Gone and reaped: no process of that id at all (a zombie still has a /proc entry).
bool process_gone(int pid) { return !fs::exists("/proc/" + std::to_string(pid)); }


// The order of the members matters: the script and the log path are built from tmp, so it comes
// first. Members are destroyed in reverse, so the program's bridge goes before the folder its
// children write to.
class McpConnections : public ::testing::Test {
 protected:
  test::TempFolder tmp{"mcp-conn"};
  std::string script = test::write_fake_server(tmp);
  fs::path fake_log = tmp / "fake.log";
  // This variable is put in the program's own environment, so that a test can show that the
  // children do not inherit it.
  Bridge b{{{"QM_TEST_SECRET_OF_APP", "app-only-value"}}};

  // env is taken by value and the two FAKE_ entries are written last, so they win over entries of
  // the same name from the caller.
  json stdio_config(const std::string& mode, json env = json::object()) {
    env["FAKE_MODE"] = mode;
    env["FAKE_LOG"] = fake_log.string();
    return {{"transport", "stdio"}, {"command", "node " + script}, {"env", env}};
  }
  std::string add_server(const std::string& name, const std::string& mode, json env = json::object()) {
    return b.ok("create_mcp_server", {{"name", name}, {"config", stdio_config(mode, std::move(env))}})["id"];
  }
};

TEST_F(McpConnections, TwoListingsShareOneChildAndDisconnectEndsIt) {
  const std::string id = add_server("Fake", "normal");
  json first = b.ok("list_mcp_server_tools", {{"id", id}});
  // Stop here on a wrong size, since the lines below index into the list.
  ASSERT_EQ(first.size(), 3u) << first.dump();
  EXPECT_EQ(first[0], json({{"name", "echo"}, {"description", "Echoes its input"}}));
  // A tool without a description is listed with null, not with an empty text.
  EXPECT_TRUE(first[2]["description"].is_null());
  json second = b.ok("list_mcp_server_tools", {{"id", id}});
  EXPECT_EQ(second, first);
  auto pids = started_pids(fake_log);
  ASSERT_EQ(pids.size(), 1u) << "the second listing re-used the live child";
  // The child outlives the command that started it, which is what lets the second listing use it
  // again.
  EXPECT_FALSE(process_gone(pids[0]));

  EXPECT_TRUE(b.ok("disconnect_mcp_server", {{"id", id}}).is_null());
  EXPECT_TRUE(qm::test::wait_until([&] { return process_gone(pids[0]); }, 2s, 20ms))
      << "the child is still there (or left a zombie) two seconds after the disconnect";
  // The next listing connects afresh.
  EXPECT_EQ(b.ok("list_mcp_server_tools", {{"id", id}}).size(), 3u);
  ASSERT_EQ(started_pids(fake_log).size(), 2u);
  // The log still holds the first child's line, so the new pid is the second entry.
  const int again = started_pids(fake_log)[1];
  b.ok("delete_mcp_server", {{"id", id}});
  // Deleting the server ends its child without a separate disconnect.
  EXPECT_TRUE(qm::test::wait_until([&] { return process_gone(again); }, 2s, 20ms));
  EXPECT_EQ(b.error("list_mcp_server_tools", {{"id", id}}), "Tool not found: " + id);
}

TEST_F(McpConnections, AnUpdateEndsTheOldChildAndTheNextUseSeesTheNewSettings) {
  const std::string id = add_server("Fake", "normal", {{"MY_SETTING", "before-the-edit"}});
  ASSERT_EQ(b.ok("list_mcp_server_tools", {{"id", id}}).size(), 3u);
  auto pids = started_pids(fake_log);
  ASSERT_EQ(pids.size(), 1u);
  b.ok("update_mcp_server",
       {{"id", id}, {"name", "Fake"}, {"config", stdio_config("normal", {{"MY_SETTING", "after-the-edit"}})}});
  // The update itself must end the old child; no listing has been made since that could have
  // replaced it.
  EXPECT_TRUE(qm::test::wait_until([&] { return process_gone(pids[0]); }, 2s, 20ms));
  json tools = b.ok("list_mcp_server_tools", {{"id", id}});
  ASSERT_EQ(tools.size(), 3u);
  // The second tool's description carries the child's environment as JSON text, which shows the
  // value the new child was really started with.
  EXPECT_EQ(json::parse(tools[1]["description"].get<std::string>())["MY_SETTING"], "after-the-edit");
}

TEST_F(McpConnections, ExitEndsEveryServersChild) {
  const std::string id = add_server("Fake", "normal");
  ASSERT_EQ(b.ok("list_mcp_server_tools", {{"id", id}}).size(), 3u);
  auto pids = started_pids(fake_log);
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_TRUE(b.program().stop(SIGTERM, 20s).has_value());
  // With the program gone, reaping the child falls to another process and its /proc entry may
  // linger for a while. So this test does not use process_gone.
  EXPECT_TRUE(qm::test::wait_until([&] { return qm::test::process_ended(pids[0]); }, 5s, 20ms));
}

TEST_F(McpConnections, TheChildSeesOnlyThePassedVariablesAndItsOwn) {
  const std::string id = add_server("Env", "normal", {{"MY_SETTING", "configured-value-42"}});
  json tools = b.ok("list_mcp_server_tools", {{"id", id}});
  ASSERT_EQ(tools.size(), 3u) << tools.dump();
  json env = json::parse(tools[1]["description"].get<std::string>());
  std::set<std::string> names;
  for (auto it = env.begin(); it != env.end(); ++it) names.insert(it.key());
  std::set<std::string> allowed = {"PATH", "HOME", "USER", "SHELL", "LANG", "LC_ALL", "TERM",
                                   "MY_SETTING", "FAKE_MODE", "FAKE_LOG"};
  // Checks only the names that are present, so a machine without LC_ALL, for example, passes too.
  // PATH is demanded separately below.
  for (const auto& n : names) EXPECT_TRUE(allowed.count(n)) << "the child inherited " << n;
  EXPECT_EQ(env["MY_SETTING"], "configured-value-42");
  EXPECT_TRUE(env.contains("PATH"));
  EXPECT_FALSE(env.contains("QM_TEST_SECRET_OF_APP"));
  EXPECT_FALSE(env.contains("XDG_DATA_HOME"));
}

// The edit form of a stored server holds its values masked, long and short alike; testing the
// edit with the server's id starts the child with the stored values, and a value typed anew as
// typed.
TEST_F(McpConnections, TheTestOfAStoredServerStartsItWithTheStoredValuesForTheirMasks) {
  const std::string id = add_server("Env", "normal", {{"LONG_SECRET", "long-secret-value-0123456789"}, {"PIN", "4321"}});
  json shown = json::parse(b.ok("get_mcp_server", {{"id", id}})["config"].get<std::string>())["env"];
  // The long value keeps its first three and last four characters: "long-secret-value-0123456789"
  // becomes "lon...6789". The four-character PIN becomes eight stars, which hide its length as
  // well.
  ASSERT_EQ(shown["LONG_SECRET"], "lon...6789");
  ASSERT_EQ(shown["PIN"], "********");
  // Sends the masks back as an untouched edit form would, together with one value typed anew.
  json edited = stdio_config("normal", {{"LONG_SECRET", shown["LONG_SECRET"]}, {"PIN", shown["PIN"]}, {"NEW_ONE", "typed"}});
  json tools = b.ok("test_mcp_stdio_connection", {{"config", edited}, {"id", id}});
  ASSERT_EQ(tools.size(), 3u) << tools.dump();
  json env = json::parse(tools[1]["description"].get<std::string>());
  EXPECT_EQ(env["LONG_SECRET"], "long-secret-value-0123456789");
  EXPECT_EQ(env["PIN"], "4321");
  EXPECT_EQ(env["NEW_ONE"], "typed");
  // An unknown id is an error; the child is not started with the masks as its values.
  EXPECT_EQ(b.error("test_mcp_stdio_connection", {{"config", edited}, {"id", "no-such"}}), "Tool not found: no-such");
}

TEST_F(McpConnections, TestCommandsLeaveNoProcessAndNoRegisteredConnection) {
  json tools = b.ok("test_mcp_stdio_connection", {{"config", stdio_config("normal")}});
  ASSERT_EQ(tools.size(), 3u) << tools.dump();
  EXPECT_EQ(tools[0]["name"], "echo");
  auto pids = started_pids(fake_log);
  ASSERT_EQ(pids.size(), 1u);
  // The test command ends its child on its own; no disconnect was sent.
  EXPECT_TRUE(qm::test::wait_until([&] { return process_gone(pids[0]); }, 2s, 20ms));
  // A transport of "http" with a command is still tried as a child.
  json as_http = stdio_config("normal");
  as_http["transport"] = "http";
  EXPECT_EQ(b.ok("test_mcp_stdio_connection", {{"config", as_http}}).size(), 3u);
  EXPECT_EQ(b.error("test_mcp_stdio_connection", {{"config", {{"transport", "stdio"}}}}),
            "STDIO transport requires a command");
  // The command cannot be started and has a token among its arguments. The error may name the
  // program, but the token must appear neither there nor in the log.
  std::string missing = b.error("test_mcp_stdio_connection",
                                {{"config", {{"transport", "stdio"}, {"command", "/no/such/server --token=tok-1234567890"}}}});
  EXPECT_TRUE(missing.starts_with("Failed to create STDIO transport for: /no/such/server")) << missing;
  EXPECT_EQ(missing.find("tok-1234567890"), std::string::npos) << missing;
  EXPECT_EQ(b.log_output().find("tok-1234567890"), std::string::npos);
  // Reads the log again, so the child started for the "http" configuration is covered too.
  for (int pid : started_pids(fake_log))
    EXPECT_TRUE(qm::test::wait_until([&] { return process_gone(pid); }, 2s, 20ms)) << pid;
}

TEST_F(McpConnections, AToolListChangeRelistsOnceAndRewritesTheFiles) {
  // Subscribes before the server is added, so that the event cannot pass before anyone listens.
  test::EventStream events(b.url().port, b.url().token);
  const std::string id = add_server("Files: main", "change");
  ASSERT_EQ(b.ok("list_mcp_server_tools", {{"id", id}}).size(), 3u);
  auto got = events.wait_for("mcp-tools-changed", {}, 20s);
  ASSERT_TRUE(got) << b.log_output();
  auto ev = events.events()[*got].data;
  // The count is the one after the change: three tools at first, four with the added one.
  EXPECT_EQ(ev, json({{"server_id", id}, {"server_name", "Files: main"}, {"tool_count", 4}}));
  // The colon in the server's name becomes an underscore and the space stays: "Files: main" gives
  // "Files_ main". The slash in the tool name "added/one" is replaced in the same way for the file
  // name.
  const fs::path folder = b.app_data() / "mcp-tools" / "Files_ main";
  // The event may arrive before the file is written, so the file is waited for separately.
  ASSERT_TRUE(qm::test::wait_until([&] { return fs::exists(folder / "added_one.json"); }, 5s, 20ms));
  std::ifstream in(folder / "added_one.json");
  std::stringstream text;
  text << in.rdbuf();
  // The exact text fixes the file format: keys sorted at every level, two spaces of indent and no
  // newline at the end.
  EXPECT_EQ(text.str(),
            "{\n"
            "  \"description\": \"New\",\n"
            "  \"inputSchema\": {\n"
            "    \"properties\": {\n"
            "      \"alpha\": {\n"
            "        \"type\": \"number\"\n"
            "      },\n"
            "      \"zeta\": {\n"
            "        \"type\": \"string\"\n"
            "      }\n"
            "    },\n"
            "    \"type\": \"object\"\n"
            "  },\n"
            "  \"name\": \"added/one\"\n"
            "}");
  // One listing to connect, one after the change; no second event.
  std::this_thread::sleep_for(300ms);  // room for a wrong second refresh to show
  EXPECT_EQ(lists(fake_log), 2u);
  std::size_t changed = 0;
  for (const auto& e : events.events()) changed += e.name == "mcp-tools-changed";
  EXPECT_EQ(changed, 1u);
}

// A server that gives the handshake no answer it can use fails the test within its bound, and
// the error says what the server did instead.
struct HandshakeFault {
  // Goes into FAKE_MODE and is also the name of the test case, so it may hold only letters, digits
  // and underscores, as GoogleTest demands.
  const char* mode;
  // Compared with the end of the error. For "otherid" it begins after the request number, so that
  // number is not fixed here.
  const char* cause;
};
// WithParamInterface adds GetParam() without a second Test base, so the fixture above can be used
// as it is.
class McpHandshakeFault : public McpConnections, public ::testing::WithParamInterface<HandshakeFault> {};

TEST_P(McpHandshakeFault, FailsTheTestWithinItsBoundAndSaysWhatTheServerSent) {
  auto started = std::chrono::steady_clock::now();
  std::string err = b.error("test_mcp_stdio_connection", {{"config", stdio_config(GetParam().mode)}});
  auto took = std::chrono::steady_clock::now() - started;
  // The compared start stops before the duration, so the handshake limit can change without
  // breaking this test as long as the whole command stays below 25 seconds.
  EXPECT_TRUE(err.starts_with("Failed to establish MCP connection via STDIO: request timeout after ")) << err;
  EXPECT_TRUE(err.ends_with(GetParam().cause)) << err;
  EXPECT_LT(took, 25s);
  auto pids = started_pids(fake_log);
  // One start: a handshake that ran out of time is not tried again with a second child.
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(qm::test::wait_until([&] { return process_gone(pids[0]); }, 2s, 20ms));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, McpHandshakeFault,
    ::testing::Values(HandshakeFault{"silent", ": the server sent nothing in that time"},
                      HandshakeFault{"badutf8", ": the server sent a message that is not valid UTF-8"},
                      HandshakeFault{"otherid", ", which nothing was waiting for"}),
    [](const auto& info) { return std::string(info.param.mode); });

TEST_F(McpConnections, AnHttpEndpointThatNeverAnswersFailsTheTestWithinItsBound) {
  test::SilentServer silent;
  auto started = std::chrono::steady_clock::now();
  std::string err = b.error("test_mcp_connection", {{"endpoint", silent.url() + "/mcp"}});
  EXPECT_TRUE(err.starts_with("Failed to connect to MCP server via HTTP")) << err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
  // After the failed test the listing still agrees with the table's rows that are not marked as
  // deleted.
  EXPECT_EQ(b.ok("list_mcp_servers").size(), b.db().query_scalar<std::size_t>("SELECT COUNT(*) FROM tools WHERE deleted_at IS NULL"));
}

// A streamable-HTTP server that answers in plain JSON and records each request's headers.
class HeaderRecorder {
 public:
  HeaderRecorder()
      : server_([this](httplib::Server& s) {
          s.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
            // With exceptions turned off, a body that is not JSON gives a discarded value. It is
            // then no object and is recorded with an empty method instead of throwing inside the
            // handler.
            json m = json::parse(req.body, nullptr, false);
            {
              // The handler runs on the server's threads while the test may call seen(), so the
              // list is locked, but just for the insertion.
              std::lock_guard lk(mu_);
              seen_.push_back({req.get_header_value("X-Api-Key"), m.is_object() ? m.value("method", "") : ""});
            }
            // A message without an id is a notification: it is accepted with 202 and no body,
            // after its header has been recorded.
            if (!m.is_object() || !m.contains("id")) {
              res.status = 202;
              return;
            }
            json result = json::object();
            // The answer repeats the protocol version the client offered, so the handshake agrees
            // on it whatever that is. Methods not named here get an empty result.
            if (m["method"] == "initialize")
              result = {{"protocolVersion", m["params"]["protocolVersion"]},
                        {"capabilities", {{"tools", json::object()}}},
                        {"serverInfo", {{"name", "recorder"}, {"version", "1"}}}};
            else if (m["method"] == "tools/list")
              result = {{"tools", json::array({{{"name", "ping"}, {"inputSchema", {{"type", "object"}}}}})}};
            res.set_header("Mcp-Session-Id", "session-1");
            res.set_content(json({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}}).dump(), "application/json");
          });
          // 405 tells the client that this server offers no event stream of its own, so answers
          // come only in reply to a POST.
          s.Get("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
          s.Delete("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        }) {}
  std::string url() const { return server_.url("/mcp"); }
  // Returns a copy made under the lock, so the caller can loop over it while further requests are
  // being recorded.
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> seen_;  // header value, method
  // Declared last, so that the mutex and the list exist before the server can take a request and
  // are destroyed only after it has gone.
  test::HttpServer server_;
};

TEST_F(McpConnections, CustomHeadersReachTheServerOnEveryRequest) {
  HeaderRecorder server;
  const std::string secret = "header-secret-abcdef123456";
  const std::string id = b.ok("create_mcp_server", {{"name", "Remote"},
                                                    {"endpoint", server.url()},
                                                    {"config", {{"transport", "http"}, {"headers", {{"X-Api-Key", secret}}}}}})["id"];
  json tools = b.ok("list_mcp_server_tools", {{"id", id}});
  // The recorder's tool has no description, which must show as null here as it does for a child
  // process.
  ASSERT_EQ(tools, json::array({{{"name", "ping"}, {"description", nullptr}}}));
  auto seen = server.seen();
  std::set<std::string> methods;
  // Covers notifications as well as requests, since both are recorded.
  for (const auto& [value, method] : seen) {
    EXPECT_EQ(value, secret) << method;
    methods.insert(method);
  }
  // Without this check the loop above would pass on an empty list.
  EXPECT_TRUE(methods.count("initialize") && methods.count("tools/list"));
  EXPECT_EQ(b.log_output().find(secret), std::string::npos);
}

}  // namespace
}  // namespace qm::library_test
