// Whole turns read from the headless bridge's event stream: send_message against fake
// providers (OpenAI chat style and Anthropic), the events in order, the stored reply with its
// steps in one display order, the turns that end without a reply or with a partial one, and
// the one-generation-per-conversation and stop rules as the interface meets them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/library_commands/conversations.h"
#include "tests/support/deep_json.h"
#include "tests/support/event_stream.h"
#include "tests/support/silent_server.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;

struct StreamBridge : ::testing::Test {
  Bridge b;
  FakeProvider provider;
  std::unique_ptr<test::EventStream> events;

  void SetUp() override { events = std::make_unique<test::EventStream>(b.url().port, b.url().token); }

  std::string add_conversation(const std::string& id, bool ask_user = false) {
    // Ask mode: the fake provider's scripted answers serve the turn alone, with no reviewer
    // model probed first (the seeded default is the automatic mode).
    json req = {{"permission_mode", "ask"}};
    if (ask_user) req["enabled_mcp_server_ids"] = {"builtin-ask-user"};
    library_test::add_conversation(b, id, req);
    return id;
  }
  json send_args(const std::string& conv, const std::string& provider_type = "lmstudio") {
    json a = turn_args(conv, "Hello there", provider.base_url());
    a["provider"] = provider_type;
    if (provider_type == "anthropic") a["apiKey"] = "sk-test";
    return a;
  }
  // The turn's events up to its closing one ("chat-complete" or "chat-error").
  std::vector<test::StreamedEvent> turn_events(const std::string& conv) {
    auto done = [&](const json& d) { return d.value("conversation_id", std::string()) == conv; };
    auto complete = events->wait_for("chat-complete", done, std::chrono::milliseconds(1));
    auto error = events->wait_for("chat-error", done, std::chrono::milliseconds(1));
    for (int i = 0; i < 600 && !complete && !error; ++i) {
      complete = events->wait_for("chat-complete", done, std::chrono::milliseconds(50));
      if (!complete) error = events->wait_for("chat-error", done, std::chrono::milliseconds(1));
    }
    std::vector<test::StreamedEvent> out;
    for (auto& e : events->events())
      if (e.data.is_object() && e.data.value("conversation_id", std::string()) == conv) out.push_back(e);
    return out;
  }
  static std::vector<std::string> names(const std::vector<test::StreamedEvent>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
  }
  std::int64_t count(const std::string& sql, const std::string& arg) { return b.db().query_scalar<std::int64_t>(sql, arg); }
};

