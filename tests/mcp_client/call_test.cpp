// Tool calls, reads and prompt fetches against the scripted fake: progress that reaches the
// caller before the call returns, the limits with and without reset on progress, the input
// rounds a server may ask for, and the one cancellation a dropped call owes the server.

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "agent-core/mcp/call.h"
#include "agent-core/mcp/elicitation.h"
#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// Builds one script step for the fake: a ready JSON-RPC progress notification. Callers pass "$id"
// as the token when the client should match it to its running call, and "$id_text" when it must
// not. The total is fixed at 3 whatever n is, so the limits test sends 40 of 3 as its last step.
Json progress(const char* token_field, int n) {
  return Json{{"message",
               {{"jsonrpc", "2.0"},
                {"method", "notifications/progress"},
                {"params", {{"progressToken", token_field}, {"progress", n}, {"total", 3}}}}}};
}

// The extra pair of braces matters: a brace list made only of key and value pairs becomes an
// object, so one more level is needed to make content an array holding a single text block.
Json tool_result(const std::string& text) {
  return Json{{"content", {{{"type", "text"}, {"text", text}}}}};
}

// A null requests value leaves inputRequests out, while an empty object is sent as an empty field.
// So input_required(nullptr, "s") is a state-only round, and input_required(Json::object(),
// std::nullopt) is an answer with nothing to act on, which the rounds test expects to fail.
Json input_required(Json requests, std::optional<std::string> state) {
  Json r = {{"resultType", "input_required"}};
  if (!requests.is_null()) r["inputRequests"] = std::move(requests);
  if (state) r["requestState"] = *state;
  return r;
}

// The schema asks for one text member, "said", the same member RecordingElicitation fills in.
// Renaming it on one side only would make the answers carry a member the schema never requested.
Json elicit(const std::string& message) {
  return Json{{"method", "elicitation/create"},
              {"params",
               {{"message", message},
                {"requestedSchema", {{"type", "object"}, {"properties", {{"said", {{"type", "string"}}}}}}}}}};
}

// Records the elicitations it sees and accepts each with its message.
struct RecordingElicitation : mcp::McpElicitationHandler {
  // Guards seen while questions are being recorded. The key order test reads seen without the
  // lock, which relies on the call having returned, with no question still to come.
  std::mutex mu;
  std::vector<std::string> seen;
  struct Answered final : mcp::PendingElicitation {
    explicit Answered(std::string said) : said(std::move(said)) {}
    // Returns at once and ignores the token, so a round answered by this handler never waits and
    // cannot be stopped halfway.
    std::optional<mcp::ElicitationOutcome> wait(const rt::CancellationToken&) override {
      return mcp::ElicitationOutcome{mcp::ElicitationOutcome::Action::Accept, Json{{"said", said}}};
    }
    std::string said;
  };
  // The question's own message becomes the answer, which lets a test tell which question an answer
  // belongs to: asking "name?" gives the content {"said": "name?"}. The server name and the token
  // are not used.
  std::unique_ptr<mcp::PendingElicitation> elicit(std::string, mcp::ElicitationPrompt prompt,
                                                  rt::CancellationToken) override {
    std::lock_guard lock(mu);
    seen.push_back(prompt.message);
    return std::make_unique<Answered>(prompt.message);
  }
};


