// The providers that speak OpenAI Chat Completions differ in path, headers, what the
// streaming request asks for, and what they drop or adapt before sending.

#include <gtest/gtest.h>


#include "agent-core/providers/chat_completions.h"
#include "agent-core/providers/clients.h"
#include "agent-core/providers/wire.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/stream_capture.h"
#include "tests/support/log_capture.h"

namespace qm::providers {
namespace {

using nlohmann::json;

// Name and arguments are fixed because expected bodies below spell them out; only the id varies.
ToolCall call(std::string id) {
  ToolCall c;
  c.id = std::move(id);
  c.name = "lookup";
  c.arguments = Json{{"q", "x"}};
  return c;
}

// A history that touches every adaptation: consecutive user messages, a text-part array,
// reasoning, a tool call with its result, and an assistant message without text.
CompletionRequest varied_request() {
  CompletionRequest r;
  r.preamble = "sys";
  // Each call appends one user message with one text part per string. The reference points into
  // the history, so it is used up before the next message is appended; the assistant references
  // below follow the same order.
  auto user = [&](std::vector<std::string> texts) {
    auto& u = std::get<UserMessage>(r.chat_history.emplace_back(std::in_place_type<UserMessage>));
    for (auto& t : texts) u.content.emplace_back(std::in_place_type<Text>, t);
  };
  user({"Hi"});
  user({"a", "b"});
  auto& a1 = std::get<AssistantMessage>(r.chat_history.emplace_back(std::in_place_type<AssistantMessage>));
  a1.content.emplace_back(std::in_place_type<Reasoning>, make_reasoning("r"));
  a1.content.emplace_back(std::in_place_type<Text>, "x");
  a1.content.emplace_back(std::in_place_type<Text>, "y");
  auto& a2 = std::get<AssistantMessage>(r.chat_history.emplace_back(std::in_place_type<AssistantMessage>));
  a2.content.emplace_back(std::in_place_type<ToolCall>, call("c1"));
  auto& u3 = std::get<UserMessage>(r.chat_history.emplace_back(std::in_place_type<UserMessage>));
  ToolResult tr;
  // Must equal the id of the call above, since the result refers to its call by this id.
  tr.id = "c1";
  tr.content.emplace_back(std::in_place_type<Text>, "out");
  u3.content.emplace_back(std::in_place_type<ToolResult>, tr);
  r.tools.push_back({"lookup", "Looks up", Json{{"type", "object"}}});
  // Required is the choice that members treat differently: DeepSeek clears it, Moonshot sends
  // auto, and Mistral sends any or auto.
  r.tool_choice = ToolChoice{ToolChoice::Kind::Required, {}};
  r.output_schema = Json{{"type", "object"}};
  // A parameter that no typed field covers, used to see whether extra parameters reach the body.
  r.sampling.additional_params = Json{{"top_k", 3}};
  return r;
}

// The default base URL serves tests that only build a body. Tests that send a request pass the
// fake server's URL instead.
ChatCompletionsModel member(ChatMember m, const std::string& base = "https://api.example.test") {
  return ChatCompletionsModel(m, OpenAiClient{base, "key", build_http_client()}, "model-1");
}

// Builds the body without sending it. A failure is recorded and null is returned, so the caller's
// own checks go on without dereferencing an error. Parsing the dump again into nlohmann::json
// makes object comparisons independent of key order.
json body_of(ChatMember m, const CompletionRequest& r, bool stream = true) {
  auto body = member(m).request_body(r, stream);
  EXPECT_TRUE(body) << (body ? "" : body.error().display());
  return body ? json::parse(body->dump()) : json();
}

// Records what the providers log while it lives.
class WarningLog {
 public:
  // The messages logged since the last call.
  std::vector<std::string> take() { return capture_.take_messages(); }

