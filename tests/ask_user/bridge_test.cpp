// A question from the model through the real program's headless bridge: a fake provider calls
// ask_user, the interface sees "ask-user-requested", answers with resolve_ask_user and the
// model's next request carries the answer; a stop while the question waits withdraws it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/library_commands/conversations.h"
#include "tests/support/event_stream.h"
#include "tests/support/wait.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;

// A message's text, whether the dialect sent it as a string or as text parts.
std::string text_of(const plain& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  // Parts without a "text" key are skipped and the others joined with nothing between them: parts
  // "a" and "b" give "ab".
  for (const auto& part : content)
    if (part.contains("text")) out += part["text"].get<std::string>();
  return out;
}

// SQLite is listed second but recommended, and each option leaves out one field. The first test
// relies on this to see the options reordered and the gaps filled in.
const std::string kQuestion =
    R"({"questions":[{"id":"db","question":"Which database?","header":"Database",)"
    R"("options":[{"label":"Postgres","description":"A server"},{"label":"SQLite","recommended":true}]}]})";

// GoogleTest builds a new fixture for each test, so each has its own bridge and its own fake
// provider, and the request counts start at zero.
struct AskUserBridge : ::testing::Test {
  Bridge b;
  FakeProvider provider;
  std::string conv = "0190f0e0-0000-7000-8000-0000000000a1";

  void SetUp() override {
    // Ask mode: the question needs no approval, and no reviewer model is probed.
    add_conversation(b, conv, {{"enabled_mcp_server_ids", {"builtin-ask-user"}}, {"permission_mode", "ask"}},
                     "Questions");
  }
  // Points the turn at the fake provider's address, so the scripted replies are what the program
  // receives as the model's output.
  json send(const std::string& content) {
    return b.ok("send_message", turn_args(conv, content, provider.base_url()));
  }
  // Lists the names in the object's own order. Comparing the whole list catches an extra field as
  // well as a missing one.
  static std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }
};

TEST_F(AskUserBridge, TheAnswerReachesTheModelAsTheToolResult) {
  // Two replies for two requests: the first ends in the tool call, the second is given once the
  // tool result has been sent back.
  provider.replies({sse_reply({text_chunk("Let me ask."), tool_call("call_ask", "ask_user", kQuestion), finish("\"tool_calls\"")}),
                    sse_reply({text_chunk("Going with SQLite."), finish("\"stop\"")})});
  // Opened before the message is sent, so that the listener is in place when the question is
  // announced.
  test::EventStream events(b.url().port, b.url().token);
  send("Set up storage");

  auto asked = events.wait_for("ask-user-requested");
  ASSERT_TRUE(asked) << b.log_output();
  const json payload = events.events()[*asked].data;
  // It names the call that waits for the answers, so that the page shows that call as waiting.
  EXPECT_EQ(keys(payload), (std::vector<std::string>{"conversation_id", "questions", "request_id", "tool_call_id"}));
  EXPECT_EQ(payload["tool_call_id"], "call_ask");
  EXPECT_EQ(payload["conversation_id"], conv);
  const json& question = payload["questions"][0];
  EXPECT_EQ(keys(question), (std::vector<std::string>{"header", "id", "multi", "options", "question"}));
  EXPECT_EQ(question["header"], "Database");
  // The recommended option has moved to the front and ids are given after that, so SQLite is "o1".
  // Its missing description arrives as null, and the missing "recommended" of Postgres as false.
  EXPECT_EQ(question["options"][0],
            json::parse(R"({"description":null,"id":"o1","label":"SQLite","recommended":true})"));
  EXPECT_EQ(question["options"][1],
            json::parse(R"({"description":"A server","id":"o2","label":"Postgres","recommended":false})"));
  const std::string request_id = payload["request_id"];

  // The answer selects by the id from the event. The result for the model shows the label instead:
  // "o1" becomes "SQLite", and "text" becomes "note".
  json answer = {{"requestId", request_id},
                 {"action", "submit"},
                 {"answers", {{{"question_id", "db"}, {"selected", {"o1"}}, {"text", "small app"}}}}};
  EXPECT_EQ(b.ok("resolve_ask_user", answer), json(true));
  EXPECT_EQ(b.ok("resolve_ask_user", answer), json(false)) << "a request is answered once";

  auto complete = events.wait_for("chat-complete");
  ASSERT_TRUE(complete);
  const std::string expected_result =
      "The user answered your questions. Continue with their answers in mind.\n"
      R"({"answers":[{"id":"db","note":"small app","question":"Which database?","selected":["SQLite"]}],"status":"answered"})";
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  const plain second = plain::parse(requests[1].body);
  // Stays empty when no tool message matches the call, and the comparison then fails and prints
  // the request body.
  std::optional<std::string> tool_result;
  for (const auto& m : second["messages"])
    if (m["role"] == "tool" && m.value("tool_call_id", "") == "call_ask") tool_result = text_of(m["content"]);
  EXPECT_EQ(tool_result, expected_result) << requests[1].body;
  // Announced as answered, not withdrawn, so that every window takes the card away.
  auto resolved = events.wait_for("ask-user-resolved", {}, std::chrono::milliseconds(0));
  // The wait above has a zero limit: the event must already be there once "chat-complete" has been
  // seen.
  ASSERT_TRUE(resolved);
  // A missing "answered" counts as false, so a withdrawal would fail here.
  EXPECT_EQ(events.events()[*resolved].data.value("answered", false), true);

  const std::string reply_id = events.events()[*complete].data["message"]["id"];
  // The tool call is stored under the id of the assistant's reply, and its output is the same text
  // the model received.
  auto row = b.db().query("SELECT tool_name, status, tool_output FROM tool_calls WHERE message_id = ?", reply_id);
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].get<std::string>(0), "ask_user");
  EXPECT_EQ(row[0].get<std::string>(1), "success");
  EXPECT_EQ(row[0].get<std::string>(2), expected_result);
  EXPECT_NE(b.db().query_scalar<std::string>("SELECT content FROM messages WHERE id = ?", reply_id).find("Going with SQLite."),
            std::string::npos);
}

