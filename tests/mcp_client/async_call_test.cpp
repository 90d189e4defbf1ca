// The asynchronous call form against the scripted fake: the call returns at once and its
// completion comes exactly once, whichever ends the call first (the answer, a limit, the token
// or the connection's end), with the error the waiting form gives; progress reaches the
// callback before the completion; answers that come in another order than the requests reach
// their own calls; input rounds go on away from the reader.

#include <thread>

#include "agent-core/mcp/call.h"
#include "agent-core/mcp/elicitation.h"
#include "platform/runtime/oneshot.h"
#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/wait.h"

namespace qm::test::async_calls {
namespace {

using namespace std::chrono_literals;
using Kind = mcp::McpError::Kind;

Json progress_step(int n, int delay_ms) {
  return Json{{"delay_ms", delay_ms},
              {"message",
               {{"jsonrpc", "2.0"},
                {"method", "notifications/progress"},
                {"params", {{"progressToken", "$id"}, {"progress", n}}}}}};
}

Json tool_result(const std::string& text) { return Json{{"content", {{{"type", "text"}, {"text", text}}}}}; }

// Returns once the process's deadline timer has made its run `limit` from now: every limit of a
// call started before has had its run by then, since the timer runs its deadlines one after
// another in their order.
void let_limits_pass(std::chrono::milliseconds limit) {
  rt::OneShot<bool> passed;
  const rt::CancellationToken witness = rt::CancellationToken().child(rt::deadline_in(limit));
  const auto registration = witness.on_cancel([passed] { passed.set(true); });
  ASSERT_TRUE(passed.wait({}, rt::deadline_in(limit + 20s)));
}

// Every completion a call got, kept for the test's thread.
struct Completions {
  std::mutex mu;
  std::vector<mcp::McpResult<Json>> got;