 private:
  // Capturing lasts as long as this object, so a WarningLog has to exist before the calls whose
  // messages it should hold.
  qm::test::LogCapture capture_;
};

// These texts are compared exactly, and in this order when one request causes several of them.
constexpr const char* kToolsIgnored = "Tool use is not supported by this provider; tools will be ignored";
constexpr const char* kChoiceIgnored = "Tool choice is not supported by this provider and will be ignored";
constexpr const char* kSchemaIgnored = "Structured outputs are not supported by this provider; ignoring output_schema";

// What one provider is expected to do with the same request. When tools_sent is false, two
// warnings are due, one for the tools and one for the tool choice.
struct MemberRow {
  ChatMember member;
  std::string name;
  std::string path;
  bool include_usage;
  bool tools_sent;
  bool schema_sent;
};

TEST(ChatMembers, PathStreamingAdditionsAndDroppedFields) {
  const std::vector<MemberRow> rows = {
      {ChatMember::OpenAiCompat, "openai-compat", "/chat/completions", true, true, true},
      {ChatMember::Hyperbolic, "hyperbolic", "/v1/chat/completions", true, false, false},
      {ChatMember::Perplexity, "perplexity", "/chat/completions", false, false, false},
      {ChatMember::Groq, "groq", "/chat/completions", true, true, true},
      {ChatMember::Mira, "mira", "/v1/chat/completions", false, false, false},
      {ChatMember::DeepSeek, "deepseek", "/chat/completions", true, true, false},
      {ChatMember::Moonshot, "moonshot", "/chat/completions", true, true, false},
      {ChatMember::OpenRouter, "openrouter", "/chat/completions", false, true, true},
      {ChatMember::Mistral, "mistral", "/v1/chat/completions", false, true, true},
      {ChatMember::Together, "together", "/v1/chat/completions", true, true, false},
  };
  testing::FakeProvider server;
  testing::Reply reply;
  reply.pieces = {testing::sse({R"({"choices":[{"index":0,"delta":{"content":"ok"},"finish_reason":"stop"}]})", "[DONE]"})};
  server.reply(reply);
  // Carries tools, a tool choice and a schema together, so a member that lacks support for one of
  // them has something to drop and to warn about.
  CompletionRequest simple;
  auto& u = std::get<UserMessage>(simple.chat_history.emplace_back(std::in_place_type<UserMessage>));
  u.content.emplace_back(std::in_place_type<Text>, "Hi");
  simple.tools.push_back({"lookup", "Looks up", Json{{"type", "object"}}});
  simple.output_schema = Json{{"type", "object"}};
  simple.tool_choice = ToolChoice{ToolChoice::Kind::Auto, {}};
  WarningLog log;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Empties the log so that the comparison at the end of the row sees only this row's messages.
    log.take();
    // The extra slash checks that base and path are joined without doubling it.
    ChatCompletionsModel model = member(row.member, server.base_url() + "/");
    EXPECT_EQ(model.provider_name(), row.name);
    auto stream = model.stream(simple, {}).get();
    ASSERT_TRUE(stream) << stream.error().display();
    // Reads the stream to its end before the next row sends its request.
    EXPECT_EQ(testing::drain(**stream).text, "ok");
    auto req = server.last_request();
    EXPECT_EQ(req.path, row.path);
    EXPECT_EQ(req.header("Authorization"), "Bearer key");
    json body = json::parse(req.body);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body.contains("stream_options"), row.include_usage);
    if (row.include_usage) {
      EXPECT_EQ(body["stream_options"], json::parse(R"({"include_usage":true})"));
    }
    EXPECT_EQ(body.contains("tools"), row.tools_sent);
    EXPECT_EQ(body.contains("response_format"), row.schema_sent);
    // Derives the warnings from the flags: Hyperbolic, with both false, expects all three,
    // DeepSeek expects only the schema message, and Groq expects none.
    std::vector<std::string> expected;
    if (!row.tools_sent) expected = {kToolsIgnored, kChoiceIgnored};
    if (!row.schema_sent) expected.push_back(kSchemaIgnored);
    EXPECT_EQ(log.take(), expected);
  }
}

// The deployment name is the model name and becomes a path segment. Both the base URL's trailing
// slash and the name's leading slash are trimmed, so no double slash appears.
TEST(ChatMembers, AzureBuildsTheDeploymentUrlAndSendsTheKeyAsApiKey) {
  testing::FakeProvider server;
  testing::Reply reply;
  reply.pieces = {testing::sse({R"({"choices":[{"index":0,"delta":{"content":"ok"}}]})", "[DONE]"})};
  server.reply(reply);
  ChatCompletionsModel azure(ChatMember::AzureOpenAi, OpenAiClient{server.base_url() + "/", "az-key", build_http_client()},
                             "/gpt-4o-deploy");
  EXPECT_EQ(azure.provider_name(), "azure.openai");
  auto stream = azure.stream(CompletionRequest{}, {}).get();
  ASSERT_TRUE(stream);
  testing::drain(**stream);
  auto req = server.last_request();
  EXPECT_EQ(req.path, "/openai/deployments/gpt-4o-deploy/chat/completions?api-version=2024-10-21");
  EXPECT_EQ(req.header("api-key"), "az-key");
  // The key travels in api-key alone, unlike the bearer header of the other members.
  EXPECT_FALSE(req.header("Authorization"));
  EXPECT_EQ(json::parse(req.body)["stream_options"], json::parse(R"({"include_usage":true})"));
}

