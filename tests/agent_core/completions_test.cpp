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
  std::string body;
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
        R"({"id":"chatcmpl-1","object":"chat.completion","model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"Checking now.","reasoning_content":"Need both cities.","tool_calls":[{"id":"call_a","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},"finish_reason":"length"}],"usage":{"prompt_tokens":31,"completion_tokens":12,"total_tokens":43}})",
        "Checking now.", "Need both cities.", {{"call_a", paris}}, 31, 12, "length", true}},
      {"groq_chat_completions",
       {"/openai/v1/chat/completions",
        R"({"id":"chatcmpl-2","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"Checking now.","reasoning":"Need both cities."},"finish_reason":"stop"}],"usage":{"prompt_tokens":31,"completion_tokens":12,"total_tokens":43}})",
        "Checking now.", "Need both cities.", {}, 31, 12, "stop", false}},
      {"openai_responses",
       {"/v1/responses",
        R"({"id":"resp_1","object":"response","status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output":[{"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"Need both cities."}]},{"type":"message","id":"msg_1","role":"assistant","content":[{"type":"output_text","text":"Checking now.","annotations":[]}]},{"type":"function_call","id":"fc_a","call_id":"call_a","name":"get_weather","arguments":"{\"city\":\"Paris\"}"}],"usage":{"input_tokens":31,"output_tokens":12,"total_tokens":43}})",
        "Checking now.", "Need both cities.", {{"fc_a", paris}}, 31, 12, "max_output_tokens", true}},
      {"anthropic_messages",
       {"/v1/messages",
        R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"thinking","thinking":"Need both cities.","signature":"sig"},{"type":"text","text":"Checking now."},{"type":"tool_use","id":"toolu_a","name":"get_weather","input":{"city":"Paris"}}],"stop_reason":"tool_use","usage":{"input_tokens":31,"output_tokens":12}})",
        "Checking now.", "Need both cities.", {{"toolu_a", paris}}, 31, 12, "tool_use", false}},
      {"gemini",
       {"/v1beta/models/gemini-2.5-flash:generateContent",
        R"({"candidates":[{"content":{"parts":[{"text":"Need both cities.","thought":true},{"text":"Checking now."},{"functionCall":{"name":"get_weather","args":{"city":"Paris"}}}],"role":"model"},"finishReason":"MAX_TOKENS"}],"usageMetadata":{"promptTokenCount":31,"candidatesTokenCount":12,"totalTokenCount":43}})",
        "Checking now.", "Need both cities.", {{"get_weather-0", paris}}, 31, 12, "MAX_TOKENS", true}},
      {"ollama_chat",
       {"/api/chat",
        R"({"model":"llama3.2","message":{"role":"assistant","content":"Checking now.","thinking":"Need both cities.","tool_calls":[{"function":{"name":"get_weather","arguments":{"city":"Paris"}}}]},"done":true,"done_reason":"stop","prompt_eval_count":31,"eval_count":12})",
        "Checking now.", "Need both cities.", {{"call_0", paris}}, 31, 12, "stop", false}},
      {"cohere_v2",
       {"/v2/chat",
        R"({"id":"c1","finish_reason":"TOOL_CALL","message":{"role":"assistant","tool_plan":"Need both cities.","content":[{"type":"text","text":"Checking now."}],"tool_calls":[{"id":"get_weather_a","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},"usage":{"billed_units":{"input_tokens":31,"output_tokens":12},"tokens":{"input_tokens":31.0,"output_tokens":12.0}}})",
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
  reply.pieces = {a.body};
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
  EXPECT_EQ(json::parse(result->raw.dump()), json::parse(a.body));
}

INSTANTIATE_TEST_SUITE_P(Providers, Completion, ::testing::ValuesIn(dialect_cases()),
                         [](const ::testing::TestParamInfo<DialectCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qm::providers::testing
