/*
 * Translates chat requests into the Responses wire format and the answers, whole or streamed, back
 * into the common types. ResponsesDialect builds the call and the body, with convert_input turning
 * the history into a flat list of input items. A whole answer goes through
 * decode_responses_completion; a stream goes through a ResponsesDecoder, which gathers state
 * across events and emits its closing item in on_end. Both paths share call_of, reasoning_of,
 * responses_usage and finish_from, so a change there affects both. The dialect is held as const,
 * so per-stream state belongs in the decoder.
 */
#include "agent-core/providers/responses.h"

#include <map>

#include "agent-core/providers/sampling.h"
#include "agent-core/providers/wire.h"
#include "platform/json/write.h"

namespace qm::providers {
namespace {

Json input_image(const Image& image) {
  Json part = {{"type", "input_image"}, {"image_url", image_data_url(image)}};
  part["detail"] = image.detail.value_or("auto");
  return part;
}

// Tool results become input items of their own at once, while text, documents, images and other
// parts collect until the message ends. A user message of text A, a tool result and text B
// therefore yields the function_call_output first, then one user item holding A and B. One refused
// part fails the whole conversion.
std::expected<Json, CompletionError> convert_input(const CompletionRequest& request, ResponsesFlavor flavor) {
  Json input = Json::array();
  for (const Message& message : request.chat_history) {
    if (auto* user = std::get_if<UserMessage>(&message)) {
      Json parts = Json::array();
      for (const UserContent& part : user->content) {
        if (auto* result = std::get_if<ToolResult>(&part)) {
          bool has_image = false;
          std::string text = tool_result_text(*result, has_image);
          // The output has to carry the call_id of the function_call it answers. Both sides fall
          // back to id when call_id is absent, so such a pair can still match.
          Json item = {{"type", "function_call_output"}, {"call_id", result->call_id.value_or(result->id)}};
          if (has_image && flavor == ResponsesFlavor::Xai)
            return std::unexpected(CompletionError::request("xAI does not support images in tool results"));
          if (has_image) {
            Json output = Json::array();
            for (const ToolResultContent& c : result->content) {
              if (auto* t = std::get_if<Text>(&c)) output.push_back({{"type", "input_text"}, {"text", t->text}});
              if (auto* i = std::get_if<Image>(&c)) output.push_back(input_image(*i));
            }
            item["output"] = std::move(output);
          } else {
            item["output"] = text;
          }
          input.push_back(std::move(item));
        } else if (auto* t = std::get_if<Text>(&part)) {
          parts.push_back({{"type", "input_text"}, {"text", t->text}});
        } else if (auto* d = std::get_if<Document>(&part)) {
          parts.push_back({{"type", "input_text"}, {"text", d->data}});
        } else if (auto* i = std::get_if<Image>(&part)) {
          parts.push_back(input_image(*i));
        } else if (auto* o = std::get_if<OtherPart>(&part)) {
          parts.push_back(o->value);
        }
      }
      // A message made up only of tool results leaves parts empty and adds no user item.
      if (!parts.empty()) input.push_back({{"role", "user"}, {"content", std::move(parts)}});
      continue;
    }
    // std::get throws when the message is not an AssistantMessage, so a further Message
    // alternative would need its own branch above.
    for (const AssistantContent& part : std::get<AssistantMessage>(message).content) {
      if (auto* t = std::get_if<Text>(&part)) {
        if (t->text.empty()) continue;
        input.push_back({{"type", "message"},
                         {"role", "assistant"},
                         {"content", Json::array({{{"type", "output_text"}, {"text", t->text}}})}});
      } else if (auto* r = std::get_if<Reasoning>(&part)) {
        // Reasoning goes back only as the item the provider made (it needs the id).
        if (!r->id) continue;
        Json item = {{"type", "reasoning"}, {"id", *r->id}, {"summary", Json::array()}};
        if (!r->text.empty()) item["summary"].push_back({{"type", "summary_text"}, {"text", r->text}});
        if (r->encrypted) item["encrypted_content"] = *r->encrypted;
        input.push_back(std::move(item));
      } else if (auto* c = std::get_if<ToolCall>(&part)) {
        Json item = {{"type", "function_call"}};
        // Only an id starting with fc is sent as the item id; any other, such as call_7, serves
        // just as the fallback for call_id.
        if (c->id.starts_with("fc")) item["id"] = c->id;
        item["call_id"] = c->call_id.value_or(c->id);
        item["name"] = c->name;
        // The arguments go out as a string of JSON text, not as a nested object; call_of takes
        // such a string back through arguments_value.
        item["arguments"] = qm::json::dump_fast(c->arguments);
        input.push_back(std::move(item));
      }
    }
  }
  return input;
}

Usage responses_usage(const Json& u) {
  Usage usage;
  usage.input_tokens = count_of(u, "input_tokens");
  usage.output_tokens = count_of(u, "output_tokens");
  usage.total_tokens = count_of(u, "total_tokens");
  // A zero total is replaced by count_sum of input and output; the cached and reasoning counts
  // below are not added to it.
  if (usage.total_tokens == 0) usage.total_tokens = count_sum(usage.input_tokens, usage.output_tokens);
  if (u.contains("input_tokens_details")) usage.cached_input_tokens = count_of(u["input_tokens_details"], "cached_tokens");
  if (u.contains("output_tokens_details"))
    usage.reasoning_tokens = count_of(u["output_tokens_details"], "reasoning_tokens");
  return usage;
}

// Joins the text of the summary entries, then of the content entries, into one string with no
// separator. A member that is missing or not an array is passed over.
Reasoning reasoning_of(const Json& item) {
  Reasoning r;
  r.id = string_field(item, "id");
  for (const char* key : {"summary", "content"}) {
    if (!item.contains(key) || !item[key].is_array()) continue;
    for (const Json& s : item[key]) r.text += text_or(s, "text");
  }
  r.encrypted = string_field(item, "encrypted_content");
  return r;
}

// The item's own arguments win; accumulated serves only when the item yields no arguments string.
// Whole answers have no deltas, so they have nothing to accumulate.
ToolCall call_of(const Json& item, const std::string& accumulated) {
  ToolCall call;
  call.id = text_or(item, "id");
  call.call_id = string_field(item, "call_id");
  call.name = text_or(item, "name");
  auto args = string_field(item, "arguments");
  call.arguments = arguments_value(args ? *args : accumulated);
  return call;
}

// The incomplete reason replaces the status as stop reason: status incomplete with reason
// max_output_tokens yields stop max_output_tokens and max_hit true, while status completed without
// details yields completed and false. An absent reason compares unequal, so max_hit stays false.
void finish_from(const Json& response, std::optional<std::string>& stop, bool& max_hit) {
  stop = string_field(response, "status");
  max_hit = false;
  if (response.contains("incomplete_details") && response["incomplete_details"].is_object()) {
    auto reason = string_field(response["incomplete_details"], "reason");
    if (reason) stop = reason;
    max_hit = reason == "max_output_tokens";
  }
}

CompletionResult decode_responses_completion(Json raw) {
  object_value(raw, "answer");
  // An error member that is null, or otherwise not an object, does not count as a failure, and
  // decoding goes on.
  if (raw.contains("error") && raw["error"].is_object())
    return std::unexpected(CompletionError::reported(raw["error"].dump(), raw.dump()));
  CompletionResponse response;
  if (raw.contains("output") && raw["output"].is_array()) {
    for (const Json& item : raw["output"]) {
      std::string type = text_or(item, "type");
      if (type == "reasoning") {
        response.choice.push_back(reasoning_of(item));
      } else if (type == "message") {
        if (const Json* content = array_member(item, "content"))
          for (const Json& c : *content)
            if (text_or(c, "type") == "output_text") response.choice.push_back(Text{text_or(c, "text")});
      } else if (type == "function_call") {
        response.choice.push_back(call_of(item, ""));
      }
    }
  }
  if (raw.contains("usage") && raw["usage"].is_object()) response.usage = responses_usage(raw["usage"]);
  finish_from(raw, response.stop_reason, response.stopped_at_max_tokens);
  // raw is moved last, as the usage and finish data above are read from it.
  response.raw = std::move(raw);
  return response;
}

// One instance serves one stream: argument fragments, the final response and the done and failed
// flags build up across events, and on_end has to come after the last on_event.
class ResponsesDecoder final : public StreamDecoder {
 public:
  void on_event(const SseEvent& event, std::deque<Outcome>& out) override {
    auto parsed = frame_object(event.data, "event", out);
    if (!parsed) return;
    const Json& e = *parsed;
    // The type inside the JSON comes first; the SSE event name is the fallback for payloads
    // without one.
    std::string type = text_or(e, "type", event.event);
    if (type == "response.output_text.delta") {
      if (auto d = string_field(e, "delta"); d && !d->empty()) out.push_back(TextDelta{*d});
    } else if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta") {
      if (auto d = string_field(e, "delta"); d && !d->empty())
        out.push_back(ReasoningDelta{string_field(e, "item_id"), *d});
    } else if (type == "response.function_call_arguments.delta") {
      if (auto id = string_field(e, "item_id")) {
        std::string fragment = text_or(e, "delta");
        // Fragments are joined per item_id, which keeps calls apart if their deltas interleave:
        // {"a" and :1} under fc_1 become {"a":1}. The finished item looks them up by its own id.
        arguments_[*id] += fragment;
      }
    } else if (type == "response.output_item.done") {
      // Finished message items produce nothing here, since their text already went out as deltas.
      const Json& item = object_or_empty(e, "item");
      std::string item_type = text_or(item, "type");
      if (item_type == "function_call") {
        std::string id = text_or(item, "id");
        auto args = arguments_.find(id);
        out.push_back(ToolCallItem{call_of(item, args == arguments_.end() ? std::string() : args->second)});
      } else if (item_type == "reasoning") {
        out.push_back(ReasoningItem{reasoning_of(item)});
      }
    } else if (type == "response.completed" || type == "response.incomplete") {
      // Only kept at this point; on_end turns it into the final item, so usage and stop reason
      // follow the deltas.
      response_ = object_or_empty(e, "response");
      done_ = true;
    } else if (type == "response.failed" || type == "error") {
      // The provider's own failure wins over its shape: an odd error member still ends the stream.
      const Json* detail = &e;
      // An error event carries its message at the top level, response.failed under response.error.
      // If that place gives no message string, the event's raw data serves as the message.
      if (type != "error") {
        const Json* response = member(e, "response");
        detail = response && response->is_object() ? member(*response, "error") : nullptr;
      }
      std::optional<std::string> message = detail ? string_field(*detail, "message") : std::nullopt;
      out.push_back(std::unexpected(CompletionError::reported(message.value_or(event.data), event.data)));
      failed_ = true;
      done_ = true;
    }
  }