  std::function<void(mcp::McpResult<Json>)> sink() {
    return [this](mcp::McpResult<Json> r) {
      std::lock_guard lock(mu);
      got.push_back(std::move(r));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return got.size();
  }
  mcp::McpResult<Json> first() {
    std::lock_guard lock(mu);
    return got.at(0);
  }
};


TEST(McpAsyncCall, EachEndCompletesTheCallOnceAndLaterEndsChangeNothing) {
  struct Case {
    const char* name;
    Json response;  // the server's response to the call
    std::optional<mcp::McpCallLimits> limits;
    // What the test does once the server has the call: nothing, cancel the token, close, or let
    // the held server go on.
    enum class Then { Nothing, Cancel, Close, LetGo } then;
    std::optional<Kind> expected_error;  // none: the answer
    std::string expected_text;           // the error's full text, or the answer's text
    const char* expected_notice;         // the reason of the one cancellation notice, or none
    // The server holds the call (see below) until it has ended: it ends while the server has
    // the request but, over HTTP, has not sent its status line yet.
    bool held_to_the_end = false;
  };
  const mcp::McpCallLimits request_limit{150ms, std::nullopt, false};
  const mcp::McpCallLimits total_limit{std::nullopt, 150ms, false};
  const std::vector<Case> cases = {
      // The server is held (see below) until the call has returned.
      {"the answer", {{"result", tool_result("done")}}, std::nullopt, Case::Then::LetGo, std::nullopt, "done",
       nullptr},
      {"the request limit", {{"never", true}}, request_limit, Case::Then::Nothing, Kind::Timeout,
       "request timeout after 150ms: the server sent nothing in that time", "request timeout"},
      {"the total limit", {{"never", true}}, total_limit, Case::Then::Nothing, Kind::Timeout,
       "request timeout after 150ms: the server sent nothing in that time", "maximum total timeout exceeded"},
      {"the token", {{"never", true}}, mcp::default_call_limits(), Case::Then::Cancel, Kind::Cancelled,
       "task cancelled for reason cancelled by user", "cancelled by user"},
      {"closing the connection", {{"never", true}}, mcp::default_call_limits(), Case::Then::Close, Kind::Closed,
       "Transport closed", nullptr},
      {"the server exits", {{"exit", true}}, mcp::default_call_limits(), Case::Then::Nothing, Kind::Closed, "", nullptr},
      {"the token before the status line", {{"never", true}}, mcp::default_call_limits(), Case::Then::Cancel,
       Kind::Cancelled, "task cancelled for reason cancelled by user", "cancelled by user", true},
      {"the request limit before the status line", {{"never", true}}, request_limit, Case::Then::Nothing,
       Kind::Timeout, "request timeout after 150ms: the server sent nothing in that time", "request timeout", true},
  };
  for (const bool over_http : {false, true}) {
    for (const auto& c : cases) {
      if (over_http && c.response.contains("exit")) continue;  // the HTTP fake does not exit
      SCOPED_TRACE(std::string(c.name) + (over_http ? " over HTTP" : " over stdio"));
      // A held server takes the call in but does nothing more with it, over HTTP not even its
      // status line, until the test lets it go; held too long, it answers with an error.
      TempFolder gate("mcp-hold");
      const std::filesystem::path let_go = gate / "let-go";
      Json response = c.response;
      if (c.then == Case::Then::LetGo || c.held_to_the_end) response["hold"] = let_go.string();
      auto conn = connect_fake(Json{{"tools/call", {response}}}, c.limits, nullptr, over_http);
      rt::CancellationToken token;
      Completions done;
      mcp::call_mcp_tool_async(conn.connection, "work", Json::object(), nullptr, token, done.sink());
      // The call returned without waiting for its end: a call that waited would come back
      // completed (the answer and the limits end it by themselves). Nor did it wait for the
      // server to take it: the held server is let go only from here on, so a call that waited
      // for its status line would have had the server's error instead of the answer.
      EXPECT_EQ(done.count(), 0u);
      ASSERT_TRUE(conn.fake->wait_for("tools/call"));
      if (c.then == Case::Then::Cancel) token.cancel();
      if (c.then == Case::Then::Close) conn.client.close();
      if (c.then == Case::Then::LetGo) write_file(let_go, "");
      ASSERT_TRUE(wait_until([&] { return done.count() > 0; }));
      if (c.held_to_the_end) write_file(let_go, "");
      // Every other end after the first: none of them completes the call again.
      token.cancel();
      let_limits_pass(150ms);  // past the limits of the cases that have one
      // Settles what is still open on this thread; over stdio the reader has ended when it
      // returns.
      conn.client.close();
      ASSERT_EQ(done.count(), 1u);
      auto r = done.first();
      if (c.expected_error) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, *c.expected_error);
        if (!c.expected_text.empty()) {
          EXPECT_EQ(r.error().full(), c.expected_text);
        }
        if (*c.expected_error == Kind::Timeout) {
          EXPECT_EQ(r.error().limit, 150ms);
        }
      } else {
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_EQ((*r)["content"][0]["text"], c.expected_text);
      }
      if (c.expected_notice) {
        ASSERT_TRUE(conn.fake->wait_for("notifications/cancelled"));
      }
      auto notices = conn.fake->received("notifications/cancelled");
      ASSERT_EQ(notices.size(), c.expected_notice ? 1u : 0u);
      if (c.expected_notice) {
        EXPECT_EQ(notices[0]["params"]["reason"], c.expected_notice);
        EXPECT_EQ(notices[0]["params"]["requestId"], conn.fake->received("tools/call").at(0)["id"]);
      }
    }
  }
}

// Over HTTP a call goes out from a reader of the connection: one whose token is cancelled
// before then never leaves, and the server is owed no notice for it.
TEST(McpAsyncCall, ACallStoppedBeforeItLeftTellsTheServerNothing) {
  auto conn = connect_fake(Json{{"tools/call", {{{"result", tool_result("done")}}}}}, std::nullopt, nullptr, true);
  rt::CancellationToken token;
  token.cancel();
  Completions done;
  mcp::call_mcp_tool_async(conn.connection, "work", Json::object(), nullptr, token, done.sink());
  ASSERT_TRUE(wait_until([&] { return done.count() > 0; }));
  auto r = done.first();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Cancelled);
  // The transport stopped it before it left: the session never counted it as sent, so the
  // connection goes on as if it had not been made, and the next call is answered.
  Completions next;
  mcp::call_mcp_tool_async(conn.connection, "work", Json::object(), nullptr, {}, next.sink());
  ASSERT_TRUE(wait_until([&] { return next.count() > 0; }));
  ASSERT_TRUE(next.first()) << next.first().error().full();
  EXPECT_EQ(next.first()->at("content").at(0).at("text"), "done");
  conn.client.close();
  EXPECT_EQ(conn.fake->received("tools/call").size(), 1u);
  EXPECT_TRUE(conn.fake->received("notifications/cancelled").empty());
  EXPECT_EQ(done.count(), 1u);
}

