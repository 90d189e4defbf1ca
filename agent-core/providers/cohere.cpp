/*
 * Translates completion requests into Cohere v2 chat bodies and reads the answers back, whole or
 * streamed. CohereModel only wraps a CohereDialect, whose body() converts the history into
 * messages and then adds tools, sampling and schema. A whole answer goes through
 * decode_cohere_completion; a streamed one passes event by event through a new CohereDecoder,
 * which sends text and reasoning on at once but holds tool calls, usage and stop reason until
 * on_end. Both paths share cohere_usage, so they count tokens alike.
 */
#include "agent-core/providers/cohere.h"

#include "agent-core/providers/sampling.h"
#include "agent-core/providers/wire.h"
#include "platform/json/write.h"

namespace qm::providers {
namespace {

// Maps one history message to one or more Cohere messages, in order. It fails as a whole on the
// first tool result piece that is not text, so no partly converted history is sent.
std::expected<Json, CompletionError> convert_cohere_messages(const CompletionRequest& request) {
  Json messages = Json::array();
  if (request.preamble) messages.push_back({{"role", "system"}, {"content", *request.preamble}});
  for (const Message& message : request.chat_history) {
    if (auto* user = std::get_if<UserMessage>(&message)) {
      Json parts = Json::array();
      for (const UserContent& part : user->content) {
        if (auto* r = std::get_if<ToolResult>(&part)) {
          Json content = Json::array();
          for (const ToolResultContent& c : r->content) {
            auto* t = std::get_if<Text>(&c);
            if (!t) return std::unexpected(CompletionError::request("Only text tool result content is supported by Cohere"));
            content.push_back({{"type", "text"}, {"text", t->text}});
          }
          // Each tool result becomes its own "tool" message as soon as it is met, while text,
          // documents and images wait in parts. User content of text A, result R, text B therefore
          // gives the tool message R first, then one user message holding A and B.
          messages.push_back({{"role", "tool"}, {"tool_call_id", r->id}, {"content", std::move(content)}});
        } else if (auto* t = std::get_if<Text>(&part)) {
          parts.push_back({{"type", "text"}, {"text", t->text}});
        } else if (auto* d = std::get_if<Document>(&part)) {
          parts.push_back({{"type", "text"}, {"text", d->data}});
        } else if (auto* i = std::get_if<Image>(&part)) {
          parts.push_back({{"type", "image_url"}, {"image_url", {{"url", image_data_url(*i)}}}});
        }
      }
      // A turn made up only of tool results leaves parts empty and adds no user message.
      if (!parts.empty()) messages.push_back({{"role", "user"}, {"content", std::move(parts)}});
      continue;
    }
    Json content = Json::array();
    Json calls = Json::array();
    // Parts that are neither text nor tool calls are left out of what is sent back to Cohere.
    for (const AssistantContent& part : std::get<AssistantMessage>(message).content) {
      if (auto* t = std::get_if<Text>(&part)) {
        if (!t->text.empty()) content.push_back({{"type", "text"}, {"text", t->text}});
      } else if (auto* c = std::get_if<ToolCall>(&part)) {
        // Arguments travel as a string of serialized JSON, not as a nested object; decoding
        // reverses this with arguments_value.
        calls.push_back({{"id", c->id}, {"type", "function"},
                         {"function", {{"name", c->name}, {"arguments", qm::json::dump_fast(c->arguments)}}}});
      }
    }
    Json m = {{"role", "assistant"}};
    // Each member is set only when it has entries, so a turn of tool calls alone carries no empty
    // "content" array.
    if (!content.empty()) m["content"] = std::move(content);
    if (!calls.empty()) m["tool_calls"] = std::move(calls);
    messages.push_back(std::move(m));
  }
  return messages;
}

Usage cohere_usage(const Json& u) {
  Usage usage;
  // Counts arrive as floating point; count_of turns them into saturating integers.
  const Json& tokens = object_or_empty(u, "tokens");
  const Json& billed = object_or_empty(u, "billed_units");
  // The "tokens" counts win, and "billed_units" is read only when they are absent or empty. Both
  // numbers come from the same object, so the two kinds of count never mix: tokens of 12.0 in and
  // 5.0 out give 12, 5 and a total of 17, whatever was billed.
  const Json& source = tokens.empty() ? billed : tokens;
  usage.input_tokens = count_of(source, "input_tokens");
  usage.output_tokens = count_of(source, "output_tokens");
  usage.total_tokens = count_sum(usage.input_tokens, usage.output_tokens);
  return usage;
}

// Builds the choice list in a fixed order: the tool plan as reasoning, then text and thinking in
// the order received, then the tool calls. Content of other types is skipped.
CompletionResult decode_cohere_completion(Json raw) {
  CompletionResponse response;
  const Json& message = object_or_empty(object_value(raw, "answer"), "message");
  if (auto plan = string_field(message, "tool_plan"); plan && !plan->empty()) response.choice.push_back(make_reasoning(*plan));
  if (const Json* content = array_member(message, "content")) {
    for (const Json& c : *content) {
      std::string type = text_or(c, "type");
      if (type == "text") response.choice.push_back(Text{text_or(c, "text")});
      else if (type == "thinking") response.choice.push_back(make_reasoning(text_or(c, "thinking")));
    }
  }
  if (const Json* calls = array_member(message, "tool_calls")) {
    for (const Json& c : *calls) {
      ToolCall call;
      call.id = text_or(c, "id");
      const Json& fn = object_or_empty(c, "function");
      call.name = text_or(fn, "name");
      call.arguments = arguments_value(text_or(fn, "arguments"));
      response.choice.emplace_back(std::in_place_type<ToolCall>, std::move(call));
    }
  }
  if (const Json* usage = member(raw, "usage")) response.usage = cohere_usage(*usage);
  response.stop_reason = string_field(raw, "finish_reason");
  response.stopped_at_max_tokens = response.stop_reason == "MAX_TOKENS";
  // Moved last, because message and the pointers taken from it are read from raw up to this point.
  response.raw = std::move(raw);
  return response;
}

// Keeps the state of one streamed answer, so each stream needs its own decoder. on_event takes the
// events in order, and on_end closes the answer with whatever was gathered.
class CohereDecoder final : public StreamDecoder {
 public:
  void on_event(const SseEvent& event, std::deque<Outcome>& out) override {
    auto parsed = frame_object(event.data, "event", out);
    // An event that yields no object changes none of the decoder's state, so later events can
    // still be decoded.
    if (!parsed) return;
    const Json& e = *parsed;
    // Without a "type" member the event name of the SSE frame decides. An event that matches no
    // name below, but has "message" and no "type", is still taken as a provider error.
    std::string type = text_or(e, "type", event.event);
    // Tells parallel tool calls apart. A missing or non-integer index counts as 0.
    std::int64_t index = e.contains("index") && e["index"].is_number_integer() ? e["index"].get<std::int64_t>() : 0;
    const Json& delta = object_or_empty(e, "delta");
    const Json& message = object_or_empty(delta, "message");
    if (type == "content-delta") {
      const Json& content = object_or_empty(message, "content");
      // Empty fragments are dropped, so consumers see only deltas that carry text.
      if (auto t = string_field(content, "text"); t && !t->empty()) out.push_back(TextDelta{*t});
      if (auto t = string_field(content, "thinking"); t && !t->empty()) out.push_back(ReasoningDelta{std::nullopt, *t});
    } else if (type == "tool-plan-delta") {
      if (auto t = string_field(message, "tool_plan"); t && !t->empty()) out.push_back(ReasoningDelta{std::nullopt, *t});
    } else if (type == "tool-call-start" || type == "tool-call-delta") {
      const Json& call = object_or_empty(message, "tool_calls");
      const Json& fn = object_or_empty(call, "function");
      // The start event and the later deltas feed the same assembler slot, since the arguments of
      // a call are spread over several events with one index.
      calls_.add(index, string_field(call, "id"), string_field(fn, "name"), text_or(fn, "arguments"));
    } else if (type == "message-end") {
      const Json* usage = member(delta, "usage");
      if (usage) usage_ = cohere_usage(*usage);
      stop_reason_ = string_field(delta, "finish_reason");
      raw_ = delta;
      // Set only by "message-end", which also brings the usage and stop reason that on_end
      // reports.
      done_ = true;
    } else if (type == "error" || (e.contains("message") && !e.contains("type"))) {
      // The provider's own failure wins over its shape: an odd message member is still one.
      out.push_back(std::unexpected(CompletionError::reported(string_field(e, "message").value_or(event.data), event.data)));
      // Makes finished() true while done() stays false, so a reported failure ends the reading
      // without passing for a complete answer.
      failed_ = true;
    }
  }

