/*
 * Translates between the shared completion types and Gemini's JSON. GeminiDialect supplies the
 * URL, headers and body, with convert_contents turning the chat history into turns. Answers come
 * back through decode_gemini_completion when whole, or through a GeminiDecoder when streamed; both
 * use the same helpers for parts, calls, usage and finish reason. DialectModel drives all of this
 * and does the sending.
 */
#include "agent-core/providers/gemini.h"

#include <map>

#include "agent-core/providers/sampling.h"
#include "agent-core/providers/wire.h"

namespace qm::providers {
namespace {

std::expected<Json, CompletionError> image_part(const Image& image) {
  // An image without a media type is declared as PNG.
  std::string_view mime = image.media_type ? image_mime(*image.media_type) : "image/png";
  if (image.kind == ImageSourceKind::Url) return Json{{"fileData", {{"mimeType", mime}, {"fileUri", image.data}}}};
  auto data = image_base64(image);
  // When image_base64 gives no result, the image's data goes out as it stands.
  if (!data) data = image.data;
  return Json{{"inlineData", {{"mimeType", mime}, {"data", *data}}}};
}

std::expected<Json, CompletionError> convert_contents(const CompletionRequest& request) {
  // A function response must name its function; the name comes from the call it answers.
  std::map<std::string, std::string> call_names;
  Json contents = Json::array();
  for (const Message& message : request.chat_history) {
    Json parts = Json::array();
    if (auto* user = std::get_if<UserMessage>(&message)) {
      for (const UserContent& part : user->content) {
        if (auto* t = std::get_if<Text>(&part)) {
          parts.push_back({{"text", t->text}});
        } else if (auto* d = std::get_if<Document>(&part)) {
          parts.push_back({{"text", d->data}});
        } else if (auto* i = std::get_if<Image>(&part)) {
          auto p = image_part(*i);
          if (!p) return std::unexpected(p.error());
          parts.push_back(std::move(*p));
        } else if (auto* r = std::get_if<ToolResult>(&part)) {
          bool has_image = false;
          std::string text = tool_result_text(*r, has_image);
          std::string name = r->name;
          if (name.empty()) {
            // Calls are stored under both their ids, so a result can match by either one. A call
            // with id "a" and call_id "b" is found by a result that carries only "a" as well as by
            // one with call_id "b". If neither matches, the name stays empty.
            auto it = call_names.find(r->call_id.value_or(r->id));
            if (it == call_names.end()) it = call_names.find(r->id);
            if (it != call_names.end()) name = it->second;
          }
          parts.push_back({{"functionResponse", {{"name", name}, {"response", {{"content", text}}}}}});
          // The function response above carries only text, so images of the result follow it as
          // parts of their own in the same user turn.
          for (const ToolResultContent& c : r->content) {
            if (auto* i = std::get_if<Image>(&c)) {
              auto p = image_part(*i);
              if (!p) return std::unexpected(p.error());
              parts.push_back(std::move(*p));
            }
          }
        } else if (auto* o = std::get_if<OtherPart>(&part)) {
          parts.push_back(o->value);
        }
      }
      // A message that produced no parts adds no turn.
      if (!parts.empty()) contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
      continue;
    }
    // Anything that is not a user message must be an assistant message here; std::get throws on
    // another alternative.
    for (const AssistantContent& part : std::get<AssistantMessage>(message).content) {
      if (auto* t = std::get_if<Text>(&part)) {
        if (!t->text.empty()) parts.push_back({{"text", t->text}});
      } else if (auto* r = std::get_if<Reasoning>(&part)) {
        if (r->text.empty()) continue;
        Json p = {{"text", r->text}, {"thought", true}};
        if (r->signature) p["thoughtSignature"] = *r->signature;
        parts.push_back(std::move(p));
      } else if (auto* c = std::get_if<ToolCall>(&part)) {
        // Filled while the history is walked, so a call must come before its result to lend it a
        // name. If an id is used again, the later call's name replaces the earlier one. Without a
        // call_id both lines write the same entry.
        call_names[c->call_id.value_or(c->id)] = c->name;
        call_names[c->id] = c->name;
        parts.push_back({{"functionCall", {{"name", c->name}, {"args", c->arguments}}}});
      }
    }
    if (!parts.empty()) contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
  }
  return contents;
}

// Absent counts read as 0, so an empty object gives a usage of zeros.
Usage gemini_usage(const Json& u) {
  Usage usage;
  usage.input_tokens = count_of(u, "promptTokenCount");
  usage.output_tokens = count_of(u, "candidatesTokenCount");
  usage.total_tokens = count_of(u, "totalTokenCount");
  // A missing total is rebuilt from its two main parts: 100 prompt and 20 candidate tokens without
  // a total give 120.
  if (usage.total_tokens == 0) usage.total_tokens = count_sum(usage.input_tokens, usage.output_tokens);
  usage.cached_input_tokens = count_of(u, "cachedContentTokenCount");
  usage.tool_use_prompt_tokens = count_of(u, "toolUsePromptTokenCount");
  usage.reasoning_tokens = count_of(u, "thoughtsTokenCount");
  return usage;
}

// Visits the parts of the first candidate.
template <class F>
void for_parts(const Json& chunk, F&& visit) {
  // Each level is tested before the next is entered, so a chunk without candidates, such as one
  // that only reports usage, visits nothing and is no error. The chunk itself must be an object,
  // which both callers check first.
  auto c = chunk.find("candidates");
  if (c == chunk.end() || !c->is_array() || c->empty()) return;
  const Json& candidate = (*c)[0];
  auto content = candidate.find("content");
  if (content == candidate.end() || !content->is_object()) return;
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array()) return;
  for (const Json& p : *parts) visit(p);
}

// A null or non-string reason counts as none, so such a chunk does not mark a stream as finished.
std::optional<std::string> finish_reason(const Json& chunk) {
  auto c = chunk.find("candidates");
  if (c == chunk.end() || !c->is_array() || c->empty()) return std::nullopt;
  return string_field((*c)[0], "finishReason");
}

// The ordinal is the caller's running count of calls over the whole answer, starting at 0. If the
// first two calls are both to "search" and have no id, they become "search-0" and "search-1".
// Absent or null args become an empty object.
ToolCall call_of(const Json& fn, std::size_t ordinal) {
  ToolCall call;
  call.name = text_or(fn, "name");
  // Gemini gives calls no id unless asked; the name with its position keeps them apart.
  call.id = string_field(fn, "id").value_or(call.name + "-" + std::to_string(ordinal));
  const Json* args = member(fn, "args");
  call.arguments = args ? *args : Json::object();
  return call;
}

CompletionResult decode_gemini_completion(Json raw) {
  // Must come first: contains() and the lookups below rely on an object. The FieldError thrown for
  // anything else is turned into a JSON error by decode_checked.
  object_value(raw, "answer");
  if (raw.contains("error")) return std::unexpected(CompletionError::reported(raw["error"].dump(), raw.dump()));
  CompletionResponse response;
  std::size_t calls = 0;
  for_parts(raw, [&](const Json& p) {
    // The order of the tests matters. A thought part also has a text member, so testing for text
    // first would put reasoning into the visible answer. The count moves on only for parts that
    // are calls.
    if (const Json* fn = member(p, "functionCall")) response.choice.emplace_back(std::in_place_type<ToolCall>, call_of(*fn, calls++));
    else if (flag_member(p, "thought")) response.choice.push_back(make_reasoning(text_or(p, "text"), string_field(p, "thoughtSignature")));
    else if (p.contains("text")) response.choice.push_back(Text{text_or(p, "text")});
  });
  if (raw.contains("usageMetadata")) response.usage = gemini_usage(raw["usageMetadata"]);
  response.stop_reason = finish_reason(raw);
  // With no stop reason the comparison is simply false.
  response.stopped_at_max_tokens = response.stop_reason == "MAX_TOKENS";
  // Moved last, because everything above still reads from raw.
  response.raw = std::move(raw);
  return response;
}

// Holds the state of one stream. on_event passes on deltas and calls at once and remembers the
// latest usage, finish reason and chunk; on_end turns those into the single final item. The call
// count runs across chunks, so generated ids stay distinct when calls of the same name arrive in
// separate chunks.
class GeminiDecoder final : public StreamDecoder {
 public:
  void on_event(const SseEvent& event, std::deque<Outcome>& out) override {
    auto parsed = frame_object(event.data, "chunk", out);
    if (!parsed) return;
    const Json& chunk = *parsed;
    if (chunk.contains("error")) {
      // The provider's own failure wins over its shape: an odd error member is still one.
      out.push_back(std::unexpected(
          CompletionError::reported(string_field(chunk["error"], "message").value_or(event.data), event.data)));
      // Makes finished() true and keeps on_end from adding a final item after the error.
      failed_ = true;
      return;
    }
    for_parts(chunk, [&](const Json& p) {
      // The contains() test has to guard the indexing, since operator[] on a const object needs
      // the key to exist. A functionCall that is not an object is not taken as a call, and the
      // part is then tried as text.
      if (p.contains("functionCall") && p["functionCall"].is_object()) {
        out.push_back(ToolCallItem{call_of(p["functionCall"], calls_++)});
      } else if (auto text = string_field(p, "text"); text && !text->empty()) {
        if (flag_member(p, "thought"))
          out.push_back(ReasoningDelta{std::nullopt, *text});
        else
          out.push_back(TextDelta{*text});
      }
    });
    // Overwritten only when a chunk has a reason, so a later chunk without one does not erase it.
    if (auto reason = finish_reason(chunk)) stop_reason_ = reason;
    // Replaces the earlier report and does not add to it: chunks reporting 5 and then 12 output
    // tokens end at 12.
    if (chunk.contains("usageMetadata")) usage_ = chunk["usageMetadata"];
    // Only the last chunk read without an error member ends up as the final item's raw value.
    raw_ = chunk;
  }

