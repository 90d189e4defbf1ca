/*
 * Turns completion requests into Anthropic Messages API calls and reads the answers back, whole or
 * streamed. AnthropicDialect supplies the URL, headers and body; body() first has the chat history
 * converted and fails if that fails. A whole answer goes through decode_anthropic_completion(), a
 * stream through a new AnthropicDecoder, which keeps open blocks by index, passes text on at once
 * and holds tool calls back until their block stops. Both paths read token counts with
 * anthropic_usage(). Unless an error event came, the decoder's on_end() adds the final item.
 */
#include "agent-core/providers/anthropic.h"

#include <map>

#include "agent-core/providers/anthropic_models.h"
#include "agent-core/providers/sampling.h"
#include "agent-core/providers/wire.h"

namespace qm::providers {

// Reduces a configured address to the part before the API path, since url() appends "/v1/messages"
// itself: "host/v1/messages/" loses its slash, then the ending, and leaves "host".
std::string normalize_anthropic_base_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  // Longest ending first, and only one is removed. Were "/messages" tried before "/v1/messages",
  // "host/v1/messages" would leave "host/v1" and url() would repeat the "/v1".
  for (std::string_view ending : {"/v1/messages", "/messages", "/v1"}) {
    if (base_url.ends_with(ending)) {
      base_url.remove_suffix(ending.size());
      break;
    }
  }
  return std::string(base_url);
}