  // Emits the assembled tool calls first and the final item last. It moves raw_ out, so it is
  // meant to run once per stream.
  void on_end(std::deque<Outcome>& out) override {
    for (ToolCall& call : calls_.finish()) out.push_back(ToolCallItem{std::move(call)});
    FinalItem final;
    final.usage = usage_;
    final.stop_reason = stop_reason_;
    final.stopped_at_max_tokens = stop_reason_ == "MAX_TOKENS";
    final.raw = std::move(raw_);
    out.push_back(std::move(final));
  }

  bool done() const override { return done_; }
  bool finished() const override { return done_ || failed_; }
  std::string_view end_marker() const override { return "message-end"; }

 private:
  bool failed_ = false;  // the provider reported its failure in the stream
  ToolCallAssembler calls_;
  Usage usage_;
  std::optional<std::string> stop_reason_;
  Json raw_ = Json::object();
  bool done_ = false;
};

struct CohereDialect final : Dialect {
  CohereDialect(CohereClient c, std::string m) : client(std::move(c)), model(std::move(m)) {}

  CohereClient client;
  std::string model;

  // Whole and streamed answers share one URL; the "stream" member of the body tells them apart.
  std::string url(bool) const override { return join_url(client.base_url, "v2/chat"); }

  ProviderCall call(bool stream) const override {
    ProviderCall c;
    c.client = client.http;
    c.url = url(stream);
    c.headers.push_back({"Authorization", "Bearer " + client.api_key});
    return c;
  }

