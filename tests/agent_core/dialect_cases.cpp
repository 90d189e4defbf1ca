#include "tests/agent_core/dialect_cases.h"

#include "agent-core/providers/anthropic.h"
#include "agent-core/providers/chat_completions.h"
#include "agent-core/providers/clients.h"
#include "agent-core/providers/cohere.h"
#include "agent-core/providers/gemini.h"
#include "agent-core/providers/image_aware.h"
#include "agent-core/providers/ollama.h"
#include "agent-core/providers/openai_compat.h"
#include "agent-core/providers/responses.h"

namespace qm::providers::testing {
namespace {

using nlohmann::json;

const json kSchema = json::parse(R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})");

std::string event(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}
std::string data(const std::string& d) { return "data: " + d + "\n\n"; }

// Recorded bodies are read without a server: the client of an unwrapped dialect is never used.
constexpr const char kNowhere[] = "http://127.0.0.1:9";

Usage usage(std::uint64_t in, std::uint64_t out, std::uint64_t total, std::uint64_t cached = 0,
            std::uint64_t creation = 0, std::uint64_t reasoning = 0) {
  Usage u;
  u.input_tokens = in;
  u.output_tokens = out;
  u.total_tokens = total;
  u.cached_input_tokens = cached;
  u.cache_creation_input_tokens = creation;
  u.reasoning_tokens = reasoning;
  return u;
}

std::string chat_chunk(const std::string& delta, const std::string& finish = "null") {
  return data(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":)" +
              delta + R"(,"finish_reason":)" + finish + "}]}");
}

std::vector<std::string> chat_frames() {
  return {
      chat_chunk(R"({"role":"assistant","content":null,"reasoning_content":"Need both "})"),
      chat_chunk(R"({"reasoning_content":"cities."})"),
      chat_chunk(R"({"content":"Checking"})"),
      chat_chunk(R"({"content":" now."})"),
      chat_chunk(R"({"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"get_weather","arguments":""}}]})"),
      chat_chunk(R"({"tool_calls":[{"index":1,"id":"call_b","type":"function","function":{"name":"get_weather","arguments":"{\"ci"}}]})"),
      chat_chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"city\":"}}]})"),
      chat_chunk(R"({"tool_calls":[{"index":1,"function":{"arguments":"ty\":\"Rome\"}"}}]})"),
      chat_chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"\"Paris\"}"}}]})"),
      chat_chunk(R"({})", R"("tool_calls")"),
      data(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"m","choices":[],"usage":{"prompt_tokens":31,"completion_tokens":12,"total_tokens":43,"prompt_tokens_details":{"cached_tokens":4},"completion_tokens_details":{"reasoning_tokens":5}}})"),
      data("[DONE]"),
  };
}

