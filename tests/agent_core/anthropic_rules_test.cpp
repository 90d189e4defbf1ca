/*
 * Pins how a Claude model id becomes request settings and how a base URL becomes the messages
 * endpoint. The rule tests call the parsing, token-limit and thinking functions directly, with no
 * client or network. The client tests go through build_anthropic_client, which can fail before any
 * request exists, so its result is checked before the model is used. Where the sent request
 * matters, a local fake server answers a completion and the test then reads back the path, headers
 * and body it received.
 */
#include <gtest/gtest.h>

#include "agent-core/providers/anthropic_models.h"
#include "agent-core/providers/clients.h"
#include "tests/agent_core/fake_provider.h"

namespace qm::providers {
namespace {

using nlohmann::json;

// One id with the result expected from three functions. An empty parsed means the id yields no
// family and version; the rows of that kind expect 8192 tokens and no thinking.
struct ModelRow {
  const char* id;
  std::optional<ClaudeModelInfo> parsed;
  std::uint64_t max_tokens;
  const char* thinking;  // the JSON text, or nullptr for none
};

// The limit and the thinking mode depend on the parsed family and version, so a parser change can
// show up in all three checks.
TEST(AnthropicModelRules, ParseLimitAndThinkingPerModelId) {
  using CF = ClaudeFamily;
  const char* adaptive = R"({"type":"adaptive"})";
  // Opus goes from no thinking at 4.5 to plain adaptive at 4.6 and to the summarized form from 4.7
  // on.
  const char* summarized = R"({"type":"adaptive","display":"summarized"})";
  // The version may stand before or after the family, and case and separators do not matter. A
  // long number is not a version part: claude-sonnet-4-20250514 is 4.0, and claude-sonnet-123-4
  // skips 123 and is also 4.0. In claude-sonnet-opus-4-1-2 the later family wins, 4 and 1 form the
  // version and the 2 is ignored, which gives Opus 4.1 and 32000 tokens. A family without a
  // number, as in claude-fable, does not parse.
  const std::vector<ModelRow> rows = {
      {"claude-3-5-sonnet-20241022", ClaudeModelInfo{3, 5, CF::Sonnet}, 8192, nullptr},
      {"us.anthropic.claude-3-7-sonnet-20250219-v1:0", ClaudeModelInfo{3, 7, CF::Sonnet}, 64000, nullptr},
      {"claude-3-5-sonnet@20240620", ClaudeModelInfo{3, 5, CF::Sonnet}, 8192, nullptr},
      {"Claude-Opus-4-5", ClaudeModelInfo{4, 5, CF::Opus}, 64000, nullptr},
      {"claude-opus-4-1-20250805", ClaudeModelInfo{4, 1, CF::Opus}, 32000, nullptr},
      {"claude-sonnet-4-20250514", ClaudeModelInfo{4, 0, CF::Sonnet}, 64000, nullptr},
      {"claude-opus-4-6", ClaudeModelInfo{4, 6, CF::Opus}, 64000, adaptive},
      {"claude-opus-4-7", ClaudeModelInfo{4, 7, CF::Opus}, 64000, summarized},
      {"claude-opus-5", ClaudeModelInfo{5, 0, CF::Opus}, 64000, summarized},
      {"claude-3-opus-20240229", ClaudeModelInfo{3, 0, CF::Opus}, 8192, nullptr},
      {"claude-sonnet-4-5", ClaudeModelInfo{4, 5, CF::Sonnet}, 64000, nullptr},
      {"claude-sonnet-4-6", ClaudeModelInfo{4, 6, CF::Sonnet}, 64000, adaptive},
      {"claude-sonnet-5-1", ClaudeModelInfo{5, 1, CF::Sonnet}, 64000, summarized},
      {"claude-haiku-4-5", ClaudeModelInfo{4, 5, CF::Haiku}, 64000, nullptr},
      {"claude-haiku-4-4", ClaudeModelInfo{4, 4, CF::Haiku}, 8192, nullptr},
      {"claude-haiku-5", ClaudeModelInfo{5, 0, CF::Haiku}, 64000, summarized},
      {"claude-3-5-haiku-latest", ClaudeModelInfo{3, 5, CF::Haiku}, 8192, nullptr},
      {"claude-2.1", std::nullopt, 8192, nullptr},
      {"claude-instant-1.2", std::nullopt, 8192, nullptr},
      {"gpt-4o", std::nullopt, 8192, nullptr},
      {"claude-mythos-1", ClaudeModelInfo{1, 0, CF::Mythos}, 64000, summarized},
      {"claude-fable", std::nullopt, 8192, nullptr},
      {"claude-fable-+2", ClaudeModelInfo{2, 0, CF::Fable}, 64000, summarized},
      {"claude-sonnet-+-4", ClaudeModelInfo{4, 0, CF::Sonnet}, 64000, nullptr},
      {"claude_sonnet..3..6", ClaudeModelInfo{3, 6, CF::Sonnet}, 8192, nullptr},
      {"claude-sonnet-opus-4-1-2", ClaudeModelInfo{4, 1, CF::Opus}, 32000, nullptr},
      {"claude-sonnet-123-4", ClaudeModelInfo{4, 0, CF::Sonnet}, 64000, nullptr},
  };
  for (const auto& row : rows) {
    // All rows fail at the same source lines, so the trace is what names the id at fault.
    SCOPED_TRACE(row.id);
    EXPECT_EQ(parse_claude_model(row.id), row.parsed);
    EXPECT_EQ(default_anthropic_max_tokens(row.id), row.max_tokens);
    auto thinking = anthropic_thinking_config(row.id, std::nullopt);
    if (row.thinking) {
      // Stops the test before the next line dereferences an empty optional.
      ASSERT_TRUE(thinking);
      // Comparing the dumped text pins the key order too: type comes before display.
      EXPECT_EQ(thinking->dump(), Json::parse(row.thinking).dump());
    } else {
      EXPECT_FALSE(thinking);
    }
    // Any temperature turns thinking off, whatever the model.
    EXPECT_FALSE(anthropic_thinking_config(row.id, 0.7));
  }
}

TEST(AnthropicModelRules, ApplyThinkingKeepsWhatTheCallerSet) {
  auto absent = apply_anthropic_thinking("claude-opus-4-6", std::nullopt, std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->dump(), R"({"thinking":{"type":"adaptive"}})");

  // A key that is present counts as set even when its value is null, so the default does not
  // replace it.
  EXPECT_EQ(apply_anthropic_thinking("claude-opus-4-7", std::nullopt, Json{{"thinking", nullptr}})->dump(),
            R"({"thinking":null})");
  // An array or a string has no place for a thinking key and comes back unchanged.
  EXPECT_EQ(apply_anthropic_thinking("claude-opus-4-7", std::nullopt, Json::array({1, 2}))->dump(), "[1,2]");
  EXPECT_EQ(apply_anthropic_thinking("claude-opus-4-7", std::nullopt, Json("x"))->dump(), "\"x\"");
  // The default is added after the caller's own keys, which keep their place.
  EXPECT_EQ(apply_anthropic_thinking("claude-opus-4-7", std::nullopt, Json{{"top_k", 5}})->dump(),
            R"({"top_k":5,"thinking":{"type":"adaptive","display":"summarized"}})");
  // With a temperature there is no thinking to add, and without caller parameters nothing is left
  // to return.
  EXPECT_FALSE(apply_anthropic_thinking("claude-opus-4-7", 1.0, std::nullopt));
  EXPECT_FALSE(apply_anthropic_thinking("claude-sonnet-4-5", std::nullopt, std::nullopt));
  EXPECT_EQ(apply_anthropic_thinking("claude-sonnet-4-5", std::nullopt, Json{{"a", 1}})->dump(), R"({"a":1})");
}

// Trailing slashes go first, then a single known ending, and /v1/messages is appended. So
// /proxy/v1/v1 loses one /v1 and becomes /proxy/v1/v1/messages, while /v1/messages/v1 loses only
// its last part and becomes /v1/messages/v1/messages.
TEST(AnthropicClient, BaseUrlEndingsAreCutOnceBeforeTheMessagesPath) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "/v1/messages"},
      {"/v1", "/v1/messages"},
      {"/v1/", "/v1/messages"},
      {"/v1///", "/v1/messages"},
      {"/v1/messages", "/v1/messages"},
      {"/v1/messages/", "/v1/messages"},
      {"/messages", "/v1/messages"},
      {"/proxy/anthropic", "/proxy/anthropic/v1/messages"},
      {"/proxy/v1/v1", "/proxy/v1/v1/messages"},
      {"/v1/messages/v1", "/v1/messages/v1/messages"},
  };
  testing::FakeProvider server;
  testing::Reply reply;
  reply.content_type = "application/json";
  reply.pieces = {R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":1}})"};
  // Set once, this reply answers the request of every row.
  server.reply(reply);
  for (const auto& [suffix, path] : rows) {
    SCOPED_TRACE(suffix);
    auto model = build_anthropic_client("sk-ant", server.base_url() + suffix, "claude-3-5-haiku-latest");
    ASSERT_TRUE(model) << model.error().display();
    // Waiting on get() means the request has been received before last_request() is read.
    auto result = model->completion(CompletionRequest{}, {}).get();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(server.last_request().path, path);
    EXPECT_FALSE(server.last_request().header("anthropic-beta"));
    EXPECT_EQ(server.last_request().header("anthropic-version"), "2023-06-01");
    // The empty request sets no limit, so the client fills in the default for this 3.5 model.
    EXPECT_EQ(json::parse(server.last_request().body)["max_tokens"], 8192);
  }
}

TEST(AnthropicClient, DefaultBaseUrlIsTheAnthropicRouteWithoutItsVersion) {
  auto model = build_anthropic_client("sk-ant", std::nullopt, "claude-sonnet-4-5");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->endpoint_url(), "https://api.anthropic.com/v1/messages");
}

TEST(AnthropicClient, AKeyWithALineBreakCannotBecomeAHeader) {
  // The length 6 is needed for the third key: built from a plain C string, it would end at the NUL
  // and become the valid key sk.
  for (const std::string& key : std::vector<std::string>{"sk-ant\n", "sk\r-ant", std::string("sk\0ant", 6), "sk\x7f"}) {
    auto model = build_anthropic_client(key, std::nullopt, "claude-sonnet-4-5");
    // The key is checked while the client is built, so a bad one fails before any request is made.
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().kind(), AgentError::Kind::Provider);
    EXPECT_EQ(model.error().display(),
              "Provider request failed: failed to parse header value: character outside the legal range");
  }
  // Tab is the one control character that a header value may contain.
  EXPECT_TRUE(build_anthropic_client("sk-ant\twith-tab", std::nullopt, "claude-sonnet-4-5"));
}

}  // namespace
}  // namespace qm::providers