TEST(McpCallProgress, ReachesTheCallbackBeforeTheCallReturns) {
  struct Case {
    const char* name;
    Json before;  // steps the server takes before its answer
    int expected_calls;
  };
  // Takes the step by value, so the delay goes onto a copy. With 30 ms between them the
  // notifications reach the client one by one, whereas the undelayed case lets them arrive
  // together with the answer.
  auto spaced = [](Json step) {
    step["delay_ms"] = 30;
    return step;
  };
  // The first two cases differ only in timing and must both give three callbacks, so none may be
  // lost when the answer is right behind them. The third sends two notifications under a token of
  // the wrong type and expects no callback, though the call itself still succeeds.
  const std::vector<Case> cases = {
      {"spaced out", {spaced(progress("$id", 1)), spaced(progress("$id", 2)), spaced(progress("$id", 3))}, 3},
      {"together with the answer", {progress("$id", 1), progress("$id", 2), progress("$id", 3)}, 3},
      {"a text token never matches the number", {progress("$id_text", 1), progress("$id_text", 2)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connect_fake(Json{{"tools/call", {{{"before", c.before}, {"result", tool_result("done")}}}}});
    // Needs no lock, because the waiting form of the call runs the callback on this thread. A test
    // of the asynchronous form has to use something like the atomic counter further down.
    std::vector<Json> seen;
    auto r = mcp::call_mcp_tool(
        conn.connection, "work", Json::object(),
        [&](const std::string& server, const std::string& tool, const Json& p) {
          EXPECT_EQ(server, "fake");
          EXPECT_EQ(tool, "work");
          seen.push_back(p);
        },
        {});
    ASSERT_TRUE(r) << r.error().full();
    // The callback runs on the caller's thread: what it saw by now came before the return.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.expected_calls));
    // The size was asserted just before, so the indexing stays in range. The values must be 1, 2,
    // 3 in that order, which also catches notifications that were reordered or delivered twice.
    for (int i = 0; i < c.expected_calls; ++i) EXPECT_EQ(seen[i]["progress"], i + 1);
  }
}

// The call waited for, or completed on the reader (its caller waits here for the completion).
mcp::McpResult<Json> call_tool(bool completed_on_reader, const mcp::McpToolConnection& connection, const std::string& tool,
                               mcp::McpProgressCallback on_progress) {
  if (!completed_on_reader) return mcp::call_mcp_tool(connection, tool, Json::object(), std::move(on_progress), {});
  // The completion holds a reference to this local promise. That is valid because get() keeps the
  // function from returning until the value is set. The completion must run exactly once: a second
  // set_value would throw, and none at all would leave get() waiting.
  std::promise<mcp::McpResult<Json>> outcome;
  auto got = outcome.get_future();
  mcp::call_mcp_tool_async(connection, tool, Json::object(), std::move(on_progress), {},
                           [&outcome](mcp::McpResult<Json> r) { outcome.set_value(std::move(r)); });
  return got.get();
}

TEST(McpCallProgress, ResetOnProgressLivesToTheTotalLimitWithoutItEndsAtTheRequestLimit) {
  // The server reports progress every 100 ms for 4 s and never answers.
  Json steps = Json::array();
  // 40 steps of 100 ms make 4 s of progress, longer than the 1500 ms total limit, so in both cases
  // it is a limit that ends the call and not the end of the script.
  for (int i = 1; i <= 40; ++i) {
    Json s = progress("$id", i);
    s["delay_ms"] = 100;
    steps.push_back(s);
  }
  struct Case {
    bool reset;
    std::chrono::milliseconds expected_limit;
    const char* expected_reason;
  };
  for (bool on_reader : {false, true}) {
    // With reset, each notification starts the 400 ms request limit anew, so it never runs out at
    // 100 ms spacing and the 1500 ms total ends the call. Without reset, the notifications at
    // about 100, 200 and 300 ms change nothing and the call ends at 400 ms. The reason text tells
    // the server which limit it was.
    for (const auto& c : {Case{true, 1500ms, "maximum total timeout exceeded"}, Case{false, 400ms, "request timeout"}}) {
      SCOPED_TRACE(std::string(on_reader ? "completed on the reader, " : "waited for, ") + (c.reset ? "reset" : "no reset"));
      mcp::McpCallLimits limits{400ms, 1500ms, c.reset};
      auto conn = connect_fake(Json{{"tools/call", {{{"before", steps}, {"never", true}}}}}, limits);
      // Atomic because the asynchronous form may run the callback on a thread other than the one
      // that reads the count.
      std::atomic<int> calls{0};
      const auto started = std::chrono::steady_clock::now();
      auto r = call_tool(on_reader, conn.connection, "work", [&](const std::string&, const std::string&, const Json&) { ++calls; });
      const auto took = std::chrono::steady_clock::now() - started;
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, mcp::McpError::Kind::Timeout);
      EXPECT_EQ(r.error().limit, c.expected_limit);
      EXPECT_GE(took, c.expected_limit);
      // The margin of one second allows for a slow machine and still separates the limits: without
      // reset the call must take less than 1400 ms, which a call ended by the 1500 ms total cannot
      // do.
      EXPECT_LT(took, c.expected_limit + 1000ms);
      if (c.reset) {
        // At one notification per 100 ms at most four fit into the first 400 ms, so a fifth shows
        // that the call outlived its request limit.
        EXPECT_GE(calls.load(), 5);  // 1.5 s of progress every 100 ms, well past 400 ms
      }
      // The call can return before its notice has reached the fake, so the test waits for it. The
      // assertion also protects the next line, since front() needs at least one message.
      ASSERT_TRUE(conn.fake->wait_for("notifications/cancelled", 1, 20s));
      EXPECT_EQ(conn.fake->received("notifications/cancelled").front()["params"]["reason"], c.expected_reason);
    }
  }
}

TEST(McpCallRounds, InputRoundsOfAToolCall) {
  struct Case {
    const char* name;
    Json answers;  // the server's answers to tools/call, in order
    bool with_handler_record = true;
    std::size_t expected_requests;
    std::optional<std::string> expected_error;  // none: the call succeeds
    // Null means that no second request is compared. Otherwise the listed keys must match, and
    // inputResponses must be present or absent exactly as it is here.
    Json expected_second_params;                // keys of the second request to compare, when set
  };
  const Json sampling = {{"method", "sampling/createMessage"}, {"params", {{"messages", Json::array()}}}};
  const Json roots = {{"method", "roots/list"}};
  // The case of ten rounds scripts one answer but expects ten requests, so it relies on the fake
  // repeating its last answer. In the sampling case the roots request "a" could be answered, but
  // "b" fails the whole round, so one request is all the server sees and no partial answer leaves.
  const std::vector<Case> cases = {
      {"an elicitation, then the result",
       {{{"result", input_required({{"ask", elicit("name?")}}, "s1")}}, {{"result", tool_result("ok")}}},
       true, 2, std::nullopt,
       {{"inputResponses", {{"ask", {{"action", "accept"}, {"content", {{"said", "name?"}}}}}}},
        {"requestState", "s1"}}},
      {"roots answered from the handler's folder",
       {{{"result", input_required({{"r", roots}}, std::nullopt)}}, {{"result", tool_result("ok")}}},
       true, 2, std::nullopt,
       {{"inputResponses", {{"r", {{"roots", {{{"uri", "file:///home/u/proj/"}, {"name", "proj"}}}}}}}}}},
      {"a state-only round leaves inputResponses absent",
       {{{"result", input_required(nullptr, "only-state")}}, {{"result", tool_result("ok")}}},
       true, 2, std::nullopt, {{"requestState", "only-state"}}},
      {"the 10th input-required answer fails",
       {{{"result", input_required({{"r", roots}}, "again")}}},
       true, 10, "input_required did not complete within 10 MRTR rounds", nullptr},
      {"sampling is refused and roots before it are not sent",
       {{{"result", input_required({{"a", roots}, {"b", sampling}}, std::nullopt)}}},
       true, 1, "Mcp error: -32600: the server asked for sampling, which Quillmere does not offer", nullptr},
      {"neither input requests nor state",
       {{{"result", input_required(Json::object(), std::nullopt)}}},
       true, 1, "Unexpected response type", nullptr},
      {"an answer of another kind", {{{"result", {{"tools", Json::array()}}}}}, true, 1, "Unexpected response type",
       nullptr},
      {"no handler record",
       {{{"result", input_required(nullptr, "s")}}},
       false, 1, "Mcp error: -32600: the server asked for input this client cannot provide here", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connect_fake(Json{{"tools/call", c.answers}}, std::nullopt, std::make_shared<RecordingElicitation>());
    // Cleared only after connecting, so the handshake still ran with the handler and the call
    // alone finds none.
    if (!c.with_handler_record) conn.connection.handler = nullptr;
    auto r = mcp::call_mcp_tool(conn.connection, "work", Json{{"x", 1}}, nullptr, {});
    if (c.expected_error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().full(), *c.expected_error);
    } else {
      ASSERT_TRUE(r) << r.error().full();
    }
    auto sent = conn.fake->received("tools/call");
    ASSERT_EQ(sent.size(), c.expected_requests);
    // The first request must look like a plain call. Fields of an input round may appear only once
    // the server has asked for something.
    EXPECT_FALSE(sent.front()["params"].contains("inputResponses"));
    EXPECT_FALSE(sent.front()["params"].contains("requestState"));
    if (!c.expected_second_params.is_null()) {
      // A server gets the whole call again in each round, so name and arguments must be repeated
      // beside the answers. Access to index 1 is in range, because the cases that set these params
      // also expect two requests.
      const Json& p = sent.at(1)["params"];
      EXPECT_EQ(p["name"], "work");
      EXPECT_EQ(p["arguments"], Json({{"x", 1}}));
      // The loop below looks only at expected keys and would miss an extra inputResponses, even an
      // empty one. This check catches it in the state-only round.
      EXPECT_EQ(p.contains("inputResponses"), c.expected_second_params.contains("inputResponses"));
      for (auto it = c.expected_second_params.begin(); it != c.expected_second_params.end(); ++it)
        EXPECT_EQ(p[it.key()], *it) << it.key();
    }
  }
}

TEST(McpCallRounds, InputRequestsAreAnsweredInKeyOrderOneAtATime) {
  auto handler = std::make_shared<RecordingElicitation>();
  // The script lists "b" before "a", yet the handler must see "first" and then "second", so the
  // order comes from the keys and not from how the script was written. Using a resource read also
  // shows that the rounds are not limited to tool calls.
  auto conn = connect_fake(Json{{"resources/read",
                            {{{"result", input_required({{"b", elicit("second")}, {"a", elicit("first")}}, std::nullopt)}},
                             {{"result", {{"contents", {{{"uri", "x://1"}, {"text", "body"}}}}}}}}}},
                      std::nullopt, handler);
  auto r = mcp::read_mcp_resource(conn.connection, "x://1", {});
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(handler->seen, (std::vector<std::string>{"first", "second"}));
  auto sent = conn.fake->received("resources/read");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["params"]["uri"], "x://1");
  EXPECT_EQ(sent[1]["params"]["inputResponses"]["a"]["content"]["said"], "first");
}