TEST_F(AskUserBridge, StoppingWithdrawsTheQuestionAndALateAnswerChangesNothing) {
  // One scripted reply is enough, because the turn has to end without a second request.
  provider.replies({sse_reply({tool_call("call_ask", "ask_user", kQuestion), finish("\"tool_calls\"")})});
  test::EventStream events(b.url().port, b.url().token);
  send("Set up storage");
  auto asked = events.wait_for("ask-user-requested");
  ASSERT_TRUE(asked) << b.log_output();
  const std::string request_id = events.events()[*asked].data["request_id"];

  // True means that a running turn was found and stopped; the same call at the end of the test
  // returns false.
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", conv}}), json(true));
  auto withdrawn = events.wait_for("ask-user-resolved");
  ASSERT_TRUE(withdrawn);
  // The whole payload is compared: a withdrawal carries the request id and no "answered" field,
  // which is how it differs from an answered question.
  EXPECT_EQ(events.events()[*withdrawn].data, json::parse(R"({"request_id":")" + request_id + "\"}"));
  ASSERT_TRUE(events.wait_for("chat-complete"));
  EXPECT_TRUE(events.wait_for("generation-stopped"));
  // The stop has already removed the request, so the late answer finds nothing waiting and is
  // reported as false, not as an error.
  EXPECT_EQ(b.ok("resolve_ask_user", {{"requestId", request_id}, {"action", "submit"}}), json(false));
  EXPECT_EQ(provider.requests().size(), 1u) << "the model is not asked again";
  // Each comparison adds 0 or 1. A total of one shows that the late answer did not announce the
  // question as resolved a second time.
  std::size_t resolved = 0;
  for (const auto& e : events.events()) resolved += e.name == "ask-user-resolved";
  EXPECT_EQ(resolved, 1u);
  // The turn left the registry before its closing event: nothing runs any more.
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", conv}}), json(false));
}

// No question is waiting under "x", yet the first four calls give argument errors, so the
// arguments are checked before the request is looked up.
TEST(AskUserCommand, ArgumentErrors) {
  Bridge b;
  const std::string pre = "invalid args `";
  EXPECT_EQ(b.error("resolve_ask_user", {{"requestId", "x"}}),
            pre + "action` for command `resolve_ask_user`: command resolve_ask_user missing required key action");
  EXPECT_EQ(b.error("resolve_ask_user", {{"requestId", "x"}, {"action", "submit"}, {"answers", json::array({json{{"selected", json::array()}}})}}),
            pre + "answers` for command `resolve_ask_user`: missing field `question_id`");
  EXPECT_EQ(b.error("resolve_ask_user", {{"requestId", "x"}, {"action", "submit"}, {"answers", "no"}}),
            pre + "answers` for command `resolve_ask_user`: invalid type: string \"no\", expected a sequence");
  // Action names are matched with their case, so "Submit" is unknown although "submit" is
  // accepted.
  EXPECT_EQ(b.error("resolve_ask_user", {{"requestId", "x"}, {"action", "Submit"}}), "Unknown ask_user action: Submit");
  // Null answers are allowed. The call is well formed, and false just says that no such request
  // was waiting.
  EXPECT_EQ(b.ok("resolve_ask_user", {{"requestId", "x"}, {"action", "decline"}, {"answers", nullptr}}), json(false));
}

}  // namespace
}  // namespace qm::library_test
