// The tool-list subscription of servers that speak the newest protocol: the checks on its first
// message in their order, the cancellation sent with each refusal, and the forwarding after it.

#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// Each test scripts a FakeMcp server with JSON steps, connects a client to it and compares what
// the client logs, sends back and forwards with what the table row expects. The builders below
// produce the steps, and listen() wraps them into an answer that stays open. "$id" in a step
// becomes the id of the request being answered, "$id_text" the same id as text. Every row starts a
// fake of its own, so counts of received requests belong to that row alone.
const Json kNewest = answer({{"protocolVersion", "2026-07-28"}, {"capabilities", {{"tools", {{"listChanged", true}}}}}});

Json note(const std::string& method, Json params) {
  return Json{{"message", {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}}};
}
// The subscription id travels inside _meta, and the client compares it with the id of its own
// listen request.
Json meta(Json id) { return Json{{"io.modelcontextprotocol/subscriptionId", std::move(id)}}; }
Json ack(Json filter, Json id = "$id") {
  return note("notifications/subscriptions/acknowledged", {{"notifications", std::move(filter)}, {"_meta", meta(std::move(id))}});
}
// With nullopt the whole _meta object is left out, which is a different case from an id that is
// present but wrong.
Json tools_changed(std::optional<Json> id = Json("$id")) {
  Json params = Json::object();
  if (id) params["_meta"] = meta(*id);
  return note("notifications/tools/list_changed", params);
}
// The listen request's answer: these steps, and no final answer while the subscription lasts.
Json listen(std::vector<Json> steps) { return Json{{"never", true}, {"before", steps}}; }

// Keeps just the handler's own lines of one level, in log order, so that a warning logged under
// another target cannot upset the exact comparison with the expected list.
std::vector<std::string> lines(LogCapture& logs, log::Level level) {
  std::vector<std::string> out;
  for (auto& l : logs.take())
    if (l.target == "quillmere_agent_core::mcp::handler" && l.level == level) out.push_back(l.message);
  return out;
}

struct EstablishCase {
  const char* name;
  Json listen_answer;
  std::optional<std::string> refusal;  // the reason, or none when established
  bool cancellation;                   // whether the refusal sends one
};