TEST(McpCallRounds, WithoutAnElicitationHandlerTheServerGetsADecline) {
  // No elicitation handler is passed here, unlike in the rounds table. The call must still go on
  // to its second round and succeed.
  auto conn = connect_fake(Json{{"prompts/get",
                            {{{"result", input_required({{"q", elicit("sure?")}}, "st")}},
                             {{"result", {{"messages", Json::array()}}}}}}});
  auto r = mcp::fetch_prompt(conn.connection, "p", std::map<std::string, std::string>{{"k", "v"}}, {});
  ASSERT_TRUE(r) << r.error().full();
  auto sent = conn.fake->received("prompts/get");
  ASSERT_EQ(sent.size(), 2u);
  // Compares the whole object, so a decline that also carried a content member would fail.
  EXPECT_EQ(sent[1]["params"]["inputResponses"], Json({{"q", {{"action", "decline"}}}}));
  EXPECT_EQ(sent[1]["params"]["arguments"], Json({{"k", "v"}}));
}

TEST(McpCancelGuard, ADroppedCallSendsOneCancellationAnAnsweredOneNone) {
  for (const bool over_http : {false, true}) {
    SCOPED_TRACE(over_http ? "over HTTP" : "over stdio");
    // The server holds the dropped call until it has returned: it is dropped while the server
    // has it but, over HTTP, has not sent its status line yet.
    TempFolder gate("mcp-hold");
    // The file does not exist yet. Creating it is the signal that releases the held call, which is
    // why only its path goes into the script.
    const std::filesystem::path let_go = gate / "let-go";
    auto conn = connect_fake(
        Json{{"tools/call", {{{"result", tool_result("answered")}}, {{"never", true}, {"hold", let_go.string()}}}}},
        std::nullopt, nullptr, over_http);
    auto answered = mcp::call_mcp_tool(conn.connection, "quick", Json::object(), nullptr, {});
    ASSERT_TRUE(answered) << answered.error().full();

    rt::CancellationToken stop;
    // Waits for the second tools/call because "quick" was the first. Cancelling only then makes
    // sure that the server already has the call when it is dropped.
    std::thread stopper([&] {
      if (conn.fake->wait_for("tools/call", 2)) stop.cancel();
    });
    auto dropped = mcp::call_mcp_tool(conn.connection, "slow", Json::object(), nullptr, stop);
    // Join and release come before the assertions: a failing ASSERT leaves the test at once, and
    // destroying a thread that is still joinable ends the whole process.
    stopper.join();
    write_file(let_go, "");
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().kind, mcp::McpError::Kind::Cancelled);
    EXPECT_EQ(dropped.error().full(), "task cancelled for reason cancelled by user");

    // A notice of the answered call would have left before this one and shown up first.
    ASSERT_TRUE(conn.fake->wait_for("notifications/cancelled", 1));
    auto cancels = conn.fake->received("notifications/cancelled");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["params"]["reason"], "cancelled by user");
    // Index 1 is the dropped call, index 0 the answered one. Matching the id shows that the notice
    // names the right request.
    EXPECT_EQ(cancels[0]["params"]["requestId"], conn.fake->received("tools/call").at(1)["id"]);
  }
}