TEST_F(StreamBridge, OpenAiStyleTurnWithAToolCallStreamsInOrderAndIsSavedWhole) {
  const std::string conv = add_conversation("0190f0e0-0000-7000-8000-0000000000b1", /*ask_user=*/true);
  provider.replies(
      {sse_reply({reasoning_chunk("Think"), reasoning_chunk("ing"), text_chunk("Asking."),
            tool_call("call_q", "ask_user", R"({"questions":[{"id":"go","question":"Go on?"}]})"), finish("\"tool_calls\"")}),
       sse_reply({reasoning_chunk("Again"), text_chunk("Done, "), text_chunk("thanks."), finish()})});
  b.ok("send_message", send_args(conv));
  auto asked = events->wait_for("ask-user-requested");
  ASSERT_TRUE(asked) << b.log_output();
  EXPECT_EQ(b.ok("resolve_ask_user", {{"requestId", events->events()[*asked].data["request_id"]}, {"action", "decline"}}),
            json(true));

  auto list = turn_events(conv);
  const std::vector<std::string> expected = {
      "reasoning-started", "chat-stream-reasoning", "chat-stream-reasoning", "chat-stream", "tool-call-started",
      "ask-user-requested", "tool-call-completed", "reasoning-started", "chat-stream-reasoning", "chat-stream", "chat-stream",
      "chat-complete"};
  ASSERT_EQ(names(list), expected) << b.log_output();
  // Payload keys come in ascending byte order on the wire.
  EXPECT_EQ(list[3].data.dump(), R"({"content":"Asking.","conversation_id":")" + conv + "\"}");
  std::vector<std::string> complete_keys;
  for (auto it = list.back().data.begin(); it != list.back().data.end(); ++it) complete_keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(complete_keys.begin(), complete_keys.end())) << list.back().data.dump();
  EXPECT_EQ(list[4].data["tool_name"], "ask_user");
  EXPECT_TRUE(list[6].data["tool_output"].get<std::string>().starts_with("The user dismissed the questions"));
  const json& complete = list.back().data;
  EXPECT_TRUE(complete["error"].is_null());
  const std::string id = complete["message"]["id"];
  EXPECT_EQ(complete["message"]["sender_type"], "assistant");

  auto steps = b.db().query(
      "SELECT display_order, kind, content FROM ("
      " SELECT display_order, 'thinking' AS kind, content FROM thinking_steps WHERE message_id = ?1"
      " UNION ALL SELECT display_order, 'text', content FROM content_blocks WHERE message_id = ?1"
      " UNION ALL SELECT display_order, 'tool:' || status, tool_name FROM tool_calls WHERE message_id = ?1"
      ") ORDER BY display_order",
      id);
  std::vector<std::string> seen;
  for (auto& r : steps)
    seen.push_back(std::to_string(r.get<std::int64_t>(0)) + " " + r.get<std::string>(1) + " " + r.get<std::string>(2));
  EXPECT_EQ(seen, (std::vector<std::string>{"0 thinking Thinking", "1 text Asking.", "2 tool:success ask_user",
                                            "3 thinking Again", "4 text Done, thanks."}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ? AND messages_fts MATCH 'thanks'", id), 1);
}

TEST_F(StreamBridge, AnthropicTurnStreamsReasoningThenText) {
  const std::string conv = add_conversation("0190f0e0-0000-7000-8000-0000000000b2");
  provider.reply(sse_reply({
      sse_event("message_start", R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"m","content":[],"stop_reason":null,"usage":{"input_tokens":3,"output_tokens":1}}})"),
      sse_event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})"),
      sse_event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Plan."}})"),
      sse_event("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      sse_event("content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"),
      sse_event("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Hi from Claude."}})"),
      sse_event("content_block_stop", R"({"type":"content_block_stop","index":1})"),
      sse_event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}})"),
      sse_event("message_stop", R"({"type":"message_stop"})"),
  }));
  b.ok("send_message", send_args(conv, "anthropic"));
  auto list = turn_events(conv);
  EXPECT_EQ(names(list), (std::vector<std::string>{"reasoning-started", "chat-stream-reasoning", "chat-stream",
                                                   "chat-complete"}))
      << list[1].data.dump() << list[2].data.dump();
  const std::string id = list.back().data["message"]["id"];
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT content FROM messages WHERE id = ?", id), "Hi from Claude.");
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT content FROM thinking_steps WHERE message_id = ?", id), "Plan.")
      << "the whole thinking block after its pieces is not shown or stored twice";
}

TEST_F(StreamBridge, EmptyStreamAndMidStreamFailure) {
  const std::string empty = add_conversation("0190f0e0-0000-7000-8000-0000000000b3");
  provider.reply(sse_reply({finish()}));
  b.ok("send_message", send_args(empty));
  auto list = turn_events(empty);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().name, "chat-error");
  EXPECT_EQ(list.back().data["error"], "Model returned empty response");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND sender_type <> 'user'", empty), 0);

  const std::string cut = add_conversation("0190f0e0-0000-7000-8000-0000000000b4");
  Reply broken = sse_reply({text_chunk("Half an ans")});
  broken.cut_after_pieces = true;
  provider.reply(broken);
  b.ok("send_message", send_args(cut));
  list = turn_events(cut);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().name, "chat-complete");
  EXPECT_FALSE(list.back().data["error"].is_null());
  const std::string id = list.back().data["message"]["id"];
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT content FROM messages WHERE id = ?", id), "Half an ans");
}