// The refusal text is used twice: as the tail of the WARN line and as the reason in the
// cancellation, so both must carry the same words. The "error answer" row is refused without a
// cancellation, because the error has already answered the listen request.
TEST(McpSubscription, FirstMessageChecksRunInOrderAndEachRefusalSendsItsCancellation) {
  const Json tools_only = {{"toolsListChanged", true}};
  const std::vector<EstablishCase> cases = {
      {"acknowledged", listen({ack(tools_only)}), std::nullopt, false},
      {"empty filter acknowledged", listen({ack(Json::object())}), std::nullopt, false},
      {"unrequested prompts", listen({ack({{"toolsListChanged", true}, {"promptsListChanged", true}})}),
       "subscription acknowledged an unrequested filter", true},
      {"unrequested resource", listen({ack({{"resourceSubscriptions", {"mem://x"}}})}),
       "subscription acknowledged an unrequested filter", true},
      {"text id for a number id", listen({ack(tools_only, "$id_text")}), "subscription acknowledgment ID mismatch", true},
      {"no id", listen({note("notifications/subscriptions/acknowledged", {{"notifications", tools_only}})}),
       "subscription acknowledgment ID mismatch", true},
      // The id check comes before the kind check: a change without the id is an id mismatch.
      {"change before ack, no id", listen({tools_changed(std::nullopt), ack(tools_only)}),
       "subscription acknowledgment ID mismatch", true},
      {"change before ack", listen({tools_changed(), ack(tools_only)}),
       "notification received before subscription acknowledgment", true},
      {"error answer", {{"error", {{"code", -32601}, {"message", "no listen"}}}},
       "Mcp error: {\"code\":-32601,\"message\":\"no listen\"}", false},
      {"no acknowledgement in time", listen({}), "subscription acknowledgment timed out", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "tools/list" is scripted for the request at the end of the loop, which must work after a
    // refusal too.
    FakeMcp fake(Json{{"initialize", kNewest},
                      {"methods", {{"subscriptions/listen", {c.listen_answer}}, {"tools/list", {tools_page(0, 1, std::nullopt)}}}}});
    // Just the row without any step runs into this limit; the others are settled by the first
    // message the server sends.
    mcp::McpLimits limits;
    // Long enough for any acknowledgement the fake sends at once, even on a loaded machine.
    limits.subscription_ack_timeout = 1500ms;
    // The capture must exist before the connect, since the warning is logged while connecting and
    // is read right afterwards without waiting.
    LogCapture logs;
    auto client = fake.connect_stdio(mcp::with_limits(mcp::new_connection_builder("s", std::make_shared<CountingCallback>()), limits), true);
    ASSERT_TRUE(client) << client.error().full();
    auto listens = fake.received("subscriptions/listen");
    ASSERT_EQ(listens.size(), 1u);
    // The client asks for tool-list changes and nothing else. That is why an acknowledgement
    // naming prompts or a resource counts as unrequested, while an empty filter, which grants
    // less, is accepted.
    EXPECT_EQ(listens[0]["params"], Json({{"notifications", {{"toolsListChanged", true}}}}));
    auto warns = lines(logs, log::Level::Warn);
    if (c.refusal) {
      // Comparing the whole list also proves that a refusal is logged once.
      EXPECT_EQ(warns, std::vector<std::string>{"MCP server 's' did not accept subscriptions/listen: " + *c.refusal});
    } else {
      // front() is evaluated only when the expectation fails, so it is not called on an empty
      // list.
      EXPECT_TRUE(warns.empty()) << warns.front();
    }
    if (c.cancellation) {
      // The cancellation may reach the server after the connect has returned, so wait for it
      // before counting.
      ASSERT_TRUE(fake.wait_for("notifications/cancelled"));
      auto cancels = fake.received("notifications/cancelled");
      ASSERT_EQ(cancels.size(), 1u);
      EXPECT_EQ(cancels[0]["params"], Json({{"requestId", listens[0]["id"]}, {"reason", *c.refusal}}));
    } else {
      EXPECT_TRUE(fake.received("notifications/cancelled").empty());
    }
    // The connection stays usable either way.
    auto tools = mcp::list_server_tools(*client, "s", {});
    EXPECT_TRUE(tools) << tools.error().full();
  }
}

// Each row takes away one of the three conditions and keeps the other two, so a listen request in
// any row points to the condition that was ignored.
TEST(McpSubscription, NoListenRequestUnlessNewestProtocolAndACallback) {
  struct Case {
    const char* name;
    bool server_newest;
    bool prefer;
    bool callback;
  };
  for (const Case& c : {Case{"older server", false, true, true}, Case{"not preferred", true, false, true},
                        Case{"no callback", true, true, false}}) {
    SCOPED_TRACE(c.name);
    // The server would acknowledge a listen request if one came, so its absence is the client's
    // decision.
    Json script = {{"methods", {{"subscriptions/listen", {listen({ack({{"toolsListChanged", true}})})}}}}};
    // A server that speaks the newest version answers it only when offered it.
    if (!c.server_newest) {
      script["initialize"] = answer({{"protocolVersion", "2025-11-25"}, {"capabilities", Json::object()}});
    } else if (c.prefer) {
      script["initialize"] = kNewest;
    }
    FakeMcp fake(script);
    std::shared_ptr<mcp::McpNotificationCallback> cb;
    if (c.callback) cb = std::make_shared<CountingCallback>();
    auto client = fake.connect_stdio(mcp::new_connection_builder("s", cb), c.prefer);
    ASSERT_TRUE(client) << client.error().full();
    // One round trip, so that a listen request would have arrived before its answer.
    (void)client->request("tools/list", Json::object(), {}, {});
    EXPECT_TRUE(fake.received("subscriptions/listen").empty());
  }
}

struct ForwardCase {
  const char* name;
  std::vector<Json> after_ack;
  // A nonzero count is waited for; zero is checked last, once the row's log line has appeared.
  std::size_t callbacks;
  std::optional<std::string> failure;  // the reason of the WARN line and the cancellation
  std::optional<std::string> ended;    // the start of the INFO line
};

TEST(McpSubscription, ForwardingTurnsChangesIntoRefreshesAndEndsOnTheFirstFault) {
  const std::vector<ForwardCase> cases = {
      {"change forwarded", {tools_changed()}, 1, std::nullopt, std::nullopt},
      {"change without the id", {tools_changed(std::nullopt)}, 0, "subscription notification ID mismatch", std::nullopt},
      {"prompts change outside the filter",
       {note("notifications/prompts/list_changed", {{"_meta", meta("$id")}})},
       0, "subscription notification was outside the acknowledged filter", std::nullopt},
      {"cancellation of another request", {note("notifications/cancelled", {{"requestId", 999}, {"_meta", meta("$id")}})},
       0, "subscription cancellation ID mismatch", std::nullopt},
      {"server ends it", {note("notifications/cancelled", {{"requestId", "$id"}, {"reason", "bye"}})}, 0, std::nullopt,
       "MCP subscription for 's' ended: Some("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row passes the acknowledgement first, so a fault that follows belongs to the
    // forwarding and not to the opening checks.
    std::vector<Json> steps = {ack({{"toolsListChanged", true}})};
    steps.insert(steps.end(), c.after_ack.begin(), c.after_ack.end());
    FakeMcp fake(Json{{"initialize", kNewest}, {"methods", {{"subscriptions/listen", {listen(steps)}}}}});
    auto counter = std::make_shared<CountingCallback>();
    LogCapture logs;
    auto client = fake.connect_stdio(mcp::new_connection_builder("s", counter), true);
    ASSERT_TRUE(client) << client.error().full();
    // at() throws if no listen request arrived, which fails the test instead of reading past the
    // end.
    const Json listen_id = fake.received("subscriptions/listen").at(0)["id"];
    if (c.callbacks) {
      // The change is forwarded independently of the connect, which may return before the callback
      // has run.
      EXPECT_TRUE(wait_until([&] { return counter->count() == c.callbacks; }, 5s));
    }
    if (c.failure) {
      ASSERT_TRUE(fake.wait_for("notifications/cancelled"));
      EXPECT_EQ(fake.received("notifications/cancelled")[0]["params"],
                Json({{"requestId", listen_id}, {"reason", *c.failure}}));
      // The log line and the cancellation have no fixed order here, so the log is polled as well.
      ASSERT_TRUE(wait_until([&] { return logs.text().find("MCP subscription for 's' failed: " + *c.failure) != std::string::npos; }));
    }
    if (c.ended) {
      ASSERT_TRUE(wait_until([&] { return logs.text().find(*c.ended) != std::string::npos; }));
      // A subscription the server ended itself gets no cancellation in return.
      EXPECT_TRUE(fake.received("notifications/cancelled").empty());
    }
    if (!c.callbacks) {
      // The WARN or INFO line waited for above shows that the message was handled, so zero here
      // means it was not forwarded, not that the look came too early.
      EXPECT_EQ(counter->count(), 0u);
    }
  }
}

}  // namespace
}  // namespace qm::test