// Over HTTP a notice is a POST of its own, which a server that let a call run out of time may
// take in and never answer: neither the call's return nor the connection's close waits on it.
TEST(McpCancelGuard, ACallThatRanOutOfTimeOverHttpWaitsNotOnItsNotice) {
  TempFolder gate("mcp-hold");
  const std::filesystem::path let_go = gate / "let-go";
  // The call runs out before the server's status line; the notice is held the same way.
  const Json held = {{"never", true}, {"hold", let_go.string()}};
  // Both the call and its notice are held until the file appears. The limits are 150 ms for the
  // request, no total limit and no reset on progress.
  auto conn = connect_fake(Json{{"tools/call", {held}}, {"notifications/cancelled", {held}}},
                           mcp::McpCallLimits{150ms, std::nullopt, false}, nullptr, true);
  std::optional<mcp::McpResult<Json>> result;
  std::atomic<bool> returned{false}, closed{false};
  // Declared before the LetGo object, so they are destroyed after it. Its destructor can then
  // still join them, and they are no longer joinable when their own turn comes.
  std::thread caller, closer;
  // Cleans up on every way out, including a failed ASSERT. The file is written before the joins,
  // since a thread stuck on the held server could otherwise keep the join waiting for good. The
  // joinable checks cover an exit before closer was started.
  struct LetGo {
    std::function<void()> fn;
    ~LetGo() { fn(); }
  } let_go_at_end{[&] {
    write_file(let_go, "");
    if (caller.joinable()) caller.join();
    if (closer.joinable()) closer.join();
  }};
  caller = std::thread([&] {
    result = mcp::call_mcp_tool(conn.connection, "work", Json::object(), nullptr, {});
    // Set after result is stored. The test reads result only once it has seen this flag, so the
    // atomic also makes the stored value visible to the other thread.
    returned = true;
  });
  // Running the call on its own thread turns a hang into a failed assertion here, where a direct
  // call would block the test.
  ASSERT_TRUE(wait_until([&] { return returned.load(); }));
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, mcp::McpError::Kind::Timeout);

  ASSERT_TRUE(conn.fake->wait_for("notifications/cancelled", 1));
  auto cancels = conn.fake->received("notifications/cancelled");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["params"]["reason"], "request timeout");
  EXPECT_EQ(cancels[0]["params"]["requestId"], conn.fake->received("tools/call").at(0)["id"]);

  // The server still holds the notice.
  closer = std::thread([&] {
    // The release file has still not been written, so close() can finish only by giving up on the
    // notice that is under way.
    conn.client.close();
    closed = true;
  });
  EXPECT_TRUE(wait_until([&] { return closed.load(); }));
}

