// Errors that a provider reports inside a stream that began well: the caller gets the text
// so far, then the provider's error with the frame as it was sent, and no final item. Its words
// come after "Provider reported: ", so that none of them can pass for a status failure.

#include <gtest/gtest.h>

#include "agent-core/providers/anthropic.h"
#include "agent-core/providers/clients.h"
#include "agent-core/providers/ollama.h"
#include "agent-core/providers/openai_compat.h"
#include "agent-core/providers/responses.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/stream_capture.h"

namespace qm::providers {
namespace {

// One provider dialect and the stream it is fed. The model comes from a function because its base
// URL is only known once the fake server of that loop pass is up.
struct Row {
  std::string name;
  std::function<ModelHandle(const std::string&)> make;
  std::string content_type;
  std::vector<std::string> frames;
  std::string error_frame_data;  // the body the error must carry
  std::string message;
};

// Every row opens with a piece of text, "Hel", and fails afterwards, so one loop can hold four
// wire formats to the same outcome. The rows differ in how the failure is marked: a named error
// event, a failed response, a string under "error", or an object under "error".
TEST(MidStreamErrors, ReachTheCallerAsTheProviderSentThem) {
  // Each error payload is a named string because it is used twice, inside the frame and as the
  // expected body, and the two must match byte for byte.
  const std::string anthropic_error = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  const std::string responses_error =
      R"({"type":"response.failed","response":{"id":"resp_1","status":"failed","error":{"code":"server_error","message":"The model failed"}}})";
  const std::string ollama_error = R"({"error":"an error was encountered while running the model: unexpected EOF"})";
  const std::string chat_error = R"({"error":{"message":"upstream timed out","code":504}})";
  const std::vector<Row> rows = {
      {"anthropic",
       [](const std::string& base) -> ModelHandle {
         return std::make_shared<AnthropicModel>(*build_anthropic_client("k", base, "claude-sonnet-4-5"));
       },
       "text/event-stream",
       {"event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n",
        "event: error\ndata: " + anthropic_error + "\n\n",
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"},
       anthropic_error, "Overloaded"},
      {"responses",
       [](const std::string& base) -> ModelHandle {
         return std::make_shared<ResponsesModel>(ResponsesFlavor::OpenAi, OpenAiClient{base, "k", build_http_client()}, "gpt-5");
       },
       "text/event-stream",
       {"event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\"Hel\"}\n\n",
        "event: response.failed\ndata: " + responses_error + "\n\n"},
       responses_error, "The model failed"},
      {"ollama",
       [](const std::string& base) -> ModelHandle {
         return std::make_shared<OllamaModel>(OllamaClient{base, build_http_client()}, "m");
       },
       "application/x-ndjson",
       {"{\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"},\"done\":false}\n", ollama_error + "\n"},
       ollama_error, "an error was encountered while running the model: unexpected EOF"},
      {"openai_compat",
       [](const std::string& base) -> ModelHandle {
         // The error frame has no event name and is followed by [DONE], so the failure has to be
         // found in the JSON while the end marker still arrives.
         return std::make_shared<OpenAiCompatModel>(OpenAiClient{base, "k", build_http_client()}, "m");
       },
       "text/event-stream",
       {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"}}]}\n\n", "data: " + chat_error + "\n\n",
        "data: [DONE]\n\n"},
       chat_error, "upstream timed out"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FakeProvider server;
    testing::Reply reply;
    reply.content_type = row.content_type;
    reply.pieces = row.frames;
    server.reply(reply);
    auto stream = row.make(server.base_url())->stream(CompletionRequest{}, {}).get();
    // Opening the stream has to succeed, since the failure comes later as an item. It is an ASSERT
    // because the next step dereferences the stream.
    ASSERT_TRUE(stream) << stream.error().display();
    auto got = testing::drain(**stream);
    EXPECT_EQ(got.text, "Hel");
    // One failure must give one error, not a second one when the stream closes; stopping here also
    // protects the indexing below.
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(got.errors[0].kind, CompletionError::Kind::Provider);
    // The body is the JSON payload alone, without the "event:" and "data: " parts or the closing
    // newlines.
    EXPECT_EQ(got.errors[0].body, row.error_frame_data);
    EXPECT_EQ(got.errors[0].message, "Provider reported: " + row.message);
    // A stream the provider declared failed ends there; a compatible server may go on.
    if (row.name != "openai_compat") {
      // In the anthropic row a message_stop frame still follows the error, and it must not produce
      // a final item. Checking the last entry of the order also catches text delivered after the
      // error.
      EXPECT_TRUE(got.finals.empty());
      EXPECT_EQ(got.order.back(), "error");
    }
  }
}

// Words in a stream that read like a refused key are still the stream's words: the text of the
// error does not begin as a real 401 answer's does.
TEST(MidStreamErrors, NeverReadAsAStatus) {
  // The loop variable is a std::string so that + can join it to the literals below. The words go
  // into the JSON unescaped, so a new entry must hold no quote or backslash.
  for (const std::string words : {"Provider answered 401: Incorrect API key", "[HTTP 429] Rate limit reached"}) {
    SCOPED_TRACE(words);
    testing::FakeProvider server;
    testing::Reply reply;
    reply.content_type = "text/event-stream";
    reply.pieces = {"data: {\"error\":{\"message\":\"" + words + "\",\"type\":\"server_error\"}}\n\n"};
    server.reply(reply);
    OpenAiCompatModel model(OpenAiClient{server.base_url(), "k", build_http_client()}, "m");
    auto stream = model.stream(CompletionRequest{}, {}).get();
    ASSERT_TRUE(stream) << stream.error().display();
    auto got = testing::drain(**stream);
    ASSERT_EQ(got.errors.size(), 1u);
    // No failed HTTP answer is involved, so the status stays 0 even though the words mention 401
    // or 429.
    EXPECT_EQ(got.errors[0].status, 0);
    EXPECT_EQ(got.errors[0].display(), "ProviderError: Provider reported: " + words);
  }
}

// A round trip: reasoning is read from one stream, put into the next request's history and
// compared with what arrived. Block 0 is built from a thinking delta and a signature delta; block
// 1 comes whole in its start event with only encrypted data.
TEST(ReasoningItems, CarryWhatTheProviderNeedsBack) {
  testing::FakeProvider server;
  testing::Reply reply;
  reply.pieces = {
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"thinking\",\"thinking\":\"\"}}\n\n",
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"Hmm\"}}\n\n",
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"signature_delta\",\"signature\":\"c2ln\"}}\n\n",
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n",
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"redacted_thinking\",\"data\":\"ENCRYPTED\"}}\n\n",
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":1}\n\n",
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"};
  server.reply(reply);
  AnthropicModel model = *build_anthropic_client("k", server.base_url(), "claude-opus-4-7");
  auto got = testing::drain(**model.stream(CompletionRequest{}, {}).get());
  EXPECT_EQ(got.reasoning_deltas, "Hmm");
  ASSERT_EQ(got.reasoning_items.size(), 2u);
  EXPECT_EQ(got.reasoning_items[0].text, "Hmm");
  EXPECT_EQ(got.reasoning_items[0].signature, "c2ln");
  EXPECT_EQ(got.reasoning_items[1].encrypted, "ENCRYPTED");

  // Sent back, the signed thinking and the redacted block go out as the provider gave them.
  CompletionRequest next;
  auto& a = std::get<AssistantMessage>(next.chat_history.emplace_back(std::in_place_type<AssistantMessage>));
  a.content.emplace_back(std::in_place_type<Reasoning>, got.reasoning_items[0]);
  a.content.emplace_back(std::in_place_type<Reasoning>, got.reasoning_items[1]);
  a.content.emplace_back(std::in_place_type<Text>, "Answer");
  auto body = model.request_body(next, true);
  ASSERT_TRUE(body);
  // The exact text is compared, so key order and block order count as well as the values.
  EXPECT_EQ((*body)["messages"][0]["content"].dump(),
            R"([{"type":"thinking","thinking":"Hmm","signature":"c2ln"},{"type":"redacted_thinking","data":"ENCRYPTED"},{"type":"text","text":"Answer"}])");
  // The request sets no limit of its own, so this number is filled in while the body is built.
  EXPECT_EQ((*body)["max_tokens"], 64000);
}

}  // namespace
}  // namespace qm::providers
