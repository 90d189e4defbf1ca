// The client's answers to the server's own requests (with the id kept exactly as sent, text or
// number), the server's log messages with their levels and the 4000-byte cut, and the debounce
// of tool-list changes.

#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// Builds a script step, not a bare message: the request sits under "message", where other steps
// add keys such as "delay_ms" beside it. The id is taken as Json so that text and numbers pass
// through unchanged.
Json server_request(Json id, const std::string& method) {
  return Json{{"message", {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", Json::object()}}}};
}

// The client's answer (result or error member) to the server request with this id.
std::optional<Json> answer_to(const FakeMcp& fake, const Json& id) {
  // The record also holds the client's own requests, whose ids may equal the one sought. Those
  // carry a "method", so its absence is what marks an answer.
  for (auto& m : fake.received())
    if (!m.contains("method") && m.contains("id") && m["id"] == id && m["id"].is_string() == id.is_string())
      return m;
  return std::nullopt;
}

TEST(McpHandler, AnswersEachServerRequestAsTheTableSays) {
  struct Case {
    Json id;
    const char* method;
    std::optional<std::filesystem::path> roots;  // provider installed when set
    // Kept apart from roots because a provider may itself have no folder: "r-none" installs no
    // provider, "r-empty" installs one that returns nullopt, and both expect an empty list.
    bool install_roots;
    Json expected;  // the answer without "jsonrpc" and "id"
  };
  // A relative folder gives an empty list, not an error. An absolute one becomes a file URI with a
  // closing slash, a space written as %20, and its last component as the name; "/" has no last
  // component, so its entry has no name. Without a handler, elicitation is declined with a result,
  // while sampling and unknown methods get error -32601 with the method as the message.
  const std::vector<Case> cases = {
      {"p-1", "ping", {}, false, {{"result", Json::object()}}},
      {7, "ping", {}, false, {{"result", Json::object()}}},
      {"r-none", "roots/list", {}, false, {{"result", {{"roots", Json::array()}}}}},
      {"r-empty", "roots/list", std::nullopt, true, {{"result", {{"roots", Json::array()}}}}},
      {"r-rel", "roots/list", std::filesystem::path("work/proj"), true, {{"result", {{"roots", Json::array()}}}}},
      {"r-abs", "roots/list", std::filesystem::path("/home/u/My Proj"), true,
       {{"result", {{"roots", {{{"uri", "file:///home/u/My%20Proj/"}, {"name", "My Proj"}}}}}}}},
      {"r-root", "roots/list", std::filesystem::path("/"), true,
       {{"result", {{"roots", {{{"uri", "file:///"}}}}}}}},
      {"s", "sampling/createMessage", {}, false,
       {{"error", {{"code", -32601}, {"message", "sampling/createMessage"}}}}},
      {"e", "elicitation/create", {}, false, {{"result", {{"action", "decline"}}}}},
      {"f", "foo/bar", {}, false, {{"error", {{"code", -32601}, {"message", "foo/bar"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.id.dump());
    // Each case has its own fake and so its own record; an answer from an earlier case cannot
    // match.
    FakeMcp fake(Json{{"on_initialized", {server_request(c.id, c.method)}}});
    auto b = mcp::new_connection_builder("s", nullptr);
    if (c.install_roots) b = mcp::with_roots_provider(b, std::make_shared<RootsAt>(c.roots));
    auto client = fake.connect_stdio(b);
    ASSERT_TRUE(client) << client.error().full();
    // The answer travels separately from the handshake, so a finished connect does not mean it is
    // in the record yet.
    ASSERT_TRUE(wait_until([&] { return answer_to(fake, c.id).has_value(); }));
    Json got = *answer_to(fake, c.id);
    // answer_to has already matched the id, so only the result or error member is left to compare.
    got.erase("jsonrpc");
    got.erase("id");
    EXPECT_EQ(got, c.expected);
  }
}

TEST(McpHandler, ServerLogMessagesKeepTheirLevelAndAreCutAt4000Bytes) {
  const std::string long_ascii(5000, 'a');
  // "é" is two bytes: byte 4000 falls inside one, so the cut comes one byte earlier.
  std::string long_utf8 = std::string(3999, 'b');
  // The text is 3999 + 600 * 2 = 5199 bytes. The first "é" takes offsets 3999 and 4000, so keeping
  // 4000 bytes would leave half of it; the expected text therefore ends after the last 'b'.
  for (int i = 0; i < 600; ++i) long_utf8 += "\xc3\xa9";
  struct Case {
    Json params;
    log::Level level;
    std::string expected;
  };
  // Several server levels share one of ours: notice is logged as Info, and critical, alert and
  // emergency as Error. A missing logger shows as "-", and data that is not a string is written as
  // JSON, as with {"k":1}.
  const std::vector<Case> cases = {
      {{{"level", "debug"}, {"data", "d"}}, log::Level::Debug, "MCP server 's' log [-]: d"},
      {{{"level", "info"}, {"logger", "db"}, {"data", "i"}}, log::Level::Info, "MCP server 's' log [db]: i"},
      {{{"level", "notice"}, {"data", "n"}}, log::Level::Info, "MCP server 's' log [-]: n"},
      {{{"level", "warning"}, {"data", "w"}}, log::Level::Warn, "MCP server 's' log [-]: w"},
      {{{"level", "error"}, {"data", "e"}}, log::Level::Error, "MCP server 's' log [-]: e"},
      {{{"level", "critical"}, {"data", "c"}}, log::Level::Error, "MCP server 's' log [-]: c"},
      {{{"level", "alert"}, {"data", "a"}}, log::Level::Error, "MCP server 's' log [-]: a"},
      {{{"level", "emergency"}, {"data", {{"k", 1}}}}, log::Level::Error, "MCP server 's' log [-]: {\"k\":1}"},
      {{{"level", "info"}, {"data", long_ascii}}, log::Level::Info,
       "MCP server 's' log [-]: " + std::string(4000, 'a') + "..."},
      {{{"level", "info"}, {"data", long_utf8}}, log::Level::Info,
       "MCP server 's' log [-]: " + std::string(3999, 'b') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump().substr(0, 80));
    // Has to exist before the client connects, since the message may be logged before
    // connect_stdio returns.
    LogCapture logs;
    // The ping is scripted behind the log message, and its answer serves as the sign that the
    // client has got past that message, so no fixed sleep is needed.
    FakeMcp fake(Json{{"on_initialized",
                       {{{"message", {{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", c.params}}}},
                        server_request("done", "ping")}}});
    auto client = fake.connect_stdio(mcp::new_connection_builder("s", nullptr));
    ASSERT_TRUE(client) << client.error().full();
    ASSERT_TRUE(wait_until([&] { return answer_to(fake, "done").has_value(); }));
    std::vector<LogCapture::Line> mine;
    // Target and text are both checked, so other lines logged during the connection do not count
    // towards the single line expected below.
    for (auto& l : logs.take())
      if (l.target == "quillmere_agent_core::mcp::handler" && l.message.find(" log [") != std::string::npos)
        mine.push_back(l);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].level, c.level);
    EXPECT_EQ(mine[0].message, c.expected);
  }
}

// The bare message; callers wrap it under "message" themselves, because some steps need a delay
// beside it.
Json list_changed() {
  return Json{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}};
}

TEST(McpHandler, ABurstOfToolListChangesGivesOneCallbackAfterTheDelayAndALaterOneAnother) {
  // Three notices within 100 ms; a fourth only when the test asks for it, after the first
  // callback (the flag is down again by then).
  FakeMcp fake(Json{{"on_initialized",
                     {{{"message", list_changed()}},
                      {{"message", list_changed()}, {"delay_ms", 40}},
                      {{"message", list_changed()}, {"delay_ms", 40}}}},
                    {"methods", {{"qm/again", {{{"result", Json::object()}, {"after", {{{"message", list_changed()}}}}}}}}}});
  auto counter = std::make_shared<CountingCallback>();
  // Taken before the connection exists and so before the first notice: slow start-up can only
  // lengthen the measured span, and the 500 ms lower bound still holds.
  const auto start = std::chrono::steady_clock::now();
  auto client = fake.connect_stdio(mcp::new_connection_builder("s", counter));
  ASSERT_TRUE(client) << client.error().full();
  ASSERT_TRUE(wait_until([&] { return counter->count() >= 1; }, 5s));
  EXPECT_GE(counter->calls[0] - start, 500ms);
  // The burst's other two notices did not schedule a second refresh.
  EXPECT_FALSE(wait_until([&] { return counter->count() >= 2; }, 300ms));
  ASSERT_TRUE(client->request("qm/again", Json::object(), {}, {}));
  // The notice follows the answer and may reach the client before this time is taken. The check
  // below therefore asks for 450 ms, not the full 500.
  const auto again = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return counter->count() >= 2; }, 5s));
  EXPECT_GE(counter->calls[1] - again, 450ms);
  EXPECT_EQ(counter->count(), 2u);
}

TEST(McpHandler, WithoutCallbackToolListChangesAreIgnored) {
  LogCapture logs;
  FakeMcp fake(Json{{"on_initialized", {{{"message", list_changed()}}, server_request("done", "ping")}}});
  auto client = fake.connect_stdio(mcp::new_connection_builder("s", nullptr));
  ASSERT_TRUE(client);
  ASSERT_TRUE(wait_until([&] { return answer_to(fake, "done").has_value(); }));
  // 700 ms outlasts the 500 ms delay measured in the burst test, so a refresh scheduled by the
  // notice would have logged its line by now.
  EXPECT_FALSE(wait_until([&] { return logs.text().find("reported a tool list change") != std::string::npos; }, 700ms));
}

}  // namespace
}  // namespace qm::test