TEST(McpCancelGuard, ANoticeThatCannotBeSentIsLoggedAtDebug) {
  LogCapture logs;
  {
    // The guard is never disarmed, so leaving the scope sends the notice. The send function fails
    // on purpose, and its error text is what the log line has to carry.
    mcp::McpCallCancelGuard guard(
        [](const std::string&, Json) -> mcp::McpResult<void> { return std::unexpected(mcp::McpError::make("Transport closed")); },
        Json(5));
  }
  {
    // Disarmed before its scope ends, as for a call that got its answer, so its send function must
    // not run. The different error text tells the two guards apart in the log.
    mcp::McpCallCancelGuard disarmed(
        [](const std::string&, Json) -> mcp::McpResult<void> { return std::unexpected(mcp::McpError::make("must not run")); },
        Json(6));
    disarmed.disarm();
  }
  std::vector<std::string> lines;
  // The notice goes from a background job: wait for its line.
  ASSERT_TRUE(wait_until([&] {
    // The filter on the target keeps log lines of other modules out of the result, which is
    // compared as a complete list below.
    for (auto& l : logs.take())
      if (l.target == "quillmere_agent_core::mcp::call") {
        EXPECT_EQ(l.level, log::Level::Debug);
        lines.push_back(l.message);
      }
    return !lines.empty();
  }));
  EXPECT_EQ(lines, (std::vector<std::string>{"Could not send MCP cancellation: Transport closed"}));
}

