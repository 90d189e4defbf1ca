/*
 * Checks one-shot completions and the provider connection check against a fake HTTP server. Each
 * test scripts the server's reply first, then calls the code under test and compares the returned
 * text or error, and in places the request body the server recorded. Every test has a server of
 * its own, so recorded requests never mix between tests.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "src/llm/llm.h"
#include "tests/agent_core/fake_provider.h"

namespace qm::llm {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;
using providers::testing::sse;
using nlohmann::json;

// Each piece becomes a chat-completions chunk of its own, closed by the [DONE] marker, so the
// client has to join them: "Hi" and " there" must come back as "Hi there".
Reply answer(const std::vector<std::string>& pieces) {
  std::vector<std::string> data;
  for (const auto& p : pieces) data.push_back(json{{"choices", {{{"index", 0}, {"delta", {{"content", p}}}}}}}.dump());
  data.push_back("[DONE]");
  Reply r;
  r.pieces = {sse(data)};
  return r;
}

Reply error_status(int status, const std::string& message) {
  Reply r;
  r.status = status;
  r.content_type = "application/json";
  r.pieces = {json{{"error", {{"message", message}}}}.dump()};
  return r;
}

// Each message of a chat-completions body as "role: text".
std::vector<std::string> sent_messages(const std::string& body) {
  std::vector<std::string> out;
  const json parsed = json::parse(body);
  for (const auto& m : parsed.at("messages")) {
    std::string text;
    // Content may be a plain string or an array of parts. Both are flattened to text, and a part
    // without a text member adds nothing.
    if (m.at("content").is_string()) {
      text = m.at("content").get<std::string>();
    } else {
      for (const auto& part : m.at("content"))
        if (part.contains("text")) text += part.at("text").get<std::string>();
    }
    out.push_back(m.at("role").get<std::string>() + ": " + text);
  }
  return out;
}

ModelMessage msg(std::string role, std::string content) {
  ModelMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

class OneShot : public ::testing::Test {
 protected:
  ReplyResult run(const std::vector<ModelMessage>& messages, std::string type = "custom_openai") {
    return run_one_shot_completion({type, "m", "key", server.base_url(), "chat_completions"}, messages);
  }
  FakeProvider server;
};

TEST_F(OneShot, SystemMessagesPromptAndHistory) {
  server.reply(answer({"Hi", " there"}));
  struct Case {
    std::vector<ModelMessage> in;
    std::vector<std::string> sent;
  };
  // A system message at the start stays one, even when empty. One that follows a user message goes
  // out as a user message with a "[System]: " prefix, while a second one directly after the first
  // is left out. The role "User" is sent as "user".
  const std::vector<Case> cases = {
      {{msg("system", "S"), msg("user", "U")}, {"system: S", "user: U"}},
      {{msg("user", "first"), msg("system", "rule"), msg("user", "last")},
       {"user: first", "user: \n[System]: rule", "user: last"}},
      {{msg("system", "S1"), msg("system", "S2"), msg("user", "U")}, {"system: S1", "user: U"}},
      {{msg("system", ""), msg("User", "odd"), msg("assistant", "A"), msg("user", "U")},
       {"system: ", "user: odd", "assistant: A", "user: U"}},
  };
  for (const auto& c : cases) {
    auto r = run(c.in);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->content, "Hi there");
    EXPECT_EQ(sent_messages(server.last_request().body), c.sent);
  }
}

// The last message must have the exact role "user"; "User" does not count here, although it is
// accepted earlier in a history.
TEST_F(OneShot, WithoutAFinalUserMessageNothingIsSent) {
  // A good reply is ready, so a request sent by mistake would succeed and trip the checks below.
  server.reply(answer({"never"}));
  const std::vector<std::vector<ModelMessage>> cases = {
      {},
      {msg("system", "S"), msg("user", "U"), msg("assistant", "A")},
      {msg("user", "U"), msg("tool", "out")},
      {msg("system", "S"), msg("User", "capital")},
  };
  for (const auto& c : cases) {
    auto r = run(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No user message found in request");
  }
  EXPECT_TRUE(server.requests().empty());
  // This call has two faults, an unknown provider and no user message, and the provider is the one
  // reported.
  EXPECT_EQ(run({}, "nope").error(), "Unknown provider: nope");
}

TEST_F(OneShot, ProviderFailureIsHandedOn) {
  server.reply(error_status(401, "bad key"));
  auto r = run({msg("user", "U")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("bad key"), std::string::npos) << r.error();
}

TEST(ConnectionCheck, OnlyAnAnswerOrACleanRunCountsAsWorking) {
  FakeProvider server;
  auto check = [&](std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return check_provider_connection({"custom_openai", "m", "key", server.base_url(), "chat_completions"}, limit);
  };
  server.reply(answer({"Hello", " and more"}));
  auto ok = check();
  EXPECT_TRUE(ok) << ok.error();
  EXPECT_EQ(sent_messages(server.last_request().body),
            (std::vector<std::string>{"system: You are a helpful assistant.", "user: hi"}));

  // A provider failure that merely mentions a cancellation is a failure like any other.
  for (const std::string message : {"request cancelled by upstream", "Operation canceled"}) {
    server.reply(error_status(500, message));
    auto failed = check();
    ASSERT_FALSE(failed) << message;
    EXPECT_NE(failed.error().find(message), std::string::npos) << failed.error();
  }

  // This reply sends nothing and then stalls, so only the time limit can end the check.
  Reply silent;
  silent.stall_after_pieces = true;
  server.reply(silent);
  auto slow = check(std::chrono::milliseconds(300));
  ASSERT_FALSE(slow);
  // The text says 30s although the limit passed here is 300 ms: the wording does not follow the
  // argument.
  EXPECT_EQ(slow.error(), "Connection timed out (30s)");

  EXPECT_EQ(check_provider_connection({"openai", "m", std::nullopt, std::nullopt, std::nullopt}).error(),
            "OpenAI API key required");
}

}  // namespace
}  // namespace qm::llm