// A stream whose body ends cleanly without its end (no finish reason, no "[DONE]") is no
// complete answer: the partial reply is saved and the closing event carries the notice, as
// for a stream that fails midway. Cut inside a tool call's arguments, with no text, the turn
// fails with that notice, runs nothing and asks the model once.
TEST_F(StreamBridge, AStreamCutBeforeItsEndIsSavedWithItsNoticeAndNotAskedAgain) {
  const std::string cut = add_conversation("0190f0e0-0000-7000-8000-0000000000b6");
  provider.reply(sse_reply({text_chunk("Half an "), text_chunk("answer")}));
  b.ok("send_message", send_args(cut));
  auto list = turn_events(cut);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().name, "chat-complete");
  const std::string notice = list.back().data.value("error", std::string());
  EXPECT_NE(notice.find("IncompleteStream: the response stream ended before the provider finished the answer"),
            std::string::npos)
      << list.back().data.dump();
  const std::string id = list.back().data["message"]["id"];
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT content FROM messages WHERE id = ?", id), "Half an answer");

  const std::string args = add_conversation("0190f0e0-0000-7000-8000-0000000000b7");
  const std::size_t asked_before = provider.requests().size();
  provider.reply(sse_reply({tool_call("call_x", "read", R"({"path":"/etc/pas)")}));
  b.ok("send_message", send_args(args));
  list = turn_events(args);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().name, "chat-error");
  EXPECT_NE(list.back().data.value("error", std::string()).find("IncompleteStream:"), std::string::npos)
      << list.back().data.dump();
  for (const auto& e : list) EXPECT_NE(e.name, "tool-call-started") << "a half call is never started";
  EXPECT_EQ(provider.requests().size(), asked_before + 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND sender_type <> 'user'", args), 0);
}

// An error status reads as the status and the provider's own message in every dialect's
// error shape, never as the raw body.
TEST_F(StreamBridge, AProviderFailureNamesItsStatusAndMessageInEveryDialect) {
  struct Row {
    std::string provider_type;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"lmstudio", R"({"error":{"message":"upstream exploded","type":"server_error"}})"},
      {"anthropic", R"({"type":"error","error":{"type":"api_error","message":"upstream exploded"}})"},
      {"gemini", R"({"error":{"code":500,"message":"upstream exploded","status":"INTERNAL"}})"},
      {"ollama", R"({"error":"upstream exploded"})"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.provider_type);
    const std::string conv = add_conversation("0190f0e0-0000-7000-8000-0000000001c" + std::to_string(n++));
    Reply failing;
    failing.status = 500;
    failing.content_type = "application/json";
    failing.pieces = {r.body};
    provider.reply(failing);
    json args = send_args(conv, r.provider_type);
    args["apiKey"] = "sk-test-key";
    b.ok("send_message", args);
    auto list = turn_events(conv);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().name, "chat-error");
    EXPECT_EQ(list.back().data["error"], "Provider answered 500: upstream exploded");
  }
}

// A provider that prints the refused key back: the key reaches neither the closing event, nor
// the console (standard error), nor the log file.
TEST_F(StreamBridge, AKeyEchoedByTheProviderIsRedactedFromEventLogAndConsole) {
  const std::string key = "sk-live-4fQ9zR2mX7cV1bN8kL3pW6tY0uH5jA";
  const std::string conv = add_conversation("0190f0e0-0000-7000-8000-0000000000b8");
  Reply refused;
  refused.status = 401;
  refused.content_type = "application/json";
  refused.pieces = {R"({"error":{"message":"Incorrect API key provided: )" + key +
                    R"(. You can find your API key at https://example.invalid/keys.","code":"invalid_api_key"}})"};
  provider.reply(refused);
  json args = send_args(conv, "openai");
  args["apiKey"] = key;
  b.ok("send_message", args);
  auto list = turn_events(conv);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().name, "chat-error");
  const std::string shown = list.back().data.value("error", std::string());
  EXPECT_NE(shown.find("Provider answered 401: Incorrect API key provided: [redacted]."), std::string::npos) << shown;
  EXPECT_EQ(provider.last_request().header("Authorization"), "Bearer " + key);

  const std::string middle = key.substr(8, 12);
  EXPECT_TRUE(b.wait_for_log("Stream error"));
  // The program writes its file beside the threads that log, so the record may land there a
  // moment after the console's.
  std::string files;
  const bool logged = qm::test::wait_until([&] {
    files.clear();
    for (const auto& entry : std::filesystem::directory_iterator(b.logs())) {
      std::ifstream in(entry.path());
      files += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files.find("Incorrect API key provided") != std::string::npos;
  }, 10s, 10ms);
  ASSERT_TRUE(logged) << "the failure is logged";
  for (const std::string& text : {shown, b.log_output(), files}) {
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_EQ(text.find(middle), std::string::npos);
  }
}