TEST(McpAsyncCall, CallsRacingTheirLimitsAndTheTokenEachCompleteOnce) {
  // The server answers one call a millisecond or so, in order. Every other call has a limit of
  // 20 ms, the rest none; the token stops every call still open once the server has read half
  // of them. So the first calls are answered, the limited ones after them run out of time, the
  // unlimited ones are answered until the token stops the rest, and around each change an
  // answer races a limit or the token.
  constexpr int kCalls = 200;
  auto conn = connect_fake(Json{{"tools/call", {{{"before", {{{"delay_ms", 1}}}}, {"result", tool_result("ok")}}}}},
                      mcp::McpCallLimits{20ms, std::nullopt, false});
  const auto unlimited = mcp::tool_connection(conn.client, "fake", std::nullopt);
  rt::CancellationToken token;
  std::vector<Completions> done(kCalls);
  std::thread stopper([&] {
    conn.fake->wait_for("tools/call", kCalls / 2);
    token.cancel();
  });
  for (int i = 0; i < kCalls; ++i)
    mcp::call_mcp_tool_async(i % 2 ? unlimited : conn.connection, "work", Json{{"n", i}}, nullptr, token,
                             done[i].sink());
  stopper.join();
  conn.client.close();
  ASSERT_TRUE(wait_until([&] {
    for (auto& d : done)
      if (d.count() == 0) return false;
    return true;
  }));
  let_limits_pass(20ms);  // every limit had its run: none completes a call again
  std::map<std::string, int> ends;
  for (auto& d : done) {
    ASSERT_EQ(d.count(), 1u);
    auto r = d.first();
    ends[!r ? std::to_string(static_cast<int>(r.error().kind)) : "answer"]++;
  }
  EXPECT_TRUE(ends.count("answer") && ends.count(std::to_string(static_cast<int>(Kind::Timeout))) &&
              ends.count(std::to_string(static_cast<int>(Kind::Cancelled))))
      << "not every kind of end came: " << testing::PrintToString(ends);
  // At most one notice per call, and none for a call that was answered.
  std::map<std::int64_t, int> id_of;
  for (auto& m : conn.fake->received("tools/call")) id_of[m["params"]["arguments"]["n"].get<int>()] = m["id"].get<std::int64_t>();
  std::map<std::int64_t, int> notices;
  for (auto& m : conn.fake->received("notifications/cancelled")) notices[m["params"]["requestId"].get<std::int64_t>()]++;
  for (int i = 0; i < kCalls; ++i) {
    if (!id_of.count(i)) continue;
    const int n = notices.count(id_of[i]) ? notices[id_of[i]] : 0;
    EXPECT_LE(n, 1) << "call " << i;
    if (done[i].first()) {
      EXPECT_EQ(n, 0) << "call " << i;
    }
  }
}

