/*
 * Translates between the provider-neutral completion types and the JSON of Ollama's chat endpoint,
 * in both directions. OllamaDialect builds the URL and the body; a one-shot answer then goes
 * through decode_ollama_completion, a streamed one, framed as JSON lines, through an OllamaDecoder
 * that keeps state from line to line. Both reply paths share calls_of and ollama_usage, so tool
 * calls and token counts come out alike. Content the conversion cannot express fails while the
 * body is built.
 */
#include "agent-core/providers/ollama.h"

#include "agent-core/providers/sampling.h"
#include "agent-core/providers/wire.h"

namespace qm::providers {
namespace {

// One user message can become several wire messages: a tool result is pushed at once, while texts
// and images are gathered and pushed after the loop. Text "a", a tool result and text "b" thus
// give the tool message first, then one user message "a\nb".
std::expected<Json, CompletionError> convert_ollama_messages(const CompletionRequest& request) {
  Json messages = Json::array();
  if (request.preamble) messages.push_back({{"role", "system"}, {"content", *request.preamble}});
  for (const Message& message : request.chat_history) {
    if (auto* user = std::get_if<UserMessage>(&message)) {
      std::string text;
      Json images = Json::array();
      auto add_text = [&](const std::string& t) {
        if (!text.empty()) text.push_back('\n');
        text += t;
      };
      for (const UserContent& part : user->content) {
        if (auto* r = std::get_if<ToolResult>(&part)) {
          bool has_image = false;
          std::string output = tool_result_text(*r, has_image);
          if (has_image) return std::unexpected(CompletionError::request("Ollama does not support images in tool results"));
          Json tool = {{"role", "tool"}, {"content", output}};
          // Only the function name ties the result to its call on the wire; no call id is sent.
          if (!r->name.empty()) tool["tool_name"] = r->name;
          messages.push_back(std::move(tool));
        } else if (auto* t = std::get_if<Text>(&part)) {
          add_text(t->text);
        } else if (auto* d = std::get_if<Document>(&part)) {
          add_text(d->data);
        } else if (auto* i = std::get_if<Image>(&part)) {
          auto data = image_base64(*i);
          if (!data) return std::unexpected(CompletionError::request("Ollama takes images as base64 data only"));
          images.push_back(*data);
        }
      }
      // A message that held only tool results is already pushed in full; without this check an
      // empty user message would follow it.
      if (text.empty() && images.empty()) continue;
      Json m = {{"role", "user"}, {"content", text}};
      if (!images.empty()) m["images"] = std::move(images);
      messages.push_back(std::move(m));
      continue;
    }
    std::string text;
    std::string thinking;
    Json calls = Json::array();
    // std::get throws std::bad_variant_access for any other alternative, so a new kind of message
    // needs its own branch above.
    for (const AssistantContent& part : std::get<AssistantMessage>(message).content) {
      // Assistant parts are joined without a separator, unlike the user parts above: "Hel" and
      // "lo" give "Hello".
      if (auto* t = std::get_if<Text>(&part)) text += t->text;
      else if (auto* r = std::get_if<Reasoning>(&part)) thinking += r->text;
      else if (auto* c = std::get_if<ToolCall>(&part))
        calls.push_back({{"function", {{"name", c->name}, {"arguments", c->arguments}}}});
    }
    Json m = {{"role", "assistant"}, {"content", text}};
    if (!thinking.empty()) m["thinking"] = thinking;
    if (!calls.empty()) m["tool_calls"] = std::move(calls);
    messages.push_back(std::move(m));
  }
  return messages;
}

Usage ollama_usage(const Json& line) {
  Usage usage;
  usage.input_tokens = count_of(line, "prompt_eval_count");
  usage.output_tokens = count_of(line, "eval_count");
  usage.total_tokens = count_sum(usage.input_tokens, usage.output_tokens);
  return usage;
}

// The counter belongs to the caller so that ids run on across the lines of a stream: a call in
// each of two lines gives call_0 and call_1, where a fresh count per line would give call_0 twice.
std::vector<ToolCall> calls_of(const Json& message, std::size_t& counter) {
  std::vector<ToolCall> calls;
  auto it = message.find("tool_calls");
  if (it == message.end() || !it->is_array()) return calls;
  for (const Json& c : *it) {
    const Json& fn = object_or_empty(c, "function");
    ToolCall call;
    call.name = text_or(fn, "name");
    // Ollama names calls only by function; number them so parallel calls stay apart.
    call.id = string_field(c, "id").value_or("call_" + std::to_string(counter));
    // Advances for a call that brought its own id too: "x" followed by a call without an id gives
    // "x" and "call_1".
    ++counter;
    const Json* args = member(fn, "arguments");
    // Missing arguments become an empty object, a string goes through arguments_value, and any
    // other JSON value is copied as it is.
    call.arguments = !args ? Json::object() : args->is_string() ? arguments_value(args->get_ref<const std::string&>()) : *args;
    calls.push_back(std::move(call));
  }
  return calls;
}

CompletionResult decode_ollama_completion(Json raw) {
  object_value(raw, "answer");
  if (raw.contains("error")) return std::unexpected(CompletionError::reported(raw.dump(), raw.dump()));
  CompletionResponse response;
  const Json& message = object_or_empty(raw, "message");
  if (auto thinking = string_field(message, "thinking"); thinking && !thinking->empty())
    response.choice.push_back(make_reasoning(*thinking));
  if (auto text = string_field(message, "content"); text && !text->empty()) response.choice.push_back(Text{*text});
  std::size_t counter = 0;
  for (ToolCall& call : calls_of(message, counter)) response.choice.emplace_back(std::in_place_type<ToolCall>, std::move(call));
  response.usage = ollama_usage(raw);
  response.stop_reason = string_field(raw, "done_reason");
  // An absent reason compares unequal to "length", so it counts as not stopped by the limit.
  response.stopped_at_max_tokens = response.stop_reason == "length";
  // Must stay last: `message` refers into `raw`, and the usage and stop reason are read from it as
  // well.
  response.raw = std::move(raw);
  return response;
}

// State of one stream. on_event passes on the deltas of each line at once and stores the line
// marked done, from which on_end builds the closing FinalItem.
class OllamaDecoder final : public StreamDecoder {
 public:
  void on_event(const SseEvent& event, std::deque<Outcome>& out) override {
    auto parsed = frame_object(event.data, "line", out);
    if (!parsed) return;
    const Json& line = *parsed;
    if (line.contains("error")) {
      out.push_back(std::unexpected(CompletionError::reported(
          line["error"].is_string() ? line["error"].get<std::string>() : line["error"].dump(), event.data)));
      // Keeps on_end from adding a FinalItem after the error; done_ is set too, so that done()
      // reports the end of the stream.
      failed_ = true;
      done_ = true;
      return;
    }
    const Json& message = object_or_empty(line, "message");
    bool done = flag_member(line, "done");
    if (auto thinking = string_field(message, "thinking"); thinking && !thinking->empty())
      out.push_back(ReasoningDelta{std::nullopt, *thinking});
    if (auto text = string_field(message, "content"); text && !text->empty()) out.push_back(TextDelta{*text});
    for (ToolCall& call : calls_of(message, counter_)) out.push_back(ToolCallItem{std::move(call)});
    // Comes after the deltas are pushed, so content carried by the last line is still delivered.
    if (done) {
      final_ = line;
      done_ = true;
    }
  }