  void on_end(std::deque<Outcome>& out) override {
    if (failed_) return;
    FinalItem final;
    final.usage = gemini_usage(usage_);
    final.stop_reason = stop_reason_;
    final.stopped_at_max_tokens = stop_reason_ == "MAX_TOKENS";
    final.raw = std::move(raw_);
    out.push_back(std::move(final));
  }

  // The last chunk of an answer carries its finish reason; usage may come with it.
  bool finished() const override { return stop_reason_.has_value() || failed_; }
  std::string_view end_marker() const override { return "finishReason"; }

 private:
  // Starts as an object so that a stream without any usage report still ends with zero counts.
  Json usage_ = Json::object();
  Json raw_ = Json::object();
  std::optional<std::string> stop_reason_;
  std::size_t calls_ = 0;
  bool failed_ = false;
};

// Shared as const with calls still pending, so it must hold only settings; whatever changes during
// a stream belongs in GeminiDecoder.
struct GeminiDialect final : Dialect {
  GeminiDialect(GeminiClient c, std::string m) : client(std::move(c)), model(std::move(m)) {}

  GeminiClient client;
  std::string model;

  std::string url(bool stream) const override {
    std::string_view name = model;
    // Accepts the model with or without its resource prefix: "models/abc" and "abc" both lead to
    // "v1beta/models/abc:generateContent". The 7 is the length of "models/".
    if (name.starts_with("models/")) name.remove_prefix(7);
    std::string path = "v1beta/models/" + std::string(name) + (stream ? ":streamGenerateContent?alt=sse" : ":generateContent");
    return join_url(client.base_url, path);
  }