  void on_end(std::deque<Outcome>& out) override {
    // The failure was already pushed as an outcome, so no final item may follow it.
    if (failed_) return;
    FinalItem final;
    if (response_.contains("usage") && response_["usage"].is_object()) final.usage = responses_usage(response_["usage"]);
    finish_from(response_, final.stop_reason, final.stopped_at_max_tokens);
    final.raw = std::move(response_);
    out.push_back(std::move(final));
  }

  bool done() const override { return done_; }
  std::string_view end_marker() const override { return "response.completed"; }

 private:
  std::map<std::string, std::string> arguments_;
  Json response_ = Json::object();
  bool done_ = false;
  bool failed_ = false;
};

struct ResponsesDialect final : Dialect {
  ResponsesDialect(ResponsesFlavor f, OpenAiClient c, std::string m)
      : flavor(f), client(std::move(c)), model(std::move(m)) {}

  ResponsesFlavor flavor;
  OpenAiClient client;
  std::string model;

  std::string url(bool) const override {
    return join_url(client.base_url, flavor == ResponsesFlavor::Xai ? "v1/responses" : "responses");
  }

  ProviderCall call(bool stream) const override {
    ProviderCall c;
    c.client = client.http;
    c.url = url(stream);
    // An empty key sends no Authorization header at all, rather than a Bearer without a value.
    if (!client.api_key.empty()) c.headers.push_back({"Authorization", "Bearer " + client.api_key});
    c.request_id_header = "x-request-id";
    return c;
  }