json chat_body() {
  return json::parse(R"({
    "model": "m",
    "messages": [
      {"role": "system", "content": "You are terse."},
      {"role": "user", "content": "Weather in Paris and Rome?"},
      {"role": "assistant", "tool_calls": [{"id": "call_0", "type": "function",
        "function": {"name": "get_weather", "arguments": "{\"city\":\"Oslo\"}"}}]},
      {"role": "tool", "tool_call_id": "call_0", "content": "-3C"}
    ],
    "tools": [{"type": "function", "function": {"name": "get_weather", "description": "Current weather",
      "parameters": {"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}}}],
    "temperature": 0.5,
    "max_tokens": 256,
    "stream": true,
    "stream_options": {"include_usage": true}
  })");
}

std::vector<std::tuple<std::string, std::string, json>> two_calls(const std::string& a, const std::string& b) {
  return {{a, "get_weather", json{{"city", "Paris"}}}, {b, "get_weather", json{{"city", "Rome"}}}};
}

}  // namespace

CompletionRequest common_request() {
  CompletionRequest r;
  r.preamble = "You are terse.";
  auto& first = std::get<UserMessage>(r.chat_history.emplace_back(std::in_place_type<UserMessage>));
  first.content.emplace_back(std::in_place_type<Text>, "Weather in Paris and Rome?");
  auto& assistant = std::get<AssistantMessage>(r.chat_history.emplace_back(std::in_place_type<AssistantMessage>));
  auto& call = std::get<ToolCall>(assistant.content.emplace_back(std::in_place_type<ToolCall>));
  call.id = "call_0";
  call.name = "get_weather";
  call.arguments = Json{{"city", "Oslo"}};
  auto& second = std::get<UserMessage>(r.chat_history.emplace_back(std::in_place_type<UserMessage>));
  auto& result = std::get<ToolResult>(second.content.emplace_back(std::in_place_type<ToolResult>));
  result.id = "call_0";
  result.content.emplace_back(std::in_place_type<Text>, "-3C");
  r.tools.push_back(ToolDefinition{"get_weather", "Current weather", Json::parse(kSchema.dump())});
  r.sampling.temperature = 0.5;
  r.sampling.max_tokens = 256;
  return r;
}

std::vector<DialectCase> dialect_cases() {
  std::vector<DialectCase> cases;

  {
    DialectCase c;
    c.name = "openai_compat_chat_completions";
    c.dialect = []() -> std::shared_ptr<const DialectModel> {
      return std::make_shared<ChatCompletionsModel>(
          ChatMember::OpenAiCompat, OpenAiClient{kNowhere, "k", build_http_client()}, "m");
    };
    c.answer = R"({"id":"chatcmpl-1","object":"chat.completion","model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"Checking now.","reasoning_content":"Need both cities.","tool_calls":[{"id":"call_a","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},"finish_reason":"length"}],"usage":{"prompt_tokens":31,"completion_tokens":12,"total_tokens":43}})";
    c.make = [](const std::string& base) -> ModelHandle {
      auto client = build_openai_client(base + "/v1", "sk-test", build_http_client());
      return std::make_shared<OpenAiCompatModel>(*client, "m");
    };
    c.path = "/v1/chat/completions";
    c.headers = {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"},
                 {"User-Agent", "Quillmere/0.1"}, {"X-Title", "Quillmere"}, {"HTTP-Referer", "https://quillmere.app"}};
    c.body = chat_body();
    c.frames = chat_frames();
    c.malformed_frame = "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"\n\nthis line has no field name\n\n";
    c.calls = two_calls("call_a", "call_b");
    // The lenient usage record reads no reasoning count.
    c.usage = usage(31, 12, 43, 4);
    c.stop_reason = "tool_calls";
    c.error_body = R"({"error":{"message":"Rate limit reached for requests","type":"requests","code":"rate_limit_exceeded"}})";
    c.error_message = "Rate limit reached for requests";
    cases.push_back(std::move(c));
  }

  {
    DialectCase c;
    c.name = "groq_chat_completions";
    c.dialect = []() -> std::shared_ptr<const DialectModel> {
      return std::make_shared<ChatCompletionsModel>(
          ChatMember::Groq, OpenAiClient{kNowhere, "k", build_http_client()}, "m");
    };
    c.answer = R"({"id":"chatcmpl-2","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"Checking now.","reasoning":"Need both cities."},"finish_reason":"stop"}],"usage":{"prompt_tokens":31,"completion_tokens":12,"total_tokens":43}})";
    c.make = [](const std::string& base) -> ModelHandle {
      return std::make_shared<ImageAwareModel<ChatCompletionsModel>>(
          ChatCompletionsModel(ChatMember::Groq, OpenAiClient{base + "/openai/v1", "gsk-test", build_http_client()}, "m"));
    };
    c.path = "/openai/v1/chat/completions";
    c.headers = {{"Authorization", "Bearer gsk-test"}, {"User-Agent", "Quillmere/0.1"}};
    c.body = chat_body();
    c.frames = chat_frames();
    c.malformed_frame = "data: [not json]x\n\n";
    c.calls = two_calls("call_a", "call_b");
    c.usage = usage(31, 12, 43, 4, 0, 5);
    c.stop_reason = "tool_calls";
    c.error_body = R"({"error":{"message":"Service Unavailable","type":"internal_server_error"}})";
    c.error_message = "Service Unavailable";
    c.error_status = 503;
    cases.push_back(std::move(c));
  }

  {
    DialectCase c;
    c.name = "openai_responses";
    c.dialect = []() -> std::shared_ptr<const DialectModel> {
      return std::make_shared<ResponsesModel>(
          ResponsesFlavor::OpenAi, OpenAiClient{kNowhere, "k", build_http_client()}, "gpt-5");
    };
    c.answer = R"({"id":"resp_1","object":"response","status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output":[{"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"Need both cities."}]},{"type":"message","id":"msg_1","role":"assistant","content":[{"type":"output_text","text":"Checking now.","annotations":[]}]},{"type":"function_call","id":"fc_a","call_id":"call_a","name":"get_weather","arguments":"{\"city\":\"Paris\"}"}],"usage":{"input_tokens":31,"output_tokens":12,"total_tokens":43}})";
    c.make = [](const std::string& base) -> ModelHandle {
      auto client = build_openai_client(base + "/v1", "sk-test", build_http_client());
      return std::make_shared<ResponsesModel>(ResponsesFlavor::OpenAi, *client, "gpt-5");
    };
    c.path = "/v1/responses";
    c.headers = {{"Authorization", "Bearer sk-test"}, {"User-Agent", "Quillmere/0.1"}};
    c.body = json::parse(R"({
      "model": "gpt-5",
      "input": [
        {"role": "user", "content": [{"type": "input_text", "text": "Weather in Paris and Rome?"}]},
        {"type": "function_call", "call_id": "call_0", "name": "get_weather", "arguments": "{\"city\":\"Oslo\"}"},
        {"type": "function_call_output", "call_id": "call_0", "output": "-3C"}
      ],
      "instructions": "You are terse.",
      "tools": [{"type": "function", "name": "get_weather", "description": "Current weather",
                 "parameters": {"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}, "strict": false}],
      "temperature": 0.5,
      "max_output_tokens": 256,
      "stream": true
    })");
    c.frames = {
        event("response.created", R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","object":"response","status":"in_progress","output":[]}})"),
        event("response.output_item.added", R"({"type":"response.output_item.added","output_index":0,"item":{"id":"rs_1","type":"reasoning","summary":[]}})"),
        event("response.reasoning_summary_text.delta", R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","output_index":0,"summary_index":0,"delta":"Need both "})"),
        event("response.reasoning_summary_text.delta", R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","output_index":0,"summary_index":0,"delta":"cities."})"),
        event("response.output_item.done", R"({"type":"response.output_item.done","output_index":0,"item":{"id":"rs_1","type":"reasoning","summary":[{"type":"summary_text","text":"Need both cities."}]}})"),
        event("response.output_text.delta", R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":1,"content_index":0,"delta":"Checking"})"),
        event("response.output_text.delta", R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":1,"content_index":0,"delta":" now."})"),
        event("response.output_item.added", R"({"type":"response.output_item.added","output_index":2,"item":{"id":"fc_a","type":"function_call","status":"in_progress","arguments":"","call_id":"call_a","name":"get_weather"}})"),
        event("response.output_item.added", R"({"type":"response.output_item.added","output_index":3,"item":{"id":"fc_b","type":"function_call","status":"in_progress","arguments":"","call_id":"call_b","name":"get_weather"}})"),
        event("response.function_call_arguments.delta", R"({"type":"response.function_call_arguments.delta","item_id":"fc_a","output_index":2,"delta":"{\"city\":"})"),
        event("response.function_call_arguments.delta", R"({"type":"response.function_call_arguments.delta","item_id":"fc_b","output_index":3,"delta":"{\"city\":\"Ro"})"),
        event("response.function_call_arguments.delta", R"({"type":"response.function_call_arguments.delta","item_id":"fc_a","output_index":2,"delta":"\"Paris\"}"})"),
        event("response.function_call_arguments.delta", R"({"type":"response.function_call_arguments.delta","item_id":"fc_b","output_index":3,"delta":"me\"}"})"),
        event("response.output_item.done", R"({"type":"response.output_item.done","output_index":2,"item":{"id":"fc_a","type":"function_call","status":"completed","arguments":"{\"city\":\"Paris\"}","call_id":"call_a","name":"get_weather"}})"),
        event("response.output_item.done", R"({"type":"response.output_item.done","output_index":3,"item":{"id":"fc_b","type":"function_call","status":"completed","call_id":"call_b","name":"get_weather"}})"),
        event("response.completed", R"({"type":"response.completed","response":{"id":"resp_1","object":"response","status":"completed","usage":{"input_tokens":31,"input_tokens_details":{"cached_tokens":4},"output_tokens":12,"output_tokens_details":{"reasoning_tokens":5},"total_tokens":43}}})"),
    };
    c.malformed_frame = "event: response.output_text.delta\ndata: {\"type\":\n\n";
    c.calls = two_calls("fc_a", "fc_b");
    c.usage = usage(31, 12, 43, 4, 0, 5);
    c.stop_reason = "completed";
    c.error_body = R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})";
    c.error_message = "Incorrect API key provided";
    c.error_status = 401;
    cases.push_back(std::move(c));
  }

  {
    DialectCase c;
    c.name = "anthropic_messages";
    c.dialect = []() -> std::shared_ptr<const DialectModel> {
      return std::make_shared<AnthropicModel>(*build_anthropic_client("k", kNowhere, "claude-sonnet-4-5"));
    };
    c.answer = R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"thinking","thinking":"Need both cities.","signature":"sig"},{"type":"text","text":"Checking now."},{"type":"tool_use","id":"toolu_a","name":"get_weather","input":{"city":"Paris"}}],"stop_reason":"tool_use","usage":{"input_tokens":31,"output_tokens":12}})";
    c.make = [](const std::string& base) -> ModelHandle {
      auto model = build_anthropic_client("sk-ant-test", base + "/v1/", "claude-sonnet-4-5");
      return std::make_shared<AnthropicModel>(*model);
    };
    c.path = "/v1/messages";
    c.headers = {{"x-api-key", "sk-ant-test"}, {"anthropic-version", "2023-06-01"}, {"User-Agent", "Quillmere/0.1"},
                 {"X-Title", "Quillmere"}, {"Content-Type", "application/json"}};
    c.absent_headers = {"anthropic-beta", "Authorization"};
    c.body = json::parse(R"({
      "model": "claude-sonnet-4-5",
      "messages": [
        {"role": "user", "content": [{"type": "text", "text": "Weather in Paris and Rome?"}]},
        {"role": "assistant", "content": [{"type": "tool_use", "id": "call_0", "name": "get_weather", "input": {"city": "Oslo"}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "call_0", "content": [{"type": "text", "text": "-3C"}]}]}
      ],
      "max_tokens": 256,
      "system": "You are terse.",
      "temperature": 0.5,
      "tools": [{"name": "get_weather", "description": "Current weather",
                 "input_schema": {"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}}],
      "stream": true
    })");
    c.frames = {
        event("message_start", R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":31,"cache_creation_input_tokens":2,"cache_read_input_tokens":4,"output_tokens":1}}})"),
        event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})"),
        event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Need both "}})"),
        event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"cities."}})"),
        event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQBCgIYAh=="}})"),
        event("content_block_stop", R"({"type":"content_block_stop","index":0})"),
        event("content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"),
        event("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Checking"}})"),
        event("ping", R"({"type": "ping"})"),
        event("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":" now."}})"),
        event("content_block_stop", R"({"type":"content_block_stop","index":1})"),
        event("content_block_start", R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_a","name":"get_weather","input":{}}})"),
        event("content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":""}})"),
        event("content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"city\": \"Pa"}})"),
        event("content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"ris\"}"}})"),
        event("content_block_stop", R"({"type":"content_block_stop","index":2})"),
        event("content_block_start", R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"toolu_b","name":"get_weather","input":{}}})"),
        event("content_block_delta", R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{\"ci"}})"),
        event("content_block_delta", R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"ty\": \"Rome\"}"}})"),
        event("content_block_stop", R"({"type":"content_block_stop","index":3})"),
        event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":12}})"),
        event("message_stop", R"({"type":"message_stop"})"),
    };
    c.malformed_frame = "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":\n\n";
    c.calls = two_calls("toolu_a", "toolu_b");
    c.usage = usage(31, 12, 43, 4, 2);
    c.stop_reason = "tool_use";
    c.error_body = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    c.error_message = "Overloaded";
    c.error_status = 529;
    cases.push_back(std::move(c));
  }

  {
    DialectCase c;
    c.name = "gemini";
    c.dialect = []() -> std::shared_ptr<const DialectModel> {
      return std::make_shared<GeminiModel>(GeminiClient{kNowhere, "k", build_http_client()}, "gemini-2.5-flash");
    };
    c.answer = R"({"candidates":[{"content":{"parts":[{"text":"Need both cities.","thought":true},{"text":"Checking now."},{"functionCall":{"name":"get_weather","args":{"city":"Paris"}}}],"role":"model"},"finishReason":"MAX_TOKENS"}],"usageMetadata":{"promptTokenCount":31,"candidatesTokenCount":12,"totalTokenCount":43}})";
    c.make = [](const std::string& base) -> ModelHandle {
      return std::make_shared<GeminiModel>(GeminiClient{base, "AIza-test", build_http_client()}, "gemini-2.5-flash");
    };
    c.path = "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse";
    c.headers = {{"x-goog-api-key", "AIza-test"}, {"User-Agent", "Quillmere/0.1"}};
    c.absent_headers = {"Authorization"};
    c.body = json::parse(R"({
      "contents": [
        {"role": "user", "parts": [{"text": "Weather in Paris and Rome?"}]},
        {"role": "model", "parts": [{"functionCall": {"name": "get_weather", "args": {"city": "Oslo"}}}]},
        {"role": "user", "parts": [{"functionResponse": {"name": "get_weather", "response": {"content": "-3C"}}}]}
      ],
      "systemInstruction": {"parts": [{"text": "You are terse."}]},
      "tools": [{"functionDeclarations": [{"name": "get_weather", "description": "Current weather",
                 "parameters": {"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}}]}],
      "generationConfig": {"temperature": 0.5, "maxOutputTokens": 256}
    })");
    auto candidate = [](const std::string& parts, const std::string& extra = "") {
      return "data: {\"candidates\": [{\"content\": {\"parts\": [" + parts + "],\"role\": \"model\"},\"index\": 0" + extra +
             "}],\"modelVersion\": \"gemini-2.5-flash\"}\r\n\r\n";
    };
    c.frames = {
        candidate(R"({"text": "Need both ", "thought": true})"),
        candidate(R"({"text": "cities.", "thought": true})"),
        candidate(R"({"text": "Checking"})"),
        candidate(R"({"text": " now."})"),
        candidate(R"({"functionCall": {"name": "get_weather","args": {"city": "Paris"}}})"),
        "data: {\"candidates\": [{\"content\": {\"parts\": [{\"functionCall\": {\"name\": \"get_weather\",\"args\": {\"city\": \"Rome\"}}}],\"role\": \"model\"},\"finishReason\": \"STOP\",\"index\": 0}],"
        "\"usageMetadata\": {\"promptTokenCount\": 31,\"candidatesTokenCount\": 12,\"totalTokenCount\": 48,\"cachedContentTokenCount\": 4,\"thoughtsTokenCount\": 5}}\r\n\r\n",
    };
    c.malformed_frame = "data: {\"candidates\": [\r\n\r\n";
    c.calls = two_calls("get_weather-0", "get_weather-1");
    c.usage = usage(31, 12, 48, 4, 0, 5);
    c.stop_reason = "STOP";
    c.error_body = R"({"error":{"code":429,"message":"Resource has been exhausted (e.g. check quota).","status":"RESOURCE_EXHAUSTED"}})";
    c.error_message = "Resource has been exhausted (e.g. check quota).";
    cases.push_back(std::move(c));
  }

  {
    DialectCase c;
    c.name = "ollama_chat";
    c.dialect = []() -> std::shared_ptr<const DialectModel> {
      return std::make_shared<OllamaModel>(OllamaClient{kNowhere, build_http_client()}, "llama3.2");
    };
    c.answer = R"({"model":"llama3.2","message":{"role":"assistant","content":"Checking now.","thinking":"Need both cities.","tool_calls":[{"function":{"name":"get_weather","arguments":{"city":"Paris"}}}]},"done":true,"done_reason":"stop","prompt_eval_count":31,"eval_count":12})";
    c.make = [](const std::string& base) -> ModelHandle {
      return std::make_shared<ImageAwareModel<OllamaModel>>(OllamaModel(OllamaClient{base, build_http_client()}, "llama3.2"));
    };
    c.path = "/api/chat";
    c.headers = {{"User-Agent", "Quillmere/0.1"}, {"Content-Type", "application/json"}};
    c.absent_headers = {"Authorization"};
    c.content_type = "application/x-ndjson";
    c.body = json::parse(R"({
      "model": "llama3.2",
      "messages": [
        {"role": "system", "content": "You are terse."},
        {"role": "user", "content": "Weather in Paris and Rome?"},
        {"role": "assistant", "content": "", "tool_calls": [{"function": {"name": "get_weather", "arguments": {"city": "Oslo"}}}]},
        {"role": "tool", "content": "-3C"}
      ],
      "stream": true,
      "tools": [{"type": "function", "function": {"name": "get_weather", "description": "Current weather",
                 "parameters": {"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}}}],
      "options": {"temperature": 0.5, "num_predict": 256}
    })");
    auto line = [](const std::string& message, bool done = false, const std::string& tail = "") {
      return R"({"model":"llama3.2","created_at":"2025-06-01T10:00:00.000000Z","message":)" + message +
             R"(,"done":)" + (done ? "true" : "false") + tail + "}\n";
    };
    c.frames = {
        line(R"({"role":"assistant","content":"","thinking":"Need both "})"),
        line(R"({"role":"assistant","content":"","thinking":"cities."})"),
        line(R"({"role":"assistant","content":"Checking"})"),
        line(R"({"role":"assistant","content":" now."})"),
        line(R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"get_weather","arguments":{"city":"Paris"}}}]})"),
        line(R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"get_weather","arguments":{"city":"Rome"}}}]})"),
        line(R"({"role":"assistant","content":""})", true,
             R"(,"done_reason":"stop","total_duration":4883583458,"load_duration":1334875,"prompt_eval_count":31,"prompt_eval_duration":342546000,"eval_count":12,"eval_duration":4535599000)"),
    };
    c.malformed_frame = "{\"model\":\"llama3.2\",\"message\":\n";
    c.calls = two_calls("call_0", "call_1");
    c.usage = usage(31, 12, 43);
    c.stop_reason = "stop";
    c.error_body = R"({"error":"model \"llama3.2\" not found, try pulling it first"})";
    c.error_message = "model \"llama3.2\" not found, try pulling it first";
    c.error_status = 404;
    cases.push_back(std::move(c));
  }

  {
    DialectCase c;
    c.name = "cohere_v2";
    c.dialect = []() -> std::shared_ptr<const DialectModel> {
      return std::make_shared<CohereModel>(CohereClient{kNowhere, "k", build_http_client()}, "command-a-03-2025");
    };
    c.answer = R"({"id":"c1","finish_reason":"TOOL_CALL","message":{"role":"assistant","tool_plan":"Need both cities.","content":[{"type":"text","text":"Checking now."}],"tool_calls":[{"id":"get_weather_a","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},"usage":{"billed_units":{"input_tokens":31,"output_tokens":12},"tokens":{"input_tokens":31.0,"output_tokens":12.0}}})";
    c.make = [](const std::string& base) -> ModelHandle {
      return std::make_shared<ImageAwareModel<CohereModel>>(
          CohereModel(CohereClient{base, "co-test", build_http_client()}, "command-a-03-2025"));
    };
    c.path = "/v2/chat";
    c.headers = {{"Authorization", "Bearer co-test"}, {"User-Agent", "Quillmere/0.1"}};
    c.body = json::parse(R"({
      "model": "command-a-03-2025",
      "messages": [
        {"role": "system", "content": "You are terse."},
        {"role": "user", "content": [{"type": "text", "text": "Weather in Paris and Rome?"}]},
        {"role": "assistant", "tool_calls": [{"id": "call_0", "type": "function",
          "function": {"name": "get_weather", "arguments": "{\"city\":\"Oslo\"}"}}]},
        {"role": "tool", "tool_call_id": "call_0", "content": [{"type": "text", "text": "-3C"}]}
      ],
      "tools": [{"type": "function", "function": {"name": "get_weather", "description": "Current weather",
                 "parameters": {"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}}}],
      "temperature": 0.5,
      "max_tokens": 256,
      "stream": true
    })");
    c.frames = {
        event("message-start", R"({"id":"29f14a5a","type":"message-start","delta":{"message":{"role":"assistant","content":[],"tool_plan":"","tool_calls":[],"citations":[]}}})"),
        event("tool-plan-delta", R"({"type":"tool-plan-delta","delta":{"message":{"tool_plan":"Need both "}}})"),
        event("tool-plan-delta", R"({"type":"tool-plan-delta","delta":{"message":{"tool_plan":"cities."}}})"),
        event("content-start", R"({"type":"content-start","index":0,"delta":{"message":{"content":{"type":"text","text":""}}}})"),
        event("content-delta", R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":"Checking"}}}})"),
        event("content-delta", R"({"type":"content-delta","index":0,"delta":{"message":{"content":{"text":" now."}}}})"),
        event("content-end", R"({"type":"content-end","index":0})"),
        event("tool-call-start", R"({"type":"tool-call-start","index":0,"delta":{"message":{"tool_calls":{"id":"get_weather_a","type":"function","function":{"name":"get_weather","arguments":""}}}}})"),
        event("tool-call-delta", R"({"type":"tool-call-delta","index":0,"delta":{"message":{"tool_calls":{"function":{"arguments":"{\"city\":"}}}}})"),
        event("tool-call-delta", R"({"type":"tool-call-delta","index":0,"delta":{"message":{"tool_calls":{"function":{"arguments":"\"Paris\"}"}}}}})"),
        event("tool-call-end", R"({"type":"tool-call-end","index":0})"),
        event("tool-call-start", R"({"type":"tool-call-start","index":1,"delta":{"message":{"tool_calls":{"id":"get_weather_b","type":"function","function":{"name":"get_weather","arguments":"{\"ci"}}}}})"),
        event("tool-call-delta", R"({"type":"tool-call-delta","index":1,"delta":{"message":{"tool_calls":{"function":{"arguments":"ty\":\"Rome\"}"}}}}})"),
        event("tool-call-end", R"({"type":"tool-call-end","index":1})"),
        event("message-end", R"({"type":"message-end","delta":{"finish_reason":"TOOL_CALL","usage":{"billed_units":{"input_tokens":31,"output_tokens":12},"tokens":{"input_tokens":31.0,"output_tokens":12.0}}}})"),
    };
    c.malformed_frame = "event: content-delta\ndata: {{\n\n";
    c.calls = two_calls("get_weather_a", "get_weather_b");
    c.usage = usage(31, 12, 43);
    c.stop_reason = "TOOL_CALL";
    c.error_body = R"({"id":"e1","message":"invalid api token"})";
    c.error_message = "invalid api token";
    c.error_status = 401;
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace qm::providers::testing