  ProviderCall call(bool stream) const override {
    ProviderCall c;
    c.client = client.http;
    c.url = url(stream);
    // The key travels as a header, so url() does not add it to the address.
    c.headers.push_back({"x-goog-api-key", client.api_key});
    return c;
  }

  // One body serves both endpoints: streaming is chosen by the URL.
  std::expected<Json, CompletionError> body(const CompletionRequest& request, bool) const override {
    auto contents = convert_contents(request);
    if (!contents) return std::unexpected(contents.error());
    Json body = {{"contents", std::move(*contents)}};
    reserve_members(body);
    // The preamble has its own member because the turns in contents are written only with the
    // roles "user" and "model".
    if (request.preamble) body["systemInstruction"] = {{"parts", Json::array({{{"text", *request.preamble}}})}};
    if (!request.tools.empty()) {
      Json decls = Json::array();
      // Each tool's parameters must be non-null. For a streamed request they are small
      // placeholders that body_text replaces with the real schemas while writing the text, so copy
      // them unchanged and do not look inside.
      for (const ToolDefinition& t : request.tools)
        decls.push_back({{"name", t.name}, {"description", t.description}, {"parameters", *t.parameters}});
      body["tools"] = Json::array({{{"functionDeclarations", std::move(decls)}}});
    }
    if (request.tool_choice) {
      Json config;
      switch (request.tool_choice->kind) {
        case ToolChoice::Kind::Auto: config = {{"mode", "AUTO"}}; break;
        case ToolChoice::Kind::None: config = {{"mode", "NONE"}}; break;
        case ToolChoice::Kind::Required: config = {{"mode", "ANY"}}; break;
        // Specific is the forced mode of Required, narrowed to the listed names.
        case ToolChoice::Kind::Specific: config = {{"mode", "ANY"}, {"allowedFunctionNames", request.tool_choice->names}}; break;
      }
      body["toolConfig"] = {{"functionCallingConfig", std::move(config)}};
    }
    Json generation = Json::object();
    if (request.sampling.temperature) generation["temperature"] = *request.sampling.temperature;
    put_sampling(generation, request.sampling, {"topP", "frequencyPenalty", "presencePenalty"}, "Gemini");
    if (request.sampling.max_tokens) generation["maxOutputTokens"] = *request.sampling.max_tokens;
    if (request.output_schema) {
      generation["responseMimeType"] = "application/json";
      generation["responseSchema"] = *request.output_schema;
    }
    // Left out entirely when no generation setting was given.
    if (!generation.empty()) body["generationConfig"] = std::move(generation);
    // Runs last, so the extra parameters are merged into a body that already has the members set
    // above.
    merge_params(body, request.sampling.additional_params);
    return body;
  }

  CompletionResult decode(Json raw) const override { return decode_gemini_completion(std::move(raw)); }
  Framing framing() const override { return Framing::EventStream; }
  // A new decoder each time, because its call count and stop reason belong to one stream.
  std::unique_ptr<StreamDecoder> stream_decoder() const override { return std::make_unique<GeminiDecoder>(); }
};

}  // namespace

GeminiModel::GeminiModel(GeminiClient client, std::string model)
    : DialectModel(std::make_shared<const GeminiDialect>(std::move(client), std::move(model))) {}

// Lets the caller ask for either endpoint, where DialectModel::endpoint_url() always gives the one
// for whole answers.
std::string GeminiModel::endpoint_url(bool stream) const { return dialect().url(stream); }

std::expected<Json, CompletionError> GeminiModel::request_body(const CompletionRequest& request) const {
  // The flag has no effect here, as this dialect's body ignores it.
  return dialect().body(request, false);
}

}  // namespace qm::providers
