// A server's questions to the user: the answer check against the requested schema, the path
// screen of accepted answers, what the server gets back for each outcome, the time limit, and
// the question over a real connection (offered in initialize, answered, withdrawn by the server).

#include "agent-core/mcp/elicitation.h"

#include <atomic>
#include <mutex>

#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using mcp::ElicitationOutcome;
using rt::CancellationToken;
using mcp::ElicitationPrompt;
using Action = ElicitationOutcome::Action;

// A host that answers every question with a fixed outcome, or never (it then waits until the
// asking side stops or its own token is cancelled). It remembers what it was shown and how
// many questions were withdrawn unanswered.
class ScriptedHost final : public mcp::McpElicitationHandler {
 public:
  // An empty answer makes a host that never replies. The value is fixed here and only read
  // afterwards, so Pending can look at it without the lock.
  explicit ScriptedHost(std::optional<ElicitationOutcome> answer) : answer_(std::move(answer)) {}

  // The lock covers only the recording. The returned question keeps a reference to this host, so
  // the host must outlive it; the tests hold it in a shared_ptr until they end.
  std::unique_ptr<mcp::PendingElicitation> elicit(std::string server_name, ElicitationPrompt prompt,
                                                  CancellationToken cancel) override {
    {
      std::lock_guard lock(mu_);
      asked_.push_back({std::move(server_name), std::move(prompt)});
    }
    return std::make_unique<Pending>(*this, std::move(cancel));
  }

  std::size_t asked_count() {
    std::lock_guard lock(mu_);
    return asked_.size();
  }
  // Returns a copy, so the caller can look at it after the lock is gone. At least one question
  // must have been asked, since back() on an empty vector is undefined.
  std::pair<std::string, ElicitationPrompt> last() {
    std::lock_guard lock(mu_);
    return asked_.back();
  }
  int withdrawn() const { return withdrawn_.load(); }

 private:
  class Pending final : public mcp::PendingElicitation {
   public:
    Pending(ScriptedHost& host, CancellationToken cancel) : host_(host), cancel_(std::move(cancel)) {}
    // Counts every question that did not hand out the scripted answer. That includes the Decline
    // at the end of wait(), which leaves answered_ false.
    ~Pending() override {
      if (!answered_) ++host_.withdrawn_;
    }
    std::optional<ElicitationOutcome> wait(const CancellationToken& stop) override {
      if (host_.answer_) {
        answered_ = true;
        return host_.answer_;
      }
      // Waits on two tokens as one: a child ends with its parent cancel_, and the callback ends it
      // when stop is cancelled. Cancelling the child leaves cancel_ itself untouched. The link
      // must live as long as the sleep, or stop could no longer wake it.
      CancellationToken either = cancel_.child();
      auto link = stop.on_cancel([either] { either.cancel(); });
      // There is no deadline, so only a cancelled token ends this. The time limit must come from
      // the asking side.
      rt::sleep_until(rt::kNoDeadline, either);
      // No outcome means that the asking side gave up, while a cancelled question gives a Decline.
      // When both are cancelled, stop wins.
      if (stop.is_cancelled()) return std::nullopt;
      return ElicitationOutcome{Action::Decline, {}};
    }

   private:
    ScriptedHost& host_;
    CancellationToken cancel_;
    bool answered_ = false;
  };

  std::optional<ElicitationOutcome> answer_;
  std::mutex mu_;
  std::vector<std::pair<std::string, ElicitationPrompt>> asked_;
  // Atomic because a question can be destroyed on one thread while the test polls the count on
  // another.
  std::atomic<int> withdrawn_{0};
};

// Shared by the check table and the connection tests. The limit of 18 lets the cases use 17 as
// just refused and 18 as just allowed.
const Json kAgeSchema = Json::parse(R"({"type":"object","properties":{"age":{"type":"integer","minimum":18}},
                                         "required":["age"]})");

