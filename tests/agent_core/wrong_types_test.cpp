// Members of the wrong type in a provider's answer or stream frame, through each dialect's
// real entry points against the fake provider: a whole answer becomes a JSON error naming the
// member; a stream reports the one frame as a JSON error and goes on to its final item. Counts
// too large to add up give a saturated total.

#include <gtest/gtest.h>

#include <limits>

#include "tests/agent_core/dialect_cases.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/stream_capture.h"

namespace qm::providers::testing {
namespace {

using nlohmann::json;

// Finds a case by its exact name. The vector is static, so the returned reference stays valid for
// the rest of the process and callers may keep it across a whole row.
const DialectCase& dialect_case(const std::string& name) {
  static const std::vector<DialectCase> cases = dialect_cases();
  for (const auto& c : cases)
    if (c.name == name) return c;
  // A misspelt dialect in a row ends the test with this text instead of running the row against
  // another dialect.
  throw std::runtime_error("no dialect case " + name);
}

// The JSON text with the value at `pointer` replaced ("" replaces the whole value).
std::string patched(const std::string& text, const std::string& pointer, const json& value) {
  // The text must be one complete JSON value, since parse throws on anything before or after it.
  // Dumping afterwards may reorder the members, so callers search a text before patching it, not
  // after.
  json j = json::parse(text);
  // The non-const operator creates an object member that is not there. A misspelt last name in a
  // pointer therefore adds a new member and leaves the real one as it was, and the row then fails
  // for want of an error.
  j[json::json_pointer(pointer)] = value;
  return j.dump();
}

// One change to a recorded answer or stream: which dialect, where in the JSON, the value to put
// there and the exact error text expected. The value keeps its JSON type through the dump, so 7
// arrives as an integer and 2.5 as a floating point number, and the messages tell them apart.
struct WrongTypeRow {
  std::string dialect;
  std::string frame;  // streams: a text only the frame to change holds; answers: ""
  std::string pointer;
  json value;
  std::string message;
};

// Each row breaks a single member of an otherwise good answer, so the error can come from that
// member alone. Rows with an empty pointer replace the whole answer, and the message then names it
// `answer`.
TEST(WrongTypes, AnAnswerWithAWrongTypedMemberIsAJsonError) {
  const std::vector<WrongTypeRow> rows = {
      {"anthropic_messages", "", "/content/2/id", 7, "invalid type: integer `7`, expected a string for `id`"},
      {"anthropic_messages", "", "/content/0", "thinking", "invalid type: string \"thinking\", expected a map with `type`"},
      {"anthropic_messages", "", "", json::array(), "invalid type: sequence, expected a map for `answer`"},
      {"openai_compat_chat_completions", "", "/choices/0/message/tool_calls/0/function/name", {{"x", 1}},
       "invalid type: map, expected a string for `name`"},
      {"groq_chat_completions", "", "/choices/0", "x", "invalid type: string \"x\", expected a map for `choices`"},
      {"openai_responses", "", "/output/1/content/0/text", 3, "invalid type: integer `3`, expected a string for `text`"},
      {"openai_responses", "", "/output/2/name", false, "invalid type: boolean `false`, expected a string for `name`"},
      {"gemini", "", "/candidates/0/content/parts/0/thought", 1, "invalid type: integer `1`, expected a boolean for `thought`"},
      {"gemini", "", "/candidates/0/content/parts/2/functionCall/name", 2.5,
       "invalid type: floating point `2.5`, expected a string for `name`"},
      {"ollama_chat", "", "/message/tool_calls/0/function", "get_weather",
       "invalid type: string \"get_weather\", expected a map for `function`"},
      {"ollama_chat", "", "", "text", "invalid type: string \"text\", expected a map for `answer`"},
      {"cohere_v2", "", "/message/content", 5, "invalid type: integer `5`, expected a sequence for `content`"},
      {"cohere_v2", "", "/message/tool_calls/0/function/arguments", {{"city", "Paris"}},
       "invalid type: map, expected a string for `arguments`"},
      {"cohere_v2", "", "/usage/billed_units", "31", "invalid type: string \"31\", expected a map for `billed_units`"},
  };
  FakeProvider server;
  for (const WrongTypeRow& row : rows) {
    SCOPED_TRACE(row.dialect + " " + row.pointer);
    const DialectCase& c = dialect_case(row.dialect);
    Reply reply;
    reply.content_type = "application/json";
    // The case itself stays unchanged, because patched works on a copy. Several rows can therefore
    // start from the same good answer.
    reply.pieces = {patched(c.answer, row.pointer, row.value)};
    server.reply(reply);
    // Goes through the model and HTTP rather than the decoder, so the error has to survive the
    // whole path to the caller.
    auto result = c.make(server.base_url())->completion(common_request(), {}).get();
    ASSERT_FALSE(result.has_value());
    // Kind and text are both compared: the kind separates an unreadable answer from other
    // failures, and the text proves that the intended member was the one refused.
    EXPECT_EQ(result.error().kind, CompletionError::Kind::Json);
    EXPECT_EQ(result.error().message, row.message);
  }
}

TEST(WrongTypes, AStreamFrameWithAWrongTypedMemberIsReportedAndTheStreamGoesOn) {
  const std::vector<WrongTypeRow> rows = {
      {"anthropic_messages", R"("id":"toolu_a")", "/content_block/id", 7,
       "invalid type: integer `7`, expected a string for `id`"},
      {"anthropic_messages", R"("partial_json":"ris)", "/delta/partial_json", 12,
       "invalid type: integer `12`, expected a string for `partial_json`"},
      // Kept as the answer's raw record, a message that is no object used to fail at the end.
      {"anthropic_messages", R"("type":"message_start")", "/message", "x",
       "invalid type: string \"x\", expected a map for `message`"},
      {"openai_compat_chat_completions", R"("id":"call_b")", "/choices/0/delta/tool_calls/0/function", json::array({1}),
       "invalid type: sequence, expected a map for `function`"},
      {"groq_chat_completions", R"("id":"call_a")", "/choices/0/delta/tool_calls/0", 5,
       "invalid type: integer `5`, expected a map with `function`"},
      {"openai_responses", R"("type":"response.output_item.done","output_index":2)", "/item/name", true,
       "invalid type: boolean `true`, expected a string for `name`"},
      {"openai_responses", R"("item_id":"fc_b","output_index":3,"delta":"me)", "/delta", json::object(),
       "invalid type: map, expected a string for `delta`"},
      {"gemini", R"("Need both ")", "/candidates/0/content/parts/0/thought", "yes",
       "invalid type: string \"yes\", expected a boolean for `thought`"},
      {"gemini", R"("Paris")", "/candidates/0/content/parts/0/functionCall/name", 1.5,
       "invalid type: floating point `1.5`, expected a string for `name`"},
      {"ollama_chat", R"("done":true)", "/done", "yes", "invalid type: string \"yes\", expected a boolean for `done`"},
      {"ollama_chat", R"("Rome")", "/message/tool_calls/0/function/name", json::array(),
       "invalid type: sequence, expected a string for `name`"},
      {"cohere_v2", R"("id":"get_weather_b")", "/delta/message/tool_calls/function/arguments", {{"city", "Rome"}},
       "invalid type: map, expected a string for `arguments`"},
      {"cohere_v2", R"("type":"message-end")", "/delta/usage/tokens", 43,
       "invalid type: integer `43`, expected a map for `tokens`"},
  };
  FakeProvider server;
  for (const WrongTypeRow& row : rows) {
    SCOPED_TRACE(row.dialect + " " + row.pointer);
    const DialectCase& c = dialect_case(row.dialect);
    // A copy, because the frames are edited in place below and the cases are shared by all rows
    // and tests.
    std::vector<std::string> frames = c.frames;
    std::size_t changed = 0;
    for (std::string& f : frames) {
      // The search text picks the frame by its content, not by its position, so frames can be
      // added to a case without renumbering the rows.
      if (f.find(row.frame) == std::string::npos) continue;
      // Takes the span from the first opening to the last closing brace and leaves any framing
      // around it alone. In `data: {"a":1}` open is 6 and close is 12, so the 7 characters of the
      // object are replaced and the `data: ` prefix stays. A chosen frame must hold a single JSON
      // object, or the span would not parse.
      std::size_t open = f.find('{'), close = f.rfind('}');
      f.replace(open, close + 1 - open, patched(f.substr(open, close + 1 - open), row.pointer, row.value));
      ++changed;
    }
    // With no match the stream would be untouched, and with two matches there would be two broken
    // frames. Either would make the error counts below mean something else, so the row stops here.
    ASSERT_EQ(changed, 1u);
    Reply reply;
    reply.content_type = c.content_type;
    reply.pieces = frames;
    server.reply(reply);
    auto stream = c.make(server.base_url())->stream(common_request(), {}).get();
    // Opening the stream must succeed even though a later frame is bad: the frame's error arrives
    // as an item of the stream, not as a failed call.
    ASSERT_TRUE(stream) << stream.error().display();
    Captured got = drain(**stream);
    // The frame that cannot be read may be the dialect's end (Ollama's "done": true line,
    // Cohere's message-end): then the answer never ended, and the stream says so after the
    // frame's own error.
    const bool end_lost =
        (row.dialect == "ollama_chat" && row.pointer == "/done") || row.frame == R"("type":"message-end")";
    // One error for the bad frame, and a second one when the lost frame was the one that ends the
    // answer. A higher count would mean that one bad frame had spoilt the reading of the frames
    // around it.
    ASSERT_EQ(got.errors.size(), end_lost ? 2u : 1u);
    EXPECT_EQ(got.errors[0].kind, CompletionError::Kind::Json);
    EXPECT_EQ(got.errors[0].message, row.message);
    // The text is compared whole in every row, so a new row must not break a frame that adds to
    // it.
    EXPECT_EQ(got.text, c.text);
    if (end_lost) {
      EXPECT_EQ(got.errors[1].kind, CompletionError::Kind::Incomplete);
      EXPECT_TRUE(got.finals.empty());
      // Without its end the answer has no final item, so the two checks below do not apply.
      continue;
    }
    ASSERT_EQ(got.finals.size(), 1u);
    // The final item must come last, after the error, which shows that reading went on past the
    // bad frame.
    EXPECT_EQ(got.order.back(), "final");
  }
}