TEST_F(StreamBridge, OneGenerationPerConversationAndStop) {
  const std::string conv = add_conversation("0190f0e0-0000-7000-8000-0000000000b5");
  Reply stalled = sse_reply({text_chunk("Partial")});
  stalled.stall_after_pieces = true;
  provider.reply(stalled);
  b.ok("send_message", send_args(conv));
  ASSERT_TRUE(events->wait_for("chat-stream"));
  EXPECT_EQ(b.error("send_message", send_args(conv)), "A generation is already running for this conversation");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", conv), 1) << "the refused send stores nothing";
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", conv}}), json(true));
  auto stopped = events->wait_for("generation-stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(events->events()[*stopped].data, json::parse(R"({"conversation_id":")" + conv + "\"}"));
  auto list = turn_events(conv);
  EXPECT_EQ(list.back().name, "chat-complete");
  EXPECT_TRUE(list.back().data["error"].is_null());
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT content FROM messages WHERE id = ?",
                                             list.back().data["message"]["id"].get<std::string>()),
            "Partial");
  // Nothing runs any more; the conversation takes a new message at once.
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", conv}}), json(false));
  provider.reply(sse_reply({text_chunk("Again."), finish()}));
  EXPECT_TRUE(b.send_message(send_args(conv)).is_object());
}

// The provider road has no wait without an end: a server that accepts and never answers ends
// the turn on the stall limit (shortened here), with an error that names the limit.
TEST(ProviderLimitsBridge, ASilentServerEndsTheTurnOnTheStallLimit) {
  Bridge b(std::map<std::string, std::string>{{"QUILLMERE_PROVIDER_STALL_LIMIT_S", "1"}});
  test::SilentServer silent;
  test::EventStream events(b.url().port, b.url().token);
  const std::string conv = "0190f0e0-0000-7000-8000-0000000001e1";
  add_conversation(b, conv, {{"permission_mode", "ask"}});
  b.ok("send_message", turn_args(conv, "Hello", silent.url()));
  auto mine = [&](const json& d) { return d.value("conversation_id", std::string()) == conv; };
  auto at = events.wait_for("chat-error", mine, std::chrono::seconds(60));
  ASSERT_TRUE(at) << b.log_output();
  const std::string error = events.events()[*at].data["error"];
  EXPECT_NE(error.find("Provider stopped sending for 1 s"), std::string::npos) << error;
  EXPECT_TRUE(silent.connected.wait(rt::CancellationToken(), rt::deadline_in(std::chrono::seconds(1))).has_value());
  // The conversation is free once its closing event is out.
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", conv}}), json(false));
}