TEST(ChatMembers, HyperbolicAndPerplexityDropTheToolHistory) {
  // The reasoning is removed from the first assistant message, whose two text parts stay separate.
  // The second assistant message and the last user message hold nothing but a tool call and a tool
  // result, so they disappear entirely.
  json hyperbolic = body_of(ChatMember::Hyperbolic, varied_request());
  EXPECT_EQ(hyperbolic["messages"], json::parse(R"([
    {"role":"system","content":"sys"},
    {"role":"user","content":"Hi"},
    {"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},
    {"role":"assistant","content":[{"type":"text","text":"x"},{"type":"text","text":"y"}]}
  ])"));
  EXPECT_FALSE(hyperbolic.contains("tool_choice"));
  // Dropping tools does not affect the extra parameters, which are still merged in.
  EXPECT_EQ(hyperbolic["top_k"], 3);

  // Perplexity also merges neighbours of the same role: Hi and the parts a and b become one user
  // message joined by newlines, and the assistant parts become one string.
  json perplexity = body_of(ChatMember::Perplexity, varied_request());
  EXPECT_EQ(perplexity["messages"], json::parse(R"([
    {"role":"system","content":"sys"},
    {"role":"user","content":"Hi\na\nb"},
    {"role":"assistant","content":"x\ny"}
  ])"));
}

TEST(ChatMembers, DeepSeekFlattensTextAndClearsForcedToolChoice) {
  // User parts are joined with a newline but assistant parts with nothing between them, hence a\nb
  // against xy. Reasoning moves to reasoning_content, and an assistant message with only a tool
  // call still gets an empty content string.
  json body = body_of(ChatMember::DeepSeek, varied_request());
  EXPECT_EQ(body["messages"], json::parse(R"([
    {"role":"system","content":"sys"},
    {"role":"user","content":"Hi"},
    {"role":"user","content":"a\nb"},
    {"role":"assistant","content":"xy","reasoning_content":"r"},
    {"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"lookup","arguments":"{\"q\":\"x\"}"},"index":0}]},
    {"role":"tool","tool_call_id":"c1","content":"out"}
  ])"));
  EXPECT_TRUE(body["tool_choice"].is_null());
  EXPECT_FALSE(body.contains("response_format"));

  CompletionRequest disabled = varied_request();
  // Clearing the forced choice depends on the thinking parameter: once it is disabled, required is
  // sent as it stands.
  disabled.sampling.additional_params = Json{{"thinking", {{"type", "disabled"}}}};
  EXPECT_EQ(body_of(ChatMember::DeepSeek, disabled)["tool_choice"], "required");
}

TEST(ChatMembers, DeepSeekUsageCountsCacheHits) {
  testing::FakeProvider server;
  testing::Reply reply;
  // The finish reason and the usage arrive in separate chunks, the second with no choices, so the
  // final result has to combine both.
  reply.pieces = {testing::sse({R"({"choices":[{"index":0,"delta":{"content":"ok"},"finish_reason":"length"}]})",
                                R"({"choices":[],"usage":{"prompt_tokens":20,"completion_tokens":5,"total_tokens":25,"prompt_cache_hit_tokens":16,"prompt_cache_miss_tokens":4}})",
                                "[DONE]"})};
  server.reply(reply);
  // The model is a temporary that is gone after this statement, while the stream is read later;
  // the stream must therefore not depend on the model object.
  auto stream = member(ChatMember::DeepSeek, server.base_url()).stream(CompletionRequest{}, {}).get();
  ASSERT_TRUE(stream);
  auto got = testing::drain(**stream);
  ASSERT_EQ(got.finals.size(), 1u);
  // Taken from prompt_cache_hit_tokens; the 16 hits and 4 misses make up the 20 prompt tokens.
  EXPECT_EQ(got.finals[0].usage.cached_input_tokens, 16u);
  EXPECT_EQ(got.finals[0].usage.total_tokens, 25u);
  // Follows from the finish reason length in the first chunk.
  EXPECT_TRUE(got.finals[0].stopped_at_max_tokens);
}