  void on_end(std::deque<Outcome>& out) override {
    if (failed_) return;
    FinalItem final;
    final.usage = ollama_usage(final_);
    final.stop_reason = string_field(final_, "done_reason");
    final.stopped_at_max_tokens = final.stop_reason == "length";
    final.raw = std::move(final_);
    out.push_back(std::move(final));
  }

  bool done() const override { return done_; }
  std::string_view end_marker() const override { return "line with \"done\": true"; }

 private:
  // An object from the start, not null, so on_end has something to look fields up in even if no
  // done line came.
  Json final_ = Json::object();
  std::size_t counter_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

struct OllamaDialect final : Dialect {
  OllamaDialect(OllamaClient c, std::string m) : client(std::move(c)), model(std::move(m)) {}

  OllamaClient client;
  std::string model;

  // One endpoint serves both modes; the "stream" member of the body selects between them.
  std::string url(bool) const override { return join_url(client.base_url, "api/chat"); }

  ProviderCall call(bool stream) const override {
    ProviderCall c;
    c.client = client.http;
    c.url = url(stream);
    return c;
  }

  std::expected<Json, CompletionError> body(const CompletionRequest& request, bool stream) const override {
    auto messages = convert_ollama_messages(request);
    if (!messages) return std::unexpected(messages.error());
    // "stream" is written even when false, because Ollama streams its answer when the member is
    // absent.
    Json body = {{"model", model}, {"messages", std::move(*messages)}, {"stream", stream}};
    reserve_members(body);
    if (!request.tools.empty()) {
      Json tools = Json::array();
      for (const ToolDefinition& t : request.tools)
        tools.push_back({{"type", "function"},
                         {"function", {{"name", t.name}, {"description", t.description}, {"parameters", *t.parameters}}}});
      body["tools"] = std::move(tools);
    }
    // Sampling values are nested under "options", not placed at the top level: a max_tokens of 512
    // is sent as "options": {"num_predict": 512}. With nothing set the member is left out.
    Json options = Json::object();
    if (request.sampling.temperature) options["temperature"] = *request.sampling.temperature;
    put_sampling(options, request.sampling, kOpenAiSamplingFieldNames, "Ollama");
    if (request.sampling.max_tokens) options["num_predict"] = *request.sampling.max_tokens;
    if (!options.empty()) body["options"] = std::move(options);
    if (request.output_schema) body["format"] = *request.output_schema;
    merge_params(body, request.sampling.additional_params);
    return body;
  }

  CompletionResult decode(Json raw) const override { return decode_ollama_completion(std::move(raw)); }
  Framing framing() const override { return Framing::JsonLines; }
  std::unique_ptr<StreamDecoder> stream_decoder() const override { return std::make_unique<OllamaDecoder>(); }
};

}  // namespace

std::unique_ptr<StreamDecoder> make_ollama_stream_decoder() { return std::make_unique<OllamaDecoder>(); }

// The dialect is held as const, so whatever changes during a stream belongs in the decoder.
OllamaModel::OllamaModel(OllamaClient client, std::string model)
    : DialectModel(std::make_shared<const OllamaDialect>(std::move(client), std::move(model))) {}

}  // namespace qm::providers