// The calls of one connection share the timer that watches their limits: each still runs out
// at its own time. A shorter limit after a longer one, a limit that progress keeps moving, and
// a limit set after the timer was spent on one that ran out.
TEST(McpAsyncCall, EachCallsLimitRunsOutAtItsOwnTime) {
  const Json never = {{"never", true}};
  Json moving = {{"never", true}, {"before", Json::array()}};
  for (int n = 1; n <= 5; ++n) moving["before"].push_back(progress_step(n, 50));
  auto conn = connect_fake(Json{{"tools/call", {never, never, moving, never}}});
  auto limited = [&](std::chrono::milliseconds limit, bool reset) {
    return mcp::tool_connection(conn.client, "fake", mcp::McpCallLimits{limit, std::nullopt, reset});
  };
  const auto started = std::chrono::steady_clock::now();
  std::vector<Completions> done(4);
  std::vector<std::chrono::steady_clock::duration> took(4);
  auto sink = [&](int i) {
    return [&, i, inner = done[i].sink()](mcp::McpResult<Json> r) {
      took[i] = std::chrono::steady_clock::now() - started;
      inner(std::move(r));
    };
  };
  mcp::call_mcp_tool_async(limited(3000ms, false), "long", Json::object(), nullptr, {}, sink(0));
  ASSERT_TRUE(conn.fake->wait_for("tools/call", 1));
  mcp::call_mcp_tool_async(limited(200ms, false), "short", Json::object(), nullptr, {}, sink(1));
  ASSERT_TRUE(conn.fake->wait_for("tools/call", 2));
  const auto moving_sent = std::chrono::steady_clock::now() - started;
  mcp::call_mcp_tool_async(limited(300ms, true), "moving", Json::object(), nullptr, {}, sink(2));
  ASSERT_TRUE(wait_until([&] { return done[1].count() > 0; }));
  EXPECT_EQ(done[0].count(), 0u) << "the long limit ran out with the short one";
  ASSERT_TRUE(conn.fake->wait_for("tools/call", 3));
  mcp::call_mcp_tool_async(limited(150ms, false), "after", Json::object(), nullptr, {}, sink(3));
  ASSERT_TRUE(wait_until([&] {
    for (auto& d : done)
      if (d.count() == 0) return false;
    return true;
  }));
  const std::chrono::milliseconds limits[] = {3000ms, 200ms, 300ms, 150ms};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    ASSERT_EQ(done[i].count(), 1u);
    auto r = done[i].first();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Timeout);
    EXPECT_EQ(r.error().limit, limits[i]);
  }
  EXPECT_GE(took[0], 3000ms);
  // Five notices 50 ms apart (or later) each moved the limit: it ran out no sooner than a
  // limit after the last of them.
  EXPECT_GE(took[2] - moving_sent, 550ms);
  EXPECT_LT(took[2], took[0]);
  ASSERT_TRUE(conn.fake->wait_for("notifications/cancelled", 4));
  for (const auto& notice : conn.fake->received("notifications/cancelled"))
    EXPECT_EQ(notice["params"]["reason"], "request timeout");
}

TEST(McpAsyncCall, ProgressReachesTheCallbackBeforeTheCompletion) {
  struct Case {
    const char* name;
    Json response;
    std::optional<mcp::McpCallLimits> limits;
    bool callback_outlasts_limit;  // the progress callback returns only once the limit has run out
    std::size_t expected_progress;
    std::optional<Kind> expected_error;
  };
  const std::vector<Case> cases = {
      {"spaced out", {{"before", {progress_step(1, 30), progress_step(2, 30), progress_step(3, 30)}}, {"result", tool_result("ok")}},
       std::nullopt, false, 3, std::nullopt},
      {"together with the answer", {{"before", {progress_step(1, 0), progress_step(2, 0), progress_step(3, 0)}}, {"result", tool_result("ok")}},
       std::nullopt, false, 3, std::nullopt},
      // The limit runs out while the callback still runs: the completion waits for it.
      {"a limit during a slow callback", {{"before", {progress_step(1, 0)}}, {"never", true}},
       mcp::McpCallLimits{50ms, std::nullopt, false}, true, 1, Kind::Timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connect_fake(Json{{"tools/call", {c.response}}}, c.limits);
    std::atomic<int> seen{0};
    std::atomic<bool> in_callback{false};
    std::atomic<int> seen_at_completion{-1};
    std::atomic<bool> completed_in_callback{false};
    Completions done;
    auto sink = done.sink();
    mcp::call_mcp_tool_async(
        conn.connection, "work", Json::object(),
        [&](const std::string& server, const std::string& tool, const Json& p) {
          EXPECT_EQ(server, "fake");
          EXPECT_EQ(tool, "work");
          in_callback = true;
          seen = p["progress"].get<int>();
          if (c.callback_outlasts_limit) let_limits_pass(c.limits->request_timeout.value());
          in_callback = false;
        },
        {}, [&](mcp::McpResult<Json> r) {
          seen_at_completion = seen.load();
          completed_in_callback = in_callback.load();
          sink(std::move(r));
        });
    ASSERT_TRUE(wait_until([&] { return done.count() > 0; }));
    // The limits had their run and the reader has ended: nothing completes the call again.
    if (c.limits) let_limits_pass(c.limits->request_timeout.value());
    conn.client.close();
    ASSERT_EQ(done.count(), 1u);
    EXPECT_EQ(seen_at_completion.load(), static_cast<int>(c.expected_progress));
    EXPECT_FALSE(completed_in_callback.load());
    auto r = done.first();
    if (c.expected_error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.expected_error);
    } else {
      ASSERT_TRUE(r) << r.error().full();
    }
  }
}