// A refused key is refused whatever the request carries: neither the turn nor the reviewer's
// capability check asks again (in the automatic mode the conversation's own model is checked
// as the reviewer first, and that check had eight candidate requests).
TEST(ProviderLimitsBridge, ARefusedKeyIsAskedOncePerRoad) {
  struct Row {
    const char* mode;
    int status;
    std::size_t requests;
  };
  const std::vector<Row> rows = {{"ask", 401, 1}, {"ask", 403, 1}, {"auto", 401, 2}};
  Bridge b;
  test::EventStream events(b.url().port, b.url().token);
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.mode) + " " + std::to_string(r.status));
    FakeProvider provider;
    Reply refused;
    refused.status = r.status;
    refused.content_type = "application/json";
    refused.pieces = {R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"};
    provider.reply(refused);
    const std::string conv = "0190f0e0-0000-7000-8000-0000000001f" + std::to_string(n++);
    add_conversation(b, conv, {{"permission_mode", r.mode}});
    json args = turn_args(conv, "Hello", provider.base_url());
    args["apiKey"] = "sk-wrong";
    b.ok("send_message", args);
    auto mine = [&](const json& d) { return d.value("conversation_id", std::string()) == conv; };
    auto at = events.wait_for("chat-error", mine, std::chrono::seconds(60));
    ASSERT_TRUE(at) << b.log_output();
    EXPECT_NE(events.events()[*at].data["error"].get<std::string>().find(std::to_string(r.status)), std::string::npos)
        << events.events()[*at].data.dump();
    EXPECT_EQ(provider.requests().size(), r.requests);
  }
}

// A chunk whose delta nests arrays 200,000 deep is refused while it is read: the turn ends with
// the reason, the text before it is kept, and the program takes the next turn as before.
TEST_F(StreamBridge, AChunkNestedTooDeeplyEndsOnlyItsTurn) {
  const std::string conv = add_conversation("0190f0e0-0000-7000-8000-0000000000c1");
  provider.replies({sse_reply({text_chunk("Before "),
                               delta(R"({"content":"after","extra":)" + test::nested_arrays(test::kHostileDepth) + "}"),
                               finish()}),
                    text_reply("Still here.")});
  b.ok("send_message", send_args(conv));
  auto list = turn_events(conv);
  ASSERT_FALSE(list.empty()) << b.log_output();
  EXPECT_EQ(names(list), (std::vector<std::string>{"chat-stream", "chat-complete"}));
  const json& end = list.back().data;
  EXPECT_TRUE(end.value("error", std::string()).starts_with("JsonError: recursion limit exceeded at line 1 column "))
      << end.dump();
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT content FROM messages WHERE id = ?",
                                             end["message"]["id"].get<std::string>()),
            "Before");
  for (const auto& e : list) EXPECT_EQ(e.data.dump().find("after"), std::string::npos) << e.name;

  const std::string next = add_conversation("0190f0e0-0000-7000-8000-0000000000c2");
  b.ok("send_message", send_args(next));
  list = turn_events(next);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().name, "chat-complete") << list.back().data.dump();
  EXPECT_TRUE(list.back().data["error"].is_null()) << list.back().data.dump();
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT content FROM messages WHERE id = ?",
                                             list.back().data["message"]["id"].get<std::string>()),
            "Still here.");
}

// Tool-call arguments are read from the model's text: arguments nested 200,000 deep are not
// read as a tree, the call fails, and the turn goes on to the model's next answer.
TEST_F(StreamBridge, ToolArgumentsNestedTooDeeplyFailOnlyThatCall) {
  const std::string conv = add_conversation("0190f0e0-0000-7000-8000-0000000000c3", /*ask_user=*/true);
  provider.replies({tool_step(tool_call("call_deep", "ask_user", test::nested_arrays(test::kHostileDepth))),
                    text_reply("Done anyway.")});
  b.ok("send_message", send_args(conv));
  auto list = turn_events(conv);
  ASSERT_EQ(names(list), (std::vector<std::string>{"tool-call-started", "tool-call-completed", "chat-stream",
                                                   "chat-complete"}))
      << b.log_output();
  // Arguments that do not read as JSON reach the tool as the model's text, which it refuses.
  EXPECT_TRUE(list[1].data["tool_output"].get<std::string>().starts_with(
      "Invalid ask_user arguments: invalid type: string \"[[[["));
  EXPECT_TRUE(list.back().data["error"].is_null()) << list.back().data.dump();
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT content FROM messages WHERE id = ?",
                                             list.back().data["message"]["id"].get<std::string>()),
            "Done anyway.");
}

}  // namespace
}  // namespace qm::library_test