  std::expected<Json, CompletionError> body(const CompletionRequest& request, bool stream) const override {
    auto input = convert_input(request, flavor);
    if (!input) return std::unexpected(input.error());
    Json body = {{"model", model}, {"input", std::move(*input)}};
    reserve_members(body);
    if (request.preamble) body["instructions"] = *request.preamble;
    if (!request.tools.empty()) {
      Json tools = Json::array();
      for (const ToolDefinition& t : request.tools)
        tools.push_back({{"type", "function"}, {"name", t.name}, {"description", t.description},
                         {"parameters", *t.parameters}, {"strict", false}});
      body["tools"] = std::move(tools);
    }
    if (request.tool_choice) {
      switch (request.tool_choice->kind) {
        case ToolChoice::Kind::Auto: body["tool_choice"] = "auto"; break;
        case ToolChoice::Kind::None: body["tool_choice"] = "none"; break;
        case ToolChoice::Kind::Required: body["tool_choice"] = "required"; break;
        case ToolChoice::Kind::Specific:
          // An empty list or one with several names is refused rather than cut to one name.
          if (request.tool_choice->names.size() != 1)
            return std::unexpected(CompletionError::request("Provider only supports forcing exactly one specific tool"));
          body["tool_choice"] = {{"type", "function"}, {"name", request.tool_choice->names[0]}};
          break;
      }
    }
    if (request.sampling.temperature) body["temperature"] = *request.sampling.temperature;
    // Only top_p has a field here, so a given frequency or presence penalty is logged and left
    // out.
    put_sampling(body, request.sampling, {"top_p", std::nullopt, std::nullopt},
                 flavor == ResponsesFlavor::Xai ? "the xAI Responses API" : "the OpenAI Responses API");
    if (request.sampling.max_tokens) body["max_output_tokens"] = *request.sampling.max_tokens;
    if (request.output_schema)
      body["text"] = {{"format", {{"type", "json_schema"}, {"name", "response_schema"}, {"schema", *request.output_schema},
                                  {"strict", true}}}};
    merge_params(body, request.sampling.additional_params);
    // Set after merge_params, so an extra request field named stream cannot override it on a
    // streaming call.
    if (stream) body["stream"] = true;
    return body;
  }

  CompletionResult decode(Json raw) const override { return decode_responses_completion(std::move(raw)); }
  Framing framing() const override { return Framing::EventStream; }
  std::unique_ptr<StreamDecoder> stream_decoder() const override { return std::make_unique<ResponsesDecoder>(); }
};

}  // namespace

ResponsesModel::ResponsesModel(ResponsesFlavor flavor, OpenAiClient client, std::string model)
    : DialectModel(std::make_shared<const ResponsesDialect>(flavor, std::move(client), std::move(model))) {}

}  // namespace qm::providers