namespace {

std::expected<Json, CompletionError> image_block(const Image& image) {
  if (image.kind == ImageSourceKind::Url) return Json{{"type", "image"}, {"source", {{"type", "url"}, {"url", image.data}}}};
  auto data = image_base64(image);
  if (!data) data = image.data;  // a plain string source is taken as base64 text
  // An image without a media type is declared as PNG.
  std::string_view mime = image.media_type ? image_mime(*image.media_type) : "image/png";
  return Json{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", mime}, {"data", *data}}}};
}

// Keeps the history's order and gives one wire message per history message, except that one whose
// parts all convert to nothing is left out. The first image that fails ends the whole conversion
// with its error.
std::expected<Json, CompletionError> convert_anthropic_messages(const CompletionRequest& request) {
  Json messages = Json::array();
  for (const Message& message : request.chat_history) {
    Json content = Json::array();
    if (auto* user = std::get_if<UserMessage>(&message)) {
      for (const UserContent& part : user->content) {
        if (auto* t = std::get_if<Text>(&part)) {
          content.push_back({{"type", "text"}, {"text", t->text}});
        } else if (auto* d = std::get_if<Document>(&part)) {
          content.push_back({{"type", "document"}, {"source", {{"type", "text"}, {"media_type", "text/plain"}, {"data", d->data}}}});
        } else if (auto* i = std::get_if<Image>(&part)) {
          auto block = image_block(*i);
          if (!block) return std::unexpected(block.error());
          content.push_back(std::move(*block));
        } else if (auto* r = std::get_if<ToolResult>(&part)) {
          // A result's content is an array of its own, so text and images can be mixed in one tool
          // result; tool_use_id ties it to the call the assistant made.
          Json inner = Json::array();
          for (const ToolResultContent& c : r->content) {
            if (auto* t = std::get_if<Text>(&c)) inner.push_back({{"type", "text"}, {"text", t->text}});
            if (auto* i = std::get_if<Image>(&c)) {
              auto block = image_block(*i);
              if (!block) return std::unexpected(block.error());
              inner.push_back(std::move(*block));
            }
          }
          content.push_back({{"type", "tool_result"}, {"tool_use_id", r->id}, {"content", std::move(inner)}});
        } else if (auto* o = std::get_if<OtherPart>(&part)) {
          // Passed through as it is, so its value must already be a content block in the
          // provider's form.
          content.push_back(o->value);
        }
      }
      if (!content.empty()) messages.push_back({{"role", "user"}, {"content", std::move(content)}});
      continue;
    }
    // Whatever is not a user message must be an assistant one: std::get throws
    // std::bad_variant_access for any other alternative.
    for (const AssistantContent& part : std::get<AssistantMessage>(message).content) {
      if (auto* r = std::get_if<Reasoning>(&part)) {
        // Thinking goes back only with the signature the provider gave it.
        if (r->signature) content.push_back({{"type", "thinking"}, {"thinking", r->text}, {"signature", *r->signature}});
        else if (r->encrypted) content.push_back({{"type", "redacted_thinking"}, {"data", *r->encrypted}});
      } else if (auto* t = std::get_if<Text>(&part)) {
        if (!t->text.empty()) content.push_back({{"type", "text"}, {"text", t->text}});
      } else if (auto* c = std::get_if<ToolCall>(&part)) {
        // The input is always sent as an object: arguments that are null, a string or an array
        // become {}.
        content.push_back({{"type", "tool_use"}, {"id", c->id}, {"name", c->name},
                           {"input", c->arguments.is_object() ? c->arguments : Json::object()}});
      }
    }
    if (!content.empty()) messages.push_back({{"role", "assistant"}, {"content", std::move(content)}});
  }
  return messages;
}

// Lays the counts present in `u` over those passed in, so a stream can report them in parts. Given
// 100 input and 1 output at the start and then only 50 output, the result is 100 input, 50 output
// and a total of 150: new counts replace old ones and are not added to them.
Usage anthropic_usage(const Json& u, Usage usage) {
  if (u.contains("input_tokens")) usage.input_tokens = count_of(u, "input_tokens");
  if (u.contains("output_tokens")) usage.output_tokens = count_of(u, "output_tokens");
  if (u.contains("cache_read_input_tokens")) usage.cached_input_tokens = count_of(u, "cache_read_input_tokens");
  if (u.contains("cache_creation_input_tokens"))
    usage.cache_creation_input_tokens = count_of(u, "cache_creation_input_tokens");
  // Recomputed from the merged counts, not from `u`, which may hold just one of them. Cache counts
  // stay out of the total.
  usage.total_tokens = count_sum(usage.input_tokens, usage.output_tokens);
  return usage;
}

CompletionResult decode_anthropic_completion(Json raw) {
  const Json& answer = object_value(raw, "answer");
  // An error answer is reported with its full JSON text as the message too.
  if (text_or(answer, "type") == "error") return std::unexpected(CompletionError::reported(raw.dump(), raw.dump()));
  CompletionResponse response;
  if (const Json* content = array_member(answer, "content")) {
    // Blocks keep their order in the choice; a block of a type not named here is skipped.
    for (const Json& block : *content) {
      std::string type = text_or(block, "type");
      if (type == "text") {
        response.choice.push_back(Text{text_or(block, "text")});
      } else if (type == "thinking") {
        response.choice.push_back(make_reasoning(text_or(block, "thinking"), string_field(block, "signature")));
      } else if (type == "redacted_thinking") {
        Reasoning redacted;
        redacted.encrypted = string_field(block, "data");
        response.choice.push_back(std::move(redacted));
      } else if (type == "tool_use") {
        ToolCall call;
        call.id = text_or(block, "id");
        call.name = text_or(block, "name");
        // A call without input gets an empty object; an input that is there is copied unchanged,
        // whatever its JSON type.
        const Json* input = member(block, "input");
        call.arguments = input ? *input : Json::object();
        response.choice.push_back(std::move(call));
      }
    }
  }
  if (const Json* usage = member(answer, "usage")) response.usage = anthropic_usage(*usage, {});
  response.stop_reason = string_field(answer, "stop_reason");
  // An absent stop reason compares unequal, so this is then false.
  response.stopped_at_max_tokens = response.stop_reason == "max_tokens";
  // Moved last, because `answer` and the pointers taken from it may refer into `raw`.
  response.raw = std::move(raw);
  return response;
}

// State lives for one stream: open blocks, the merged usage, the stop reason and the opening
// message, which on_end() turns into the final item. An error event sets failed_ as well as done_,
// so that no final item follows the error.
class AnthropicDecoder final : public StreamDecoder {
 public:
  // Every member is read before any state changes, so a frame that fails leaves none behind.
  void on_event(const SseEvent& event, std::deque<Outcome>& out) override {
    auto parsed = frame_object(event.data, "event", out);
    if (!parsed) return;
    const Json& e = *parsed;
    // The data's own type decides; the event name is the fallback.
    std::string type = text_or(e, "type", event.event);
    // A missing or non-integer index counts as block 0.
    std::int64_t index = e.contains("index") && e["index"].is_number_integer() ? e["index"].get<std::int64_t>() : 0;
    if (type == "message_start") {
      const Json* message = object_member(e, "message");
      if (!message) return;
      if (const Json* usage = member(*message, "usage")) usage_ = anthropic_usage(*usage, usage_);
      // Kept as the base of the final raw answer; on_end() adds the stop reason to it.
      raw_ = *message;
    } else if (type == "content_block_start") {
      const Json& block = object_or_empty(e, "content_block");
      Block started;
      started.type = text_or(block, "type");
      std::optional<std::string> text;
      if (started.type == "tool_use") {
        started.id = text_or(block, "id");
        started.name = text_or(block, "name");
      } else if (started.type == "text") {
        text = string_field(block, "text");
      } else if (started.type == "redacted_thinking") {
        started.data = text_or(block, "data");
      }
      // Replaces whatever an earlier block left under this index, so old fragments cannot run into
      // the new block.
      blocks_[index] = std::move(started);
      // Text is not gathered in the block: what the start carries goes out as a delta like the
      // rest, and the stop of a text block emits nothing.
      if (text && !text->empty()) out.push_back(TextDelta{*text});
    } else if (type == "content_block_delta") {
      const Json* delta = object_member(e, "delta");
      if (!delta) return;
      std::string kind = text_or(*delta, "type");
      if (kind == "text_delta") {
        if (auto t = string_field(*delta, "text"); t && !t->empty()) out.push_back(TextDelta{*t});
      } else if (kind == "input_json_delta") {
        std::string fragment = text_or(*delta, "partial_json");
        // Fragments are cut anywhere, such as {"a": and then 1}, so they are only joined here and
        // read as JSON when the block stops.
        blocks_[index].data += fragment;
      } else if (kind == "thinking_delta") {
        if (auto t = string_field(*delta, "thinking"); t && !t->empty()) {
          // Thinking is both gathered and passed on: the deltas show progress, and the item sent
          // at the stop carries the full text with its signature.
          blocks_[index].data += *t;
          out.push_back(ReasoningDelta{std::nullopt, *t});
        }
      } else if (kind == "signature_delta") {
        std::string fragment = text_or(*delta, "signature");
        blocks_[index].signature += fragment;
      }
    } else if (type == "content_block_stop") {
      auto it = blocks_.find(index);
      // A stop for a block that is not open, such as a second one, emits nothing.
      if (it == blocks_.end()) return;
      Block& b = it->second;
      if (b.type == "tool_use") {
        ToolCall call;
        call.id = b.id;
        call.name = b.name;
        call.arguments = arguments_value(b.data);
        out.push_back(ToolCallItem{std::move(call)});
      } else if (b.type == "thinking") {
        Reasoning r;
        r.text = b.data;
        // An empty signature is left unset; convert_anthropic_messages() tests only whether one is
        // set, and would otherwise send the thinking back with an empty one.
        if (!b.signature.empty()) r.signature = b.signature;
        out.push_back(ReasoningItem{std::move(r)});
      } else if (b.type == "redacted_thinking") {
        Reasoning r;
        r.encrypted = b.data;
        out.push_back(ReasoningItem{std::move(r)});
      }
      // `b` refers into this entry, so the erase comes after its last use.
      blocks_.erase(it);
    } else if (type == "message_delta") {
      const Json* delta = object_member(e, "delta");
      const Json* usage = member(e, "usage");
      if (delta)
        if (auto reason = string_field(*delta, "stop_reason")) stop_reason_ = reason;
      if (usage) usage_ = anthropic_usage(*usage, usage_);
    } else if (type == "message_stop") {
      // Only marks the end; the final item is left to on_end().
      done_ = true;
    } else if (type == "error") {
      // The provider's own failure wins over its shape: an odd error member still ends the stream.
      std::optional<std::string> message;
      if (const Json* error = member(e, "error")) message = string_field(*error, "message");
      // Without a message of its own, the error is given the event's whole data as its text.
      out.push_back(std::unexpected(CompletionError::reported(message.value_or(event.data), event.data)));
      failed_ = true;
      done_ = true;
    }
  }

  void on_end(std::deque<Outcome>& out) override {
    if (failed_) return;
    FinalItem final;
    final.usage = usage_;
    final.stop_reason = stop_reason_;
    final.stopped_at_max_tokens = stop_reason_ == "max_tokens";
    // The member is written even without a reason, as null. Nothing else in the opening message is
    // updated, so the merged counts are in final.usage, not in raw.
    raw_["stop_reason"] = stop_reason_ ? Json(*stop_reason_) : Json(nullptr);
    // Moves raw_ out, so on_end() is good for one call per decoder.
    final.raw = std::move(raw_);
    out.push_back(std::move(final));
  }

  bool done() const override { return done_; }
  std::string_view end_marker() const override { return "message_stop"; }

 private:
  struct Block {
    std::string type;
    std::string id;
    std::string name;
    std::string data;  // tool input JSON, thinking text or redacted data
    std::string signature;
  };
  // Keyed by index so that blocks whose events interleave each gather their own fragments.
  std::map<std::int64_t, Block> blocks_;
  Usage usage_;
  std::optional<std::string> stop_reason_;
  Json raw_ = Json::object();
  bool done_ = false;
  bool failed_ = false;
};

// Holds just the client and the model name, and its methods are const; what changes during a
// stream is kept in the decoder that stream_decoder() makes.
struct AnthropicDialect final : Dialect {
  AnthropicDialect(AnthropicClient c, std::string m) : client(std::move(c)), model(std::move(m)) {}

  AnthropicClient client;
  std::string model;

  std::string url(bool) const override { return client.base_url + "/v1/messages"; }

  ProviderCall call(bool stream) const override {
    ProviderCall c;
    c.client = client.http;
    c.url = url(stream);
    // With an empty key the header is left out altogether, not sent blank.
    if (!client.api_key.empty()) c.headers.push_back({"x-api-key", client.api_key});
    c.headers.push_back({"anthropic-version", std::string(kAnthropicVersion)});
    c.request_id_header = "request-id";
    return c;
  }

  std::expected<Json, CompletionError> body(const CompletionRequest& request, bool stream) const override {
    auto messages = convert_anthropic_messages(request);
    if (!messages) return std::unexpected(messages.error());
    // max_tokens is always in the body: the request's value, or else the default for this model.
    Json body = {{"model", model}, {"messages", std::move(*messages)},
                 {"max_tokens", request.sampling.max_tokens.value_or(default_anthropic_max_tokens(model))}};
    reserve_members(body);
    if (request.preamble) body["system"] = *request.preamble;
    if (request.sampling.temperature) body["temperature"] = *request.sampling.temperature;
    put_sampling(body, request.sampling, {"top_p", std::nullopt, std::nullopt}, "Anthropic");
    if (!request.tools.empty()) {
      // Each tool's parameters must be set, as they are dereferenced for the schema.
      Json tools = Json::array();
      for (const ToolDefinition& t : request.tools)
        tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", *t.parameters}});
      body["tools"] = std::move(tools);
    }
    if (request.tool_choice) {
      switch (request.tool_choice->kind) {
        case ToolChoice::Kind::Auto: body["tool_choice"] = {{"type", "auto"}}; break;
        case ToolChoice::Kind::None: body["tool_choice"] = {{"type", "none"}}; break;
        // "any" is the wire's word for having to call some tool, whichever it is.
        case ToolChoice::Kind::Required: body["tool_choice"] = {{"type", "any"}}; break;
        case ToolChoice::Kind::Specific:
          // The wire form has room for one name, so an empty list or two names fail here, before a
          // request exists.
          if (request.tool_choice->names.size() != 1)
            return std::unexpected(CompletionError::request("Provider only supports forcing exactly one specific tool"));
          body["tool_choice"] = {{"type", "tool"}, {"name", request.tool_choice->names[0]}};
          break;
      }
    }
    merge_params(body, request.sampling.additional_params);
    // Set after the additional parameters are merged, so a "stream" among them cannot turn
    // streaming off while the caller expects events.
    if (stream) body["stream"] = true;
    return body;
  }

  CompletionResult decode(Json raw) const override { return decode_anthropic_completion(std::move(raw)); }
  Framing framing() const override { return Framing::EventStream; }
  // A new decoder each time, since blocks and usage must not carry over between streams.
  std::unique_ptr<StreamDecoder> stream_decoder() const override { return std::make_unique<AnthropicDecoder>(); }
};

}  // namespace

AnthropicModel::AnthropicModel(AnthropicClient client, std::string model)
    : DialectModel(std::make_shared<const AnthropicDialect>(std::move(client), std::move(model))) {}

}  // namespace qm::providers