TEST(McpCallErrors, TextsFillTheirFields) {
  mcp::McpError timeout = mcp::McpError::make("request timeout after 30s", mcp::McpError::Kind::Timeout);
  // The message says "30s" while the expected texts say "30 s", so the duration shown to the
  // reader comes from this field and not from the message.
  timeout.limit = 30s;
  const auto server_error = mcp::McpError::make("Mcp error: -32603: boom", mcp::McpError::Kind::Server);
  struct Case {
    std::string got, expected;
  };
  // A timeout replaces the message with a text of its own, and only the tool call adds the warning
  // about effects, as a read has none to repeat. A server error keeps its message behind a prefix.
  // The last two cases build the error types directly.
  const std::vector<Case> cases = {
      {mcp::to_call_error(timeout, "files", "search").text(),
       "MCP tool 'search' on server 'files' timed out after 30 s without a response. The server may still be "
       "working; do not assume the call had no effect."},
      {mcp::to_call_error(server_error, "files", "search").text(), "MCP tool call failed: Mcp error: -32603: boom"},
      {mcp::to_resource_error(timeout, "files", "x://a").text(),
       "Reading 'x://a' from MCP server 'files' timed out after 30 s without a response."},
      {mcp::to_resource_error(server_error, "files", "x://a").text(),
       "MCP resource read failed: Mcp error: -32603: boom"},
      {mcp::McpResourceError{mcp::McpResourceError::Kind::UnknownServer, "nosuch", "", "", 0}.text(),
       "Unknown MCP server: nosuch. Check the servers listed in mcp_schema."},
      {mcp::McpSchemaError{mcp::McpSchemaError::Kind::NotFound, "s", "t", ""}.text(),
       "Schema not found for s/t. Check available tools in the catalog."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace qm::test