// Decodes the answers directly, without a server, since just the adding up of the counts is of
// interest here. One input count is raised to the limit of 64 bits while the output count stays at
// 12.
TEST(HugeCounts, AddUpToTheLargestTotalInsteadOfWrapping) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Rows that also set a total to 0 still expect the largest value, so a sent total of 0 must not
  // win over the sum. The 1e300 row is a floating point number far above the 64-bit range and has
  // to be capped when it is converted, before anything is added.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, json>>>> rows = {
      {"anthropic_messages", {{"/usage/input_tokens", kMax}}},
      {"openai_compat_chat_completions", {{"/usage/prompt_tokens", kMax}, {"/usage/total_tokens", 0}}},
      {"openai_responses", {{"/usage/input_tokens", kMax}, {"/usage/total_tokens", 0}}},
      {"gemini", {{"/usageMetadata/promptTokenCount", kMax}, {"/usageMetadata/totalTokenCount", 0}}},
      {"ollama_chat", {{"/prompt_eval_count", kMax}}},
      {"cohere_v2", {{"/usage/tokens/input_tokens", 1e300}}},
  };
  for (const auto& [dialect, patches] : rows) {
    SCOPED_TRACE(dialect);
    const DialectCase& c = dialect_case(dialect);
    std::string answer = c.answer;
    // Each patch parses the result of the one before, so the changes add up. The largest unsigned
    // 64-bit value passes through parse and dump exactly, because nlohmann::json keeps it as an
    // integer.
    for (const auto& [pointer, value] : patches) answer = patched(answer, pointer, value);
    auto result = c.dialect()->decode_answer(Json::parse(answer));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->usage.input_tokens, kMax);
    EXPECT_EQ(result->usage.output_tokens, 12u);
    // Plain unsigned addition of the largest value and 12 would wrap round to 11, so this line
    // tells a capped sum from a wrapped one.
    EXPECT_EQ(result->usage.total_tokens, kMax);
  }
}

}  // namespace
}  // namespace qm::providers::testing