// The check returns nothing for a good answer and otherwise a single reason, which is compared
// word for word. An answer that breaks two rules thus also fixes their order: {"name": "x"} lacks
// the required age but is refused for the unrequested name.
TEST(McpElicitation, AnswerCheckTable) {
  struct Case {
    const char* name;
    Json schema;
    Json answer;
    std::optional<std::string> reason;
  };
  // Lengths count characters, not bytes: three accented letters take six bytes in UTF-8 and still
  // fit a maxLength of 3.
  const Json text3 = Json::parse(R"({"properties":{"s":{"type":"string","maxLength":3}}})");
  // The integer rule looks at the value and not its JSON form: 30.0 passes, 20.5 and the text "30"
  // do not. A property without a type is treated as text. An unusable limit such as maxLength -1
  // is ignored, yet an empty enum is taken literally and allows nothing. A null schema acts like
  // one with no properties.
  const std::vector<Case> cases = {
      {"valid age", kAgeSchema, {{"age", 30}}, std::nullopt},
      {"below minimum", kAgeSchema, {{"age", 17}}, "'age' is below the minimum"},
      {"minimum is inclusive", kAgeSchema, {{"age", 18}}, std::nullopt},
      {"fraction is no integer", kAgeSchema, {{"age", 20.5}}, "'age' must be a integer"},
      {"whole float is an integer", kAgeSchema, {{"age", 30.0}}, std::nullopt},
      {"text is no integer", kAgeSchema, {{"age", "30"}}, "'age' must be a integer"},
      {"required missing", kAgeSchema, Json::object(), "'age' is required"},
      {"unrequested before required", kAgeSchema, {{"name", "x"}}, "'name' was not requested"},
      {"unrequested beside valid", kAgeSchema, {{"age", 30}, {"name", "x"}}, "'name' was not requested"},
      {"null answer", kAgeSchema, Json(), "the answer must be an object"},
      {"array answer", kAgeSchema, Json::array(), "the answer must be an object"},
      {"no type means text", Json::parse(R"({"properties":{"n":{}}})"), {{"n", 5}}, "'n' must be a string"},
      {"object type never passes", Json::parse(R"({"properties":{"o":{"type":"object"}}})"),
       {{"o", Json::object()}}, "'o' must be a object"},
      {"definition not an object", Json::parse(R"({"properties":{"d":true}})"), {{"d", "x"}},
       "'d' has no usable definition"},
      {"empty enum allows nothing", Json::parse(R"({"properties":{"e":{"type":"string","enum":[]}}})"),
       {{"e", "a"}}, "'e' is not one of the allowed values"},
      {"oneOf const passes", Json::parse(R"({"properties":{"c":{"type":"string","oneOf":[{"const":"a","title":"A"},{"const":"b"}]}}})"),
       {{"c", "a"}}, std::nullopt},
      {"oneOf const refuses", Json::parse(R"({"properties":{"c":{"type":"string","oneOf":[{"const":"a","title":"A"},{"const":"b"}]}}})"),
       {{"c", "c"}}, "'c' is not one of the allowed values"},
      {"array items anyOf", Json::parse(R"({"properties":{"l":{"type":"array","items":{"anyOf":[{"const":"x"}]}}}})"),
       {{"l", {"x", "y"}}}, "'l' contains a value that is not allowed"},
      {"array items all allowed", Json::parse(R"({"properties":{"l":{"type":"array","items":{"enum":["x","y"]}}}})"),
       {{"l", {"x", "y"}}}, std::nullopt},
      {"three characters in six bytes", text3, {{"s", "\xc3\xa9\xc3\xa9\xc3\xa9"}}, std::nullopt},
      {"four characters too long", text3, {{"s", "abcd"}}, "'s' is too long"},
      {"too short", Json::parse(R"({"properties":{"s":{"type":"string","minLength":2}}})"), {{"s", "a"}},
       "'s' is too short"},
      {"negative length ignored", Json::parse(R"({"properties":{"s":{"type":"string","maxLength":-1}}})"),
       {{"s", "abc"}}, std::nullopt},
      {"above maximum", Json::parse(R"({"properties":{"x":{"type":"number","maximum":1.5}}})"), {{"x", 1.6}},
       "'x' is above the maximum"},
      {"boolean wrong type", Json::parse(R"({"properties":{"b":{"type":"boolean"}}})"), {{"b", "true"}},
       "'b' must be a boolean"},
      {"non-text required entries skipped", Json::parse(R"({"properties":{},"required":[1,null]})"),
       Json::object(), std::nullopt},
      {"schema null accepts the empty answer", Json(), Json::object(), std::nullopt},
      {"schema null refuses any member", Json(), {{"a", 1}}, "'a' was not requested"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcp::validate_elicitation_answer(c.schema, c.answer), c.reason);
  }
}