TEST(McpAsyncCall, AnswersInAnotherOrderReachTheirOwnCalls) {
  // The first call's answer comes after the second's, with the second's. The fake cannot name
  // another request's id by itself, so the ids are the ones this connection gives its first two
  // calls (initialize took 1), checked below.
  auto result = [](const std::string& text) {
    Json r = tool_result(text);
    r["structuredContent"] = {{"answers", "$id"}};
    return r;
  };
  Json first_answer = result("first");
  first_answer["structuredContent"]["answers"] = 2;
  auto conn = connect_fake(Json{{"tools/call",
                            {{{"never", true}},
                             {{"result", result("second")},
                              {"after", {{{"message", {{"jsonrpc", "2.0"}, {"id", 2}, {"result", first_answer}}}}}}}}}},
                      std::nullopt);
  std::mutex mu;
  std::vector<std::string> order;
  std::vector<Completions> done(2);
  for (int i = 0; i < 2; ++i) {
    auto sink = done[i].sink();
    mcp::call_mcp_tool_async(conn.connection, "work", Json{{"n", i}}, nullptr, {}, [&, i, sink](mcp::McpResult<Json> r) {
      {
        std::lock_guard lock(mu);
        order.push_back(std::to_string(i));
      }
      sink(std::move(r));
    });
    ASSERT_TRUE(conn.fake->wait_for("tools/call", i + 1));
  }
  ASSERT_TRUE(wait_until([&] { return done[0].count() > 0 && done[1].count() > 0; }));
  auto sent = conn.fake->received("tools/call");
  ASSERT_EQ(sent.at(0)["id"], 2);
  ASSERT_EQ(sent.at(1)["id"], 3);
  EXPECT_EQ(order, (std::vector<std::string>{"1", "0"}));
  for (int i = 0; i < 2; ++i) {
    auto r = done[i].first();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ((*r)["content"][0]["text"], i == 0 ? "first" : "second");
    EXPECT_EQ((*r)["structuredContent"]["answers"], sent[i]["id"]);
  }
}

// Answers each elicitation only after a request of its own over the same connection got its
// answer: on the connection's reader that request could never be answered.
struct AskingBack : mcp::McpElicitationHandler {
  mcp::McpClient* client = nullptr;
  std::atomic<bool> answered{false};
  struct Pending final : mcp::PendingElicitation {
    AskingBack* owner;
    explicit Pending(AskingBack* o) : owner(o) {}
    std::optional<mcp::ElicitationOutcome> wait(const rt::CancellationToken& stop) override {
      mcp::RequestOptions o;
      o.timeout = 2000ms;
      auto r = owner->client->request("qm/whoami", Json::object(), o, stop);
      owner->answered = r.has_value();
      return mcp::ElicitationOutcome{mcp::ElicitationOutcome::Action::Accept, Json{{"said", "yes"}}};
    }
  };
  std::unique_ptr<mcp::PendingElicitation> elicit(std::string, mcp::ElicitationPrompt, rt::CancellationToken) override {
    return std::make_unique<Pending>(this);
  }
};

TEST(McpAsyncCall, InputRoundsGoOnAwayFromTheReader) {
  auto handler = std::make_shared<AskingBack>();
  Json ask = {{"method", "elicitation/create"},
              {"params",
               {{"message", "sure?"},
                {"requestedSchema", {{"type", "object"}, {"properties", {{"said", {{"type", "string"}}}}}}}}}};
  auto conn = connect_fake(Json{{"tools/call",
                            {{{"result", {{"resultType", "input_required"}, {"inputRequests", {{"q", ask}}}}}},
                             {{"result", tool_result("after the round")}}}}},
                      std::nullopt, handler);
  handler->client = &conn.client;
  Completions done;
  mcp::call_mcp_tool_async(conn.connection, "work", Json::object(), nullptr, {}, done.sink());
  ASSERT_TRUE(wait_until([&] { return done.count() > 0; }));
  auto r = done.first();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ((*r)["content"][0]["text"], "after the round");
  EXPECT_TRUE(handler->answered.load());
  auto sent = conn.fake->received("tools/call");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["params"]["inputResponses"]["q"]["content"]["said"], "yes");
}

}  // namespace
}  // namespace qm::test::async_calls