TEST(ChatMembers, MoonshotAndTogetherToolChoiceRules) {
  // Moonshot gets auto in place of required, and a closing user message asks for a tool instead.
  json moonshot = body_of(ChatMember::Moonshot, varied_request());
  EXPECT_EQ(moonshot["tool_choice"], "auto");
  EXPECT_EQ(moonshot["messages"].back(),
            json::parse(R"({"role":"user","content":"Please select a tool to handle the current issue."})"));

  CompletionRequest forced = varied_request();
  // Naming one tool makes Moonshot refuse the request while the body is built, whereas Together
  // sends it as a function choice.
  forced.tool_choice = ToolChoice{ToolChoice::Kind::Specific, {"lookup"}};
  EXPECT_EQ(member(ChatMember::Moonshot).request_body(forced, true).error().message,
            "Moonshot does not support forcing a specific tool");
  EXPECT_EQ(body_of(ChatMember::Together, forced)["tool_choice"],
            json::parse(R"({"type":"function","function":{"name":"lookup"}})"));
  // With two names Together refuses as well, since its function choice has room for one.
  forced.tool_choice->names.push_back("other");
  EXPECT_EQ(member(ChatMember::Together).request_body(forced, true).error().message,
            "Provider only supports forcing exactly one specific tool");
}

TEST(ChatMembers, MistralToolChoiceAndAssistantPrefix) {
  CompletionRequest r = varied_request();
  // Without a schema the forced choice survives and is sent under Mistral's word any; the last
  // check of this test keeps the schema.
  r.output_schema.reset();
  json body = body_of(ChatMember::Mistral, r);
  EXPECT_EQ(body["tool_choice"], "any");
  for (const json& m : body["messages"]) {
    if (m["role"] != "assistant") continue;
    // Every assistant message carries prefix, including the one that only holds a tool call.
    EXPECT_EQ(m["prefix"], false);
    EXPECT_FALSE(m.contains("reasoning_content"));
  }
  // A forced choice together with a JSON response format is relaxed.
  EXPECT_EQ(body_of(ChatMember::Mistral, varied_request())["tool_choice"], "auto");
}

TEST(ChatMembers, GroqValidatesItsBuiltInTools) {
  CompletionRequest r = varied_request();
  // The caller's tools join the request's own instead of replacing them, so the body holds lookup
  // first and browser_search second. The rest of the extra parameters is merged as usual.
  r.sampling.additional_params = Json{{"tools", Json::array({Json{{"type", "browser_search"}}})}, {"top_k", 3}};
  json body = body_of(ChatMember::Groq, r);
  ASSERT_EQ(body["tools"].size(), 2u);
  EXPECT_EQ(body["tools"][1], json::parse(R"({"type":"browser_search"})"));
  EXPECT_EQ(body["top_k"], 3);

  // A string where an array is expected is refused while the body is built, so nothing is sent.
  r.sampling.additional_params = Json{{"tools", "browser_search"}};
  auto error = member(ChatMember::Groq).request_body(r, true).error();
  EXPECT_EQ(error.kind, CompletionError::Kind::Request);
  // Only the fixed start of the message is pinned; the detail after it may vary.
  EXPECT_TRUE(error.message.starts_with("Invalid Groq `additional_params.tools` payload: ")) << error.message;
  // An entry without a type is refused too, even though the outer value is an array.
  r.sampling.additional_params = Json{{"tools", Json::array({Json{{"name", "x"}}})}};
  EXPECT_TRUE(member(ChatMember::Groq).request_body(r, true).error().message.starts_with(
      "Invalid Groq `additional_params.tools` payload: "));
}

TEST(ChatMembers, AnErrorStatusIsLoggedAndReturnedAsTheProviderError) {
  testing::FakeProvider server;
  testing::Reply reply;
  reply.status = 429;
  reply.content_type = "application/json";
  reply.pieces = {R"({"error":{"message":"slow down"}})"};
  server.reply(reply);
  WarningLog log;
  // The error status makes stream() itself fail, so the caller gets the error in place of a stream
  // to read.
  auto result = member(ChatMember::Groq, server.base_url() + "/").stream(CompletionRequest{}, {}).get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, 429);
  // One message is logged, and it does not contain the provider's response text.
  EXPECT_EQ(log.take(), std::vector<std::string>{"provider returned an error response"});
}