  std::expected<Json, CompletionError> body(const CompletionRequest& request, bool stream) const override {
    // Conversion errors are passed on before anything else is built.
    auto messages = convert_cohere_messages(request);
    if (!messages) return std::unexpected(messages.error());
    Json body = {{"model", model}, {"messages", std::move(*messages)}};
    reserve_members(body);
    if (!request.tools.empty()) {
      Json tools = Json::array();
      for (const ToolDefinition& t : request.tools)
        tools.push_back({{"type", "function"},
                         {"function", {{"name", t.name}, {"description", t.description}, {"parameters", *t.parameters}}}});
      body["tools"] = std::move(tools);
    }
    if (request.tool_choice) {
      // Cohere knows only "required" and "none"; automatic is its default.
      if (request.tool_choice->kind == ToolChoice::Kind::Required) body["tool_choice"] = "REQUIRED";
      // A choice that matches none of these three tests leaves "tool_choice" out of the body.
      // Forcing a specific tool is an error, so the caller learns that the constraint cannot be
      // kept.
      if (request.tool_choice->kind == ToolChoice::Kind::None) body["tool_choice"] = "NONE";
      if (request.tool_choice->kind == ToolChoice::Kind::Specific)
        return std::unexpected(CompletionError::request("Cohere does not support forcing a specific tool"));
    }
    if (request.sampling.temperature) body["temperature"] = *request.sampling.temperature;
    put_sampling(body, request.sampling, {"p", "frequency_penalty", "presence_penalty"}, "Cohere");
    if (request.sampling.max_tokens) body["max_tokens"] = *request.sampling.max_tokens;
    if (request.output_schema) body["response_format"] = {{"type", "json_object"}, {"json_schema", *request.output_schema}};
    // Merged after the members above are in place, so the caller's extra parameters meet a body
    // that is already filled.
    merge_params(body, request.sampling.additional_params);
    // Set after the merge, so additional_params cannot turn streaming off for a call whose answer
    // will be read as an event stream.
    if (stream) body["stream"] = true;
    return body;
  }

  CompletionResult decode(Json raw) const override { return decode_cohere_completion(std::move(raw)); }
  Framing framing() const override { return Framing::EventStream; }
  std::unique_ptr<StreamDecoder> stream_decoder() const override { return std::make_unique<CohereDecoder>(); }
};

}  // namespace

CohereModel::CohereModel(CohereClient client, std::string model)
    : DialectModel(std::make_shared<const CohereDialect>(std::move(client), std::move(model))) {}

}  // namespace qm::providers
