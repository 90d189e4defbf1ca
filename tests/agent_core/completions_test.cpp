// One-shot completions: every dialect sends the request without the streaming fields and
// reads the provider's whole answer into text, reasoning, tool calls, usage and stop reason.

#include <gtest/gtest.h>

#include <map>

#include "tests/agent_core/dialect_cases.h"
#include "tests/agent_core/fake_provider.h"

namespace qm::providers::testing {
namespace {

using nlohmann::json;

struct Answer {
  std::string path;
  std::string text;
  std::string reasoning;
  std::vector<std::pair<std::string, json>> calls;  // id, arguments
  std::uint64_t input, output;
  std::string stop;
  bool max_tokens;
};

std::map<std::string, Answer> answers() {
  const json paris = {{"city", "Paris"}};
  return {
      {"openai_compat_chat_completions",
       {"/v1/chat/completions",
        "Checking now.", "Need both cities.", {{"call_a", paris}}, 31, 12, "length", true}},
      {"groq_chat_completions",
       {"/openai/v1/chat/completions",
        "Checking now.", "Need both cities.", {}, 31, 12, "stop", false}},
      {"openai_responses",
       {"/v1/responses",
        "Checking now.", "Need both cities.", {{"fc_a", paris}}, 31, 12, "max_output_tokens", true}},
      {"anthropic_messages",
       {"/v1/messages",
        "Checking now.", "Need both cities.", {{"toolu_a", paris}}, 31, 12, "tool_use", false}},
      {"gemini",
       {"/v1beta/models/gemini-2.5-flash:generateContent",
        "Checking now.", "Need both cities.", {{"get_weather-0", paris}}, 31, 12, "MAX_TOKENS", true}},
      {"ollama_chat",
       {"/api/chat",
        "Checking now.", "Need both cities.", {{"call_0", paris}}, 31, 12, "stop", false}},
      {"cohere_v2",
       {"/v2/chat",
        "Checking now.", "Need both cities.", {{"get_weather_a", paris}}, 31, 12, "TOOL_CALL", false}},
  };
}

class Completion : public ::testing::TestWithParam<DialectCase> {};

TEST_P(Completion, ReadsTheWholeAnswer) {
  const DialectCase& c = GetParam();
  const Answer a = answers().at(c.name);
  FakeProvider server;
  Reply reply;
  reply.content_type = "application/json";
  reply.pieces = {c.answer};
  server.reply(reply);
  auto result = c.make(server.base_url())->completion(common_request(), {}).get();
  ASSERT_TRUE(result) << result.error().display();

  auto req = server.last_request();
  EXPECT_EQ(req.path, a.path);
  json sent = json::parse(req.body);
  json expected = c.body;
  expected.erase("stream");
  expected.erase("stream_options");
  if (c.name == "ollama_chat") expected["stream"] = false;
  EXPECT_EQ(sent, expected);

  std::string text, reasoning;
  std::vector<std::pair<std::string, json>> calls;
  for (const auto& part : result->choice) {
    if (auto* t = std::get_if<Text>(&part)) text += t->text;
    if (auto* r = std::get_if<Reasoning>(&part)) reasoning += r->text;
    if (auto* tc = std::get_if<ToolCall>(&part)) calls.emplace_back(tc->id, json::parse(tc->arguments.dump()));
  }
  EXPECT_EQ(text, a.text);
  EXPECT_EQ(reasoning, a.reasoning);
  EXPECT_EQ(calls, a.calls);
  EXPECT_EQ(result->usage.input_tokens, a.input);
  EXPECT_EQ(result->usage.output_tokens, a.output);
  EXPECT_EQ(result->usage.total_tokens, a.input + a.output);
  EXPECT_EQ(result->stop_reason.value_or(""), a.stop);
  EXPECT_EQ(result->stopped_at_max_tokens, a.max_tokens);
  EXPECT_EQ(json::parse(result->raw.dump()), json::parse(c.answer));
}

INSTANTIATE_TEST_SUITE_P(Providers, Completion, ::testing::ValuesIn(dialect_cases()),
                         [](const ::testing::TestParamInfo<DialectCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qm::providers::testing