TEST(ChatMembers, MiraIgnoresAdditionalParameters) {
  WarningLog log;
  EXPECT_FALSE(body_of(ChatMember::Mira, varied_request()).contains("top_k"));
  auto lines = log.take();
  // Searches the list instead of comparing it whole, because this request also triggers Mira's
  // warnings about tools, tool choice and schema.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Additional parameters are not supported by Mira and will be ignored"),
            lines.end());
  // The same request is the counterpart: Groq accepts all of it, so top_k arrives and nothing is
  // logged. The take() above has already removed Mira's messages.
  EXPECT_EQ(body_of(ChatMember::Groq, varied_request())["top_k"], 3);
  EXPECT_TRUE(log.take().empty());
}

TEST(ChatMembers, ExtraStreamOptionsKeepTheirOtherKeys) {
  CompletionRequest r;
  // include_usage is added to the caller's object, so chunk_size survives next to it.
  r.sampling.additional_params = Json{{"stream_options", {{"chunk_size", 4}}}};
  json body = body_of(ChatMember::OpenAiCompat, r);
  EXPECT_EQ(body["stream_options"], json::parse(R"({"chunk_size":4,"include_usage":true})"));
  // A request without streaming leaves the key out instead of sending false.
  EXPECT_FALSE(body_of(ChatMember::OpenAiCompat, r, false).contains("stream"));
}

TEST(ChatMembers, ProviderErrorsKeepTheRequestIdHeader) {
  testing::FakeProvider server;
  testing::Reply reply;
  reply.status = 400;
  reply.content_type = "application/json";
  // Both headers are in every reply, so the id reported shows which header a member reads: Groq
  // takes the first, Mistral the second and Together neither.
  reply.headers = {{"x-request-id", "req_groq"}, {"mistral-correlation-id", "corr_1"}};
  reply.pieces = {R"({"error":{"message":"bad"}})"};
  server.reply(reply);
  // One completion and one stream are used so that both ways of sending are seen to keep the id.
  auto groq = member(ChatMember::Groq, server.base_url()).completion(CompletionRequest{}, {}).get();
  EXPECT_EQ(groq.error().request_id, "req_groq");
  auto mistral = member(ChatMember::Mistral, server.base_url()).stream(CompletionRequest{}, {}).get();
  EXPECT_EQ(mistral.error().request_id, "corr_1");
  auto together = member(ChatMember::Together, server.base_url()).completion(CompletionRequest{}, {}).get();
  EXPECT_EQ(together.error().request_id, std::nullopt);
  EXPECT_EQ(together.error().status, 400);
}

// Fragments of streamed tool calls: servers that put every call at index 0 tell them apart by
// id; calls come out in index order; arguments that never became JSON stay as their text.
TEST(ToolCallAssembly, IdsIndexesAndUnfinishedArguments) {
  ToolCallAssembler calls;
  // Index 1 starts first on purpose: the order of arrival must not decide the order of the result.
  calls.add(1, "call_b", "look", R"({"q":)");
  calls.add(0, "call_a", "rea", "");
  // A fragment without an id continues the call at its index. Names are joined like arguments, so
  // rea and d give read.
  calls.add(0, std::nullopt, "d", R"({"path":"x"})");
  calls.add(1, std::nullopt, std::nullopt, R"("y"})");
  calls.add(0, "call_c", "write", R"({"half":)");  // a new id at a used index: a new call
  auto out = calls.finish();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, "call_a");
  EXPECT_EQ(out[0].name, "read");
  EXPECT_EQ(out[0].arguments, Json::parse(R"({"path":"x"})"));
  // The second call at index 0 comes straight after the first one there and before index 1,
  // although call_b began earlier.
  EXPECT_EQ(out[1].id, "call_c");
  // The text breaks off after the colon and cannot be parsed, so it is kept as a JSON string.
  EXPECT_EQ(out[1].arguments, Json(R"({"half":)"));
  EXPECT_EQ(out[2].id, "call_b");
  EXPECT_EQ(out[2].arguments, Json::parse(R"({"q":"y"})"));
  // finish() hands the calls over and leaves the assembler empty, so a second call does not repeat
  // them.
  EXPECT_TRUE(calls.finish().empty());
}

}  // namespace
}  // namespace qm::providers