TEST(McpElicitation, ProtectedPathsInAnswerValuesOnly) {
  struct Case {
    const char* name;
    Json answer;
    bool blocked;
  };
  // A value is judged as one whole path after blanks are trimmed and dot-dot parts resolved:
  // "~/x/../.ssh/id_rsa" becomes "~/.ssh/id_rsa" and is blocked. A sentence that merely contains
  // the path is not. Arrays and objects are searched at any depth shown here, but member names do
  // not count.
  const std::vector<Case> cases = {
      {"key file", {{"p", "~/.ssh/id_rsa"}}, true},
      {"dot-dot route to the key file", {{"p", "~/x/../.ssh/id_rsa"}}, true},
      {"padded by blanks", {{"p", "  /etc/shadow \n"}}, true},
      {"nested in an array", {{"a", {"fine", {{"k", "/etc/shadow"}}}}}, true},
      {"path as a member name only", {{"~/.ssh/id_rsa", "x"}}, false},
      {"words that mention a path", {{"p", "see ~/.ssh/id_rsa"}}, false},
      {"ordinary path", {{"p", "/tmp/report.txt"}}, false},
      {"numbers and flags", {{"n", 3}, {"b", true}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcp::find_protected_path_in_answer(c.answer).has_value(), c.blocked);
  }
}

TEST(McpElicitation, ServerGetsOneResultPerOutcome) {
  // Has no mode member, which must be read as a form. The url request below names its mode.
  const Json form = {{"message", "Your age?"}, {"requestedSchema", kAgeSchema}};
  const Json url = {{"mode", "url"}, {"message", "Sign in"}, {"url", "https://example.test/x"}, {"elicitationId", "e"}};
  struct Case {
    const char* name;
    Json params;
    std::optional<ElicitationOutcome> outcome;
    Json expected;
    const char* warn;  // the start of the warn line, when one is expected
  };
  // A form answer has to pass the schema and then the path screen: the key file is valid text for
  // its schema and falls only at the second step. Both failures reach the server as a bare
  // decline, with the reason kept to the log. An accepted url sends no content even if the host
  // gave some.
  const std::vector<Case> cases = {
      {"valid form answer", form, ElicitationOutcome{Action::Accept, {{"age", 30}}},
       {{"action", "accept"}, {"content", {{"age", 30}}}}, nullptr},
      {"invalid form answer", form, ElicitationOutcome{Action::Accept, {{"age", 17}}}, {{"action", "decline"}},
       "MCP elicitation answer for 'srv' rejected: 'age' is below the minimum"},
      {"accept without content", form, ElicitationOutcome{Action::Accept, Json()}, {{"action", "decline"}},
       "MCP elicitation answer for 'srv' rejected: the answer must be an object"},
      {"protected path", {{"message", "m"}, {"requestedSchema", {{"properties", {{"p", {{"type", "string"}}}}}}}},
       ElicitationOutcome{Action::Accept, {{"p", "~/.ssh/id_rsa"}}}, {{"action", "decline"}},
       "MCP elicitation answer for 'srv' rejected: Read blocked"},
      {"url accepted with content", url, ElicitationOutcome{Action::Accept, {{"x", 1}}}, {{"action", "accept"}},
       nullptr},
      {"declined", form, ElicitationOutcome{Action::Decline, {}}, {{"action", "decline"}}, nullptr},
      {"cancelled", form, ElicitationOutcome{Action::Cancel, {}}, {{"action", "cancel"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a warning from one case cannot be taken for the next one's.
    LogCapture logs;
    auto host = std::make_shared<ScriptedHost>(c.outcome);
    Json got = mcp::handle_elicitation_request(mcp::kElicitationTimeLimit, "srv", c.params, {}, host);
    EXPECT_EQ(got, c.expected);
    // Stays empty when no matching line was logged, which is what the cases without an expected
    // warning compare against.
    std::string warned;
    for (const auto& l : logs.take())
      if (l.level == log::Level::Warn && l.target == "quillmere_agent_core::mcp::elicitation") warned = l.message;
    // Compares just the start, because the path screen's reason goes on after "Read blocked".
    if (c.warn) EXPECT_TRUE(warned.starts_with(c.warn)) << warned;
    else EXPECT_EQ(warned, "");
  }
  // The host was shown the request as the server sent it.
  auto host = std::make_shared<ScriptedHost>(ElicitationOutcome{Action::Decline, {}});
  mcp::handle_elicitation_request(mcp::kElicitationTimeLimit, "srv", form, {}, host);
  // Asked last, so last() below returns the url prompt. The form prompt is checked through the
  // conversion function instead.
  mcp::handle_elicitation_request(mcp::kElicitationTimeLimit, "srv", url, {}, host);
  auto [server, prompt] = host->last();
  EXPECT_EQ(server, "srv");
  EXPECT_EQ(prompt.mode, ElicitationPrompt::Mode::Url);
  EXPECT_EQ(prompt.url, "https://example.test/x");
  auto form_prompt = mcp::elicitation_prompt_from_request(form);
  EXPECT_EQ(form_prompt.mode, ElicitationPrompt::Mode::Form);
  EXPECT_EQ(form_prompt.message, "Your age?");
  EXPECT_EQ(form_prompt.schema, kAgeSchema);
}

// With no host there is nobody to ask, so the server gets the same decline as for a refusal, even
// when the request has no members.
TEST(McpElicitation, NoHostDeclinesAtOnce) {
  EXPECT_EQ(mcp::handle_elicitation_request(mcp::kElicitationTimeLimit, "srv", Json::object(), {}, nullptr),
            (Json{{"action", "decline"}}));
}

TEST(McpElicitation, LimitOrCallerStopWithdrawsAndDeclines) {
  for (bool by_limit : {true, false}) {
    SCOPED_TRACE(by_limit ? "time limit" : "caller stopped");
    LogCapture logs;
    auto host = std::make_shared<ScriptedHost>(std::nullopt);
    CancellationToken caller;
    // Cancelled before the question is asked, which covers a caller that had already stopped.
    if (!by_limit) caller.cancel();
    // The stopped caller keeps the normal limit, so the stop and not a short limit must be what
    // ends that case.
    const auto limit = by_limit ? std::chrono::milliseconds(50) : mcp::kElicitationTimeLimit;
    Json got = mcp::handle_elicitation_request(limit, "srv", {{"message", "m"}}, caller, host);
    EXPECT_EQ(got, (Json{{"action", "decline"}}));
    // Read without waiting: the question must already be destroyed when the request returns, or
    // the host could go on showing it.
    EXPECT_EQ(host->withdrawn(), 1);
    EXPECT_NE(logs.text().find("MCP elicitation from 'srv' closed without an answer; declining"), std::string::npos);
  }
}

// The server's message that asks the user, as the fake sends it after the handshake.
Json elicit_step(const Json& id, const Json& params) {
  // The id can be text or a number. It must come back unchanged, which is how client_answer finds
  // the reply.
  return Json{{"message", {{"jsonrpc", "2.0"}, {"id", id}, {"method", "elicitation/create"}, {"params", params}}}};
}

std::optional<Json> client_answer(const FakeMcp& fake, const Json& id) {
  // A reply has an id but no method, whereas the client's own requests have both and its
  // notifications have no id. Without the method test, a client request that happened to use the
  // same id would match.
  for (auto& m : fake.received())
    if (!m.contains("method") && m.contains("id") && m["id"] == id) return m;
  return std::nullopt;
}

TEST(McpElicitation, OverAConnectionTheHostAnswersTheServer) {
  const Json params = {{"message", "Your age?"}, {"requestedSchema", kAgeSchema}};
  // The question goes out once the handshake is complete, independent of anything the test calls,
  // so the test polls for the reply.
  FakeMcp fake(Json{{"on_initialized", {elicit_step("q-1", params)}}});
  auto host = std::make_shared<ScriptedHost>(ElicitationOutcome{Action::Accept, {{"age", 40}}});
  auto b = mcp::with_elicitation_handler(mcp::new_connection_builder("srv", nullptr), host);
  auto client = fake.connect_stdio(b);
  ASSERT_TRUE(client) << client.error().full();
  auto init = fake.received("initialize");
  ASSERT_EQ(init.size(), 1u);
  // The client offers both kinds of question as soon as a handler is set. Without one, the
  // handshake tests expect no such capability.
  EXPECT_EQ(init[0]["params"]["capabilities"]["elicitation"], (Json{{"form", Json::object()}, {"url", Json::object()}}));
  ASSERT_TRUE(wait_until([&] { return client_answer(fake, "q-1").has_value(); }));
  EXPECT_EQ((*client_answer(fake, "q-1"))["result"], (Json{{"action", "accept"}, {"content", {{"age", 40}}}}));
  // The host is told the name given to the builder, not the "fake" that the server reports of
  // itself.
  EXPECT_EQ(host->last().first, "srv");
}

TEST(McpElicitation, ServerWithdrawingItsQuestionEndsTheWait) {
  const Json cancel = {{"message", {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"},
                                    {"params", {{"requestId", 9}, {"reason", "gave up"}}}}}};
  // The cancellation is a step before the answer to qm/withdraw, so the test decides when the
  // server gives up. Its requestId 9 must equal the question's id, number for number.
  FakeMcp fake(Json{{"on_initialized", {elicit_step(9, {{"message", "m"}})}},
                    {"methods", {{"qm/withdraw", {{{"before", {cancel}}, {"result", Json::object()}}}}}}});
  auto host = std::make_shared<ScriptedHost>(std::nullopt);
  auto client = fake.connect_stdio(mcp::with_elicitation_handler(mcp::new_connection_builder("srv", nullptr), host));
  ASSERT_TRUE(client) << client.error().full();
  // Makes sure the question is open before it is withdrawn; otherwise the host might never see it
  // and the count at the end would not be 1.
  ASSERT_TRUE(wait_until([&] { return host->asked_count() == 1; }));
  ASSERT_TRUE(client->request("qm/withdraw", Json::object(), {}, CancellationToken()));
  ASSERT_TRUE(wait_until([&] { return client_answer(fake, 9).has_value(); }));
  // The withdrawn question still gets a reply, a plain decline.
  EXPECT_EQ((*client_answer(fake, 9))["result"], (Json{{"action", "decline"}}));
  EXPECT_EQ(host->withdrawn(), 1);
}

TEST(McpElicitation, AStoppedTurnOrAClosedConnectionEndsAPendingQuestion) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "connection closed" : "questions withdrawn");
    FakeMcp fake(Json{{"on_initialized", {elicit_step("q", {{"message", "m"}})}},
                      {"methods", {{"qm/still-there", {{{"result", Json::object()}}}}}}});
    auto host = std::make_shared<ScriptedHost>(std::nullopt);
    auto client = fake.connect_stdio(mcp::with_elicitation_handler(mcp::new_connection_builder("srv", nullptr), host));
    ASSERT_TRUE(client) << client.error().full();
    ASSERT_TRUE(wait_until([&] { return host->asked_count() == 1; }));
    if (close) {
      client->close();
    } else {
      // Ends the open question with a decline but leaves the connection usable, which the request
      // below confirms. In the other branch the connection is closed, so no reply is looked for.
      client->withdraw_server_requests();
      ASSERT_TRUE(wait_until([&] { return client_answer(fake, "q").has_value(); }));
      EXPECT_EQ((*client_answer(fake, "q"))["result"], (Json{{"action", "decline"}}));
      // The connection itself goes on.
      EXPECT_TRUE(client->request("qm/still-there", Json::object(), {}, CancellationToken()));
    }
    // Polled, since the question may be destroyed on another thread a little after close() or the
    // decline.
    EXPECT_TRUE(wait_until([&] { return host->withdrawn() == 1; }));
  }
}

}  // namespace
}  // namespace qm::test
