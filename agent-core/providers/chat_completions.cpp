/*
 * Speaks the Chat Completions protocol for a family of providers that differ in small ways. A
 * Profile holds the differences that fit in a table, and adapt_body makes the changes that need
 * code. For a request, ChatDialect converts the history, adds the typed fields, merges the
 * caller's extra parameters, applies adapt_body and sets the streaming fields last. Whole answers
 * go through decode_chat_completions_completion. Streamed ones go through a ChatDecoder, which
 * emits text and reasoning at once but holds tool calls, usage and the finish reason until on_end.
 */
#include "agent-core/providers/chat_completions.h"

#include <algorithm>

#include "platform/log/log.h"

#include "agent-core/providers/openai_compat.h"
#include "agent-core/providers/sampling.h"
#include "agent-core/providers/wire.h"
#include "platform/json/write.h"

namespace qm::providers {
namespace {

constexpr std::string_view kOpenAiToolImageRefusal =
    "OpenAI Chat Completions does not support images in tool results. Tool results must be text.";

// Selects how token usage is read. DeepSeek has its own field for cached tokens; Compat makes the
// stream decoder use the separate compat chunk and usage readers.
enum class UsageShape { OpenAi, Compat, DeepSeek };

// The fixed traits of one provider. The views point at string literals, so a Profile can be copied
// and kept freely.
struct Profile {
  std::string_view name;
  std::string_view path;
  // When set, a streamed request asks for usage through stream_options.
  bool include_usage;
  // When false, tools and tool choice are left out of the body with a warning in the log;
  // send_schema does the same for the output schema.
  bool send_tools;
  bool send_schema;
  std::optional<std::string_view> request_id_header;
  std::string_view tool_image_refusal;
  UsageShape usage;
};

Profile profile_of(ChatMember m) {
  switch (m) {
    case ChatMember::OpenAiCompat:
      return {"openai-compat", "chat/completions", true, true, true, std::nullopt, kOpenAiToolImageRefusal,
              UsageShape::Compat};
    case ChatMember::Hyperbolic:
      return {"hyperbolic", "v1/chat/completions", true, false, false, std::nullopt, kOpenAiToolImageRefusal,
              UsageShape::OpenAi};
    case ChatMember::Perplexity:
      return {"perplexity", "chat/completions", false, false, false, std::nullopt, kOpenAiToolImageRefusal,
              UsageShape::OpenAi};
    case ChatMember::Groq:
      return {"groq", "chat/completions", true, true, true, "x-request-id", kOpenAiToolImageRefusal,
              UsageShape::OpenAi};
    case ChatMember::Mira:
      return {"mira", "v1/chat/completions", false, false, false, std::nullopt, kOpenAiToolImageRefusal,
              UsageShape::OpenAi};
    case ChatMember::AzureOpenAi:
      // The path is empty because ChatDialect::url builds the Azure address itself from the
      // endpoint, the deployment and the API version.
      return {"azure.openai", "", true, true, true, std::nullopt, kOpenAiToolImageRefusal, UsageShape::OpenAi};
    case ChatMember::DeepSeek:
      return {"deepseek", "chat/completions", true, true, false, std::nullopt, kOpenAiToolImageRefusal,
              UsageShape::DeepSeek};
    case ChatMember::Moonshot:
      return {"moonshot", "chat/completions", true, true, false, std::nullopt, kOpenAiToolImageRefusal,
              UsageShape::OpenAi};
    case ChatMember::OpenRouter:
      return {"openrouter", "chat/completions", false, true, true, std::nullopt,
              "OpenRouter does not support images in tool results", UsageShape::OpenAi};
    case ChatMember::Mistral:
      return {"mistral", "v1/chat/completions", false, true, true, "mistral-correlation-id",
              kOpenAiToolImageRefusal, UsageShape::OpenAi};
    case ChatMember::Together:
      return {"together", "v1/chat/completions", true, true, false, std::nullopt, kOpenAiToolImageRefusal,
              UsageShape::OpenAi};
  }
  // Reached only by a value outside the enum. The recursion ends at once, since OpenAiCompat has
  // its own case.
  return profile_of(ChatMember::OpenAiCompat);
}

// Converts one part of a user message. A document is sent as plain text made of its data, and an
// OtherPart passes through as the JSON it holds. Tool results do not come here: the message
// converter handles them first.
std::expected<Json, CompletionError> user_part(const UserContent& part) {
  if (auto* text = std::get_if<Text>(&part)) return Json{{"type", "text"}, {"text", text->text}};
  if (auto* doc = std::get_if<Document>(&part)) return Json{{"type", "text"}, {"text", doc->data}};
  if (auto* image = std::get_if<Image>(&part)) {
    Json url = {{"url", image_data_url(*image)}};
    if (image->detail) url["detail"] = *image->detail;
    return Json{{"type", "image_url"}, {"image_url", url}};
  }
  if (auto* other = std::get_if<OtherPart>(&part)) return other->value;
  return std::unexpected(CompletionError::request("unsupported user content"));
}

// Builds the "messages" array shared by all members, before adapt_body reshapes it. One user
// message can become several: each tool result turns into a "tool" message of its own, and the
// remaining parts follow in a single user message. For example, text "a", a tool result and text
// "b" give a tool message and then a user message with "a" and "b". The first part that cannot be
// converted fails the whole request.
std::expected<Json, CompletionError> convert_chat_completions_messages(const CompletionRequest& request, std::string_view refusal) {
  Json messages = Json::array();
  if (request.preamble) messages.push_back({{"role", "system"}, {"content", *request.preamble}});
  for (const Message& message : request.chat_history) {
    if (auto* user = std::get_if<UserMessage>(&message)) {
      Json parts = Json::array();
      for (const UserContent& part : user->content) {
        if (auto* result = std::get_if<ToolResult>(&part)) {
          std::string text;
          bool first = true;
          for (const ToolResultContent& c : result->content) {
            if (std::holds_alternative<Image>(c)) return std::unexpected(CompletionError::request(std::string(refusal)));
            if (auto* t = std::get_if<Text>(&c)) {
              // The separator depends on the flag and not on the text being empty, so an empty
              // first part still counts: "" and "x" give "\nx".
              if (!first) text.push_back('\n');
              text += t->text;
              first = false;
            }
          }
          messages.push_back({{"role", "tool"}, {"tool_call_id", result->id}, {"content", text}});
          continue;
        }
        auto converted = user_part(part);
        if (!converted) return std::unexpected(converted.error());
        parts.push_back(std::move(*converted));
      }
      // A message that held nothing but tool results has been sent in full by now; an empty user
      // message must not follow it.
      if (parts.empty()) continue;
      // A single text part goes out as a plain string, the simplest form of content; several parts
      // or an image need the array form.
      if (parts.size() == 1 && parts[0].value("type", "") == "text")
        messages.push_back({{"role", "user"}, {"content", parts[0]["text"]}});
      else
        messages.push_back({{"role", "user"}, {"content", std::move(parts)}});
      continue;
    }
    const auto& assistant = std::get<AssistantMessage>(message);
    Json out = {{"role", "assistant"}};
    Json texts = Json::array();
    Json calls = Json::array();
    std::string reasoning;
    for (const AssistantContent& part : assistant.content) {
      if (auto* text = std::get_if<Text>(&part)) {
        texts.push_back({{"type", "text"}, {"text", text->text}});
      } else if (auto* r = std::get_if<Reasoning>(&part)) {
        reasoning += r->text;
      } else if (auto* call = std::get_if<ToolCall>(&part)) {
        // The protocol carries arguments as a string of encoded JSON, not as a nested object,
        // hence the dump.
        calls.push_back({{"id", call->id},
                         {"type", "function"},
                         {"function", {{"name", call->name}, {"arguments", qm::json::dump_fast(call->arguments)}}}});
      }
    }
    // Each key is written only when it has something in it, so an assistant message with only tool
    // calls has no "content" at all. empty_content and the DeepSeek case below rely on handling
    // that.
    if (!texts.empty()) out["content"] = std::move(texts);
    if (!calls.empty()) out["tool_calls"] = std::move(calls);
    if (!reasoning.empty()) out["reasoning_content"] = reasoning;
    messages.push_back(std::move(out));
  }
  return messages;
}

std::expected<Json, CompletionError> tool_choice_json(const ToolChoice& choice) {
  switch (choice.kind) {
    case ToolChoice::Kind::Auto: return Json("auto");
    case ToolChoice::Kind::None: return Json("none");
    case ToolChoice::Kind::Required: return Json("required");
    case ToolChoice::Kind::Specific:
      // The wire format names one function, so an empty list or two names is an error and is not
      // silently narrowed.
      if (choice.names.size() != 1)
        return std::unexpected(CompletionError::request("Provider only supports forcing exactly one specific tool"));
      return Json{{"type", "function"}, {"function", {{"name", choice.names[0]}}}};
  }
  return Json("auto");
}

// Missing, null, "" and [] count as empty. A string of blanks does not, nor does content of
// another JSON type.
bool empty_content(const Json& message) {
  auto it = message.find("content");
  if (it == message.end() || it->is_null()) return true;
  if (it->is_string()) return it->get<std::string>().empty();
  if (it->is_array()) return it->empty();
  return false;
}

// Joins an array of text parts into one string; other arrays stay.
void join_text_parts(Json& message, std::string_view separator) {
  auto it = message.find("content");
  if (it == message.end() || !it->is_array()) return;
  // The text is gathered aside and assigned only after the last part, so a non-text part found
  // late leaves the message as it was.
  std::string joined;
  bool first = true;
  for (const Json& part : *it) {
    if (!part.is_object() || part.value("type", "") != "text") return;
    if (!first) joined += separator;
    joined += part.value("text", "");
    first = false;
  }
  *it = joined;
}

// Providers that know nothing of tools: no tool messages, no calls, no reasoning echo.
void strip_tool_history(Json& body) {
  Json kept = Json::array();
  for (Json& m : body["messages"]) {
    std::string role = m.value("role", "");
    // Dropping these can leave two messages of the same role side by side; the Perplexity case
    // merges them afterwards.
    if (role == "tool") continue;
    if (role == "assistant") {
      m.erase("tool_calls");
      m.erase("reasoning_content");
      // An assistant turn that consisted only of tool calls or reasoning has nothing left to say
      // once those are erased, so it goes too.
      if (empty_content(m)) continue;
    }
    kept.push_back(std::move(m));
  }
  body["messages"] = std::move(kept);
}

// Applies the provider's own rules to the nearly finished body. It runs after the extra parameters
// are merged, so it also sees and corrects values that came from the caller. A returned error
// stops the request; nullopt means the body is ready.
std::optional<CompletionError> adapt_body(ChatMember member, Json& body, const CompletionRequest& request) {
  switch (member) {
    case ChatMember::Hyperbolic: strip_tool_history(body); break;
    case ChatMember::Perplexity: {
      strip_tool_history(body);
      // Joins neighbouring messages of the same role. With user "a", an assistant turn of only
      // tool calls, its tool result and user "b", stripping leaves two user messages, which become
      // one with "a\nb". The parts are joined first because only string contents can be merged; a
      // message with an image stays separate.
      Json merged = Json::array();
      for (Json& m : body["messages"]) {
        join_text_parts(m, "\n");
        std::string role = m.value("role", "");
        if (!merged.empty() && (role == "user" || role == "assistant") && merged.back().value("role", "") == role &&
            merged.back()["content"].is_string() && m["content"].is_string()) {
          merged.back()["content"] = merged.back()["content"].get<std::string>() + "\n" + m["content"].get<std::string>();
          continue;
        }
        merged.push_back(std::move(m));
      }
      body["messages"] = std::move(merged);
      break;
    }
    case ChatMember::Groq: {
      // Groq accepts further tools through the extra parameters. They are read from the request,
      // since body() takes this key out of its own copy before the merge.
      if (request.sampling.additional_params && request.sampling.additional_params->is_object() &&
          request.sampling.additional_params->contains("tools")) {
        const Json& extra = (*request.sampling.additional_params)["tools"];
        if (!extra.is_array())
          return CompletionError::request("Invalid Groq `additional_params.tools` payload: expected an array");
        // The whole list is checked before the body is touched, so one bad entry fails the
        // request.
        for (const Json& tool : extra)
          if (!tool.is_object() || !tool.contains("type") || !tool["type"].is_string())
            return CompletionError::request(
                "Invalid Groq `additional_params.tools` payload: every tool needs a string \"type\"");
        // The array is built afresh with the declared tools first and the extra ones after them,
        // unchanged: one declared and two extra tools give three entries.
        Json tools = Json::array();
        for (const ToolDefinition& t : request.tools)
          tools.push_back({{"type", "function"},
                           {"function", {{"name", t.name}, {"description", t.description}, {"parameters", *t.parameters}}}});
        for (const Json& tool : extra) tools.push_back(tool);
        body["tools"] = std::move(tools);
      }
      break;
    }
    case ChatMember::DeepSeek: {
      for (Json& m : body["messages"]) {
        bool assistant = m.value("role", "") == "assistant";
        // Assistant text is joined without a separator, so text split into parts comes back
        // seamless; other roles get a line break between parts.
        join_text_parts(m, assistant ? "" : "\n");
        // Covers an assistant turn that made tool calls without any text, for which the converter
        // wrote no content.
        if (assistant && (!m.contains("content") || m["content"].is_null())) m["content"] = "";
        if (m.contains("tool_calls"))
          for (Json& call : m["tool_calls"])
            if (!call.contains("index")) call["index"] = 0;
      }
      // Thinking counts as on unless the body says otherwise with an explicit "disabled". While it
      // is on, a forced choice, whether "required" or a named function, is replaced by null;
      // "auto" and "none" stay.
      bool thinking_disabled = body.contains("thinking") && body["thinking"].is_object() &&
                               body["thinking"].value("type", "") == "disabled";
      if (!thinking_disabled && body.contains("tool_choice")) {
        const Json& choice = body["tool_choice"];
        if (choice == "required" || choice.is_object()) body["tool_choice"] = nullptr;
      }
      break;
    }
    case ChatMember::Moonshot: {
      // The request is tested here and not the body, so this refuses a specific tool named in the
      // typed field.
      if (request.tool_choice && request.tool_choice->kind == ToolChoice::Kind::Specific)
        return CompletionError::request("Moonshot does not support forcing a specific tool");
      if (body.contains("tool_choice") && body["tool_choice"] == "required") {
        // "required" is replaced by "auto" and a closing user message that asks the model to pick
        // a tool. This nudges the model but does not force a call.
        body["tool_choice"] = "auto";
        body["messages"].push_back({{"role", "user"}, {"content", "Please select a tool to handle the current issue."}});
      }
      break;
    }
    case ChatMember::Mistral: {
      // Mistral's word for "required" is "any". The rename comes first so that the test for a
      // forced choice below needs to look for just "any" or an object.
      if (body.contains("tool_choice") && body["tool_choice"] == "required") body["tool_choice"] = "any";
      bool forced = body.contains("tool_choice") && (body["tool_choice"] == "any" || body["tool_choice"].is_object());
      bool json_format = body.contains("response_format");
      // A forced tool and a response format are not sent together: the format is kept and the
      // choice falls back to "auto".
      if (forced && json_format) body["tool_choice"] = "auto";
      for (Json& m : body["messages"]) {
        if (m.value("role", "") != "assistant") continue;
        m["prefix"] = false;
        m.erase("reasoning_content");
      }
      break;
    }
    default: break;
  }
  return std::nullopt;
}

// One provider's side of the protocol, bound to a client and a model. The model class holds it
// through a pointer to const, and its methods build their results from these fields without
// changing them.
struct ChatDialect final : Dialect {
  ChatDialect(ChatMember m, OpenAiClient c, std::string mo, std::string version)
      : member(m), profile(profile_of(m)), client(std::move(c)), model(std::move(mo)),
        azure_api_version(std::move(version)) {}

  ChatMember member;
  Profile profile;
  OpenAiClient client;
  std::string model;
  std::string azure_api_version;

  std::string url(bool) const override {
    if (member == ChatMember::AzureOpenAi) {
      std::string endpoint = client.base_url;
      while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
      std::string_view deployment = model;
      while (deployment.starts_with('/')) deployment.remove_prefix(1);
      return endpoint + "/openai/deployments/" + std::string(deployment) + "/chat/completions?api-version=" +
             azure_api_version;
    }
    return join_url(client.base_url, profile.path);
  }

  ProviderCall call(bool stream) const override {
    ProviderCall c;
    c.client = client.http;
    c.url = url(stream);
    if (member == ChatMember::AzureOpenAi)
      c.headers.push_back({"api-key", client.api_key});
    else if (!client.api_key.empty())  // a keyless server gets no credential header at all
      c.headers.push_back({"Authorization", "Bearer " + client.api_key});
    // Names the response header that carries the provider's request id, for the members whose
    // profile has one.
    if (profile.request_id_header) c.request_id_header = std::string(*profile.request_id_header);
    return c;
  }

  // Builds the request in an order that matters: typed fields, extra parameters, provider rules,
  // streaming fields. Each later step can see or replace what the earlier ones wrote.
  std::expected<Json, CompletionError> body(const CompletionRequest& request, bool stream) const override {
    auto messages = convert_chat_completions_messages(request, profile.tool_image_refusal);
    if (!messages) return std::unexpected(messages.error());
    Json body = {{"model", model}, {"messages", std::move(*messages)}};
    reserve_members(body);
    // What this provider cannot take is left out of the body, and said so in the log.
    if (!profile.send_tools && !request.tools.empty())
      qm::log::warn(kProvidersLogTarget, "Tool use is not supported by this provider; tools will be ignored");
    if (!profile.send_tools && request.tool_choice)
      qm::log::warn(kProvidersLogTarget, "Tool choice is not supported by this provider and will be ignored");
    if (!profile.send_schema && request.output_schema)
      qm::log::warn(kProvidersLogTarget, "Structured outputs are not supported by this provider; ignoring output_schema");
    if (member == ChatMember::Mira && request.sampling.additional_params)
      qm::log::warn(kProvidersLogTarget, "Additional parameters are not supported by Mira and will be ignored");
    if (profile.send_tools && !request.tools.empty()) {
      Json tools = Json::array();
      for (const ToolDefinition& t : request.tools)
        tools.push_back({{"type", "function"},
                         {"function", {{"name", t.name}, {"description", t.description}, {"parameters", *t.parameters}}}});
      body["tools"] = std::move(tools);
    }
    if (profile.send_tools && request.tool_choice) {
      auto choice = tool_choice_json(*request.tool_choice);
      if (!choice) return std::unexpected(choice.error());
      body["tool_choice"] = std::move(*choice);
    }
    // The test is for presence, so a temperature of 0 is still sent.
    if (request.sampling.temperature) body["temperature"] = *request.sampling.temperature;
    put_sampling(body, request.sampling, kOpenAiSamplingFieldNames, profile.name);
    if (request.sampling.max_tokens) body["max_tokens"] = *request.sampling.max_tokens;
    if (profile.send_schema && request.output_schema)
      body["response_format"] = {{"type", "json_schema"},
                                 {"json_schema", {{"name", "response_schema"}, {"strict", true}, {"schema", *request.output_schema}}}};
    if (member != ChatMember::Mira) {
      // A copy, because the request is const and Groq's "tools" must be removed before the merge.
      // adapt_body still finds them in the request and appends them to the declared ones.
      std::optional<Json> params = request.sampling.additional_params;
      if (member == ChatMember::Groq && params && params->is_object()) params->erase("tools");
      merge_params(body, params);
    }
    if (auto error = adapt_body(member, body, request)) return std::unexpected(*error);
    // Set after the merge, so an extra parameter cannot switch off the streaming that the caller
    // of this method expects.
    if (stream) {
      body["stream"] = true;
      if (profile.include_usage) {
        // Other stream options given by the caller are kept; a value that is not an object is
        // replaced.
        if (body.contains("stream_options") && body["stream_options"].is_object())
          body["stream_options"]["include_usage"] = true;
        else
          body["stream_options"] = {{"include_usage", true}};
      }
    }
    return body;
  }

  CompletionResult decode(Json raw) const override;
  Framing framing() const override { return Framing::EventStream; }
  std::unique_ptr<StreamDecoder> stream_decoder() const override;
};

// Turns a usage object into token counts. A total that reads as 0 is replaced by the sum of input
// and output, so 12 and 30 give 42.
Usage openai_usage(const Json& u, UsageShape shape) {
  Usage usage;
  usage.input_tokens = count_of(u, "prompt_tokens");
  usage.output_tokens = count_of(u, "completion_tokens");
  usage.total_tokens = count_of(u, "total_tokens");
  if (usage.total_tokens == 0) usage.total_tokens = count_sum(usage.input_tokens, usage.output_tokens);
  if (shape == UsageShape::DeepSeek)
    usage.cached_input_tokens = count_of(u, "prompt_cache_hit_tokens");
  else if (u.contains("prompt_tokens_details"))
    usage.cached_input_tokens = count_of(u["prompt_tokens_details"], "cached_tokens");
  if (u.contains("completion_tokens_details"))
    usage.reasoning_tokens = count_of(u["completion_tokens_details"], "reasoning_tokens");
  return usage;
}

// Reads a whole, unstreamed answer from its first choice. The parts are stored in the order
// reasoning, text, tool calls, whatever their order in the JSON.
CompletionResult decode_chat_completions_completion(Json raw, UsageShape shape) {
  // An error next to "choices" does not end the decoding; only an answer without choices is
  // reported as the provider's failure.
  if (raw.contains("error") && !raw.contains("choices"))
    return std::unexpected(CompletionError::reported(raw["error"].dump(), raw.dump()));
  auto choices = raw.find("choices");
  if (choices == raw.end() || !choices->is_array() || choices->empty())
    return std::unexpected(CompletionError::response("Response contained no choices"));
  const Json& choice = object_value((*choices)[0], "choices");
  const Json& message = object_or_empty(choice, "message");
  CompletionResponse response;
  std::optional<std::string> reasoning = string_field(message, "reasoning_content");
  // The second name is tried only when the first gives no string. An empty "reasoning_content"
  // therefore hides "reasoning".
  if (!reasoning) reasoning = string_field(message, "reasoning");
  if (reasoning && !reasoning->empty()) response.choice.push_back(make_reasoning(*reasoning));
  if (auto content = message.find("content"); content != message.end()) {
    if (content->is_string() && !content->get<std::string>().empty()) {
      response.choice.push_back(Text{content->get<std::string>()});
    } else if (content->is_array()) {
      for (const Json& part : *content)
        if (part.is_object() && part.contains("text")) response.choice.push_back(Text{text_or(part, "text")});
    }
  }
  if (auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array()) {
    for (const Json& c : *calls) {
      ToolCall call;
      call.id = text_or(c, "id");
      const Json& fn = object_or_empty(c, "function");
      call.name = text_or(fn, "name");
      const Json* args = member(fn, "arguments");
      // Arguments come in three forms: absent gives an empty object, a string goes through
      // arguments_value, and any other JSON value is taken as it is.
      call.arguments = !args ? Json::object() : args->is_string() ? arguments_value(args->get_ref<const std::string&>()) : *args;
      response.choice.push_back(std::move(call));
    }
  }
  response.stop_reason = string_field(choice, "finish_reason");
  response.stopped_at_max_tokens = response.stop_reason == "length";
  if (raw.contains("usage") && raw["usage"].is_object()) response.usage = openai_usage(raw["usage"], shape);
  // This move has to stay last: choice and message are references into raw, and the usage is read
  // from it just above.
  response.raw = std::move(raw);
  return response;
}

// Turns the events of one stream into outcomes. It gathers state across events, so each stream
// needs a fresh decoder, with on_end called once after the last event.
class ChatDecoder final : public StreamDecoder {
 public:
  explicit ChatDecoder(UsageShape shape) : shape_(shape) {}

  void on_event(const SseEvent& event, std::deque<Outcome>& out) override {
    if (event.data == "[DONE]") {
      done_ = true;
      return;
    }
    // A chunk that does not parse gives an error outcome but changes no state, so later events can
    // still be decoded.
    auto parsed = shape_ == UsageShape::Compat ? parse_compat_chunk(event.data) : parse_json(event.data);
    if (!parsed) {
      out.push_back(std::unexpected(CompletionError::json(parsed.error())));
      return;
    }
    const Json& chunk = *parsed;
    if (!chunk.is_object()) {
      out.push_back(std::unexpected(CompletionError::json("chunk is not a JSON object")));
      return;
    }
    if (chunk.contains("error") && !chunk.contains("choices")) {
      // The provider's own words, as the other dialects give them; the frame stays on the error.
      const Json& e = chunk["error"];
      std::optional<std::string> message = e.is_string() ? std::optional<std::string>(e.get<std::string>())
                                           : e.is_object() ? string_field(e, "message")
                                                           : std::nullopt;
      // An empty message is treated like a missing one, and the raw frame then serves as the
      // message.
      if (message && message->empty()) message.reset();
      out.push_back(std::unexpected(CompletionError::reported(message.value_or(event.data), event.data)));
      failed_ = true;
      return;
    }
    // Usage first: a chunk whose usage does not decode is dropped whole.
    if (auto u = chunk.find("usage"); u != chunk.end() && !u->is_null()) {
      if (shape_ == UsageShape::Compat) {
        auto usage = read_compat_usage(*u);
        if (!usage) {
          out.push_back(std::unexpected(CompletionError::json(usage.error())));
          return;
        }
        // Usage is replaced, not added up: the last chunk that carries it decides what on_end
        // reports.
        compat_usage_ = *usage;
      } else if (u->is_object()) {
        usage_json_ = *u;
      }
    }
    if (auto p = chunk.find("provider"); p != chunk.end() && p->is_string()) provider_ = p->get<std::string>();
    auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array()) return;
    for (const Json& choice : *choices) {
      // Kept until on_end, since usage may still follow in a later chunk. A chunk without a reason
      // leaves the earlier one in place.
      if (auto reason = string_field(choice, "finish_reason")) finish_reason_ = reason;
      auto delta_it = choice.find("delta");
      if (delta_it == choice.end() || !delta_it->is_object()) continue;
      const Json& delta = *delta_it;
      std::optional<std::string> reasoning = string_field(delta, "reasoning_content");
      if (!reasoning) reasoning = string_field(delta, "reasoning");
      if (reasoning && !reasoning->empty()) out.push_back(ReasoningDelta{std::nullopt, *reasoning});
      if (auto text = string_field(delta, "content"); text && !text->empty()) out.push_back(TextDelta{*text});
      if (auto calls = delta.find("tool_calls"); calls != delta.end() && calls->is_array()) {
        for (const Json& c : *calls) {
          // Tool calls arrive in fragments that belong together by index; a fragment without an
          // integer index is filed under 0.
          std::int64_t index = c.contains("index") && c["index"].is_number_integer() ? c["index"].get<std::int64_t>() : 0;
          const Json& fn = object_or_empty(c, "function");
          // Typically the id and name come with the first fragment and the later ones bring only
          // more argument text, so each of them may be missing here.
          calls_.add(index, string_field(c, "id"), string_field(fn, "name"), string_field(fn, "arguments").value_or(""));
        }
      }
    }
  }

  // Emits what had to wait for the end: first the assembled tool calls, then exactly one final
  // item. Its raw value is not a full response but a small object with the usage, null if none
  // came, and the provider if one was named.
  void on_end(std::deque<Outcome>& out) override {
    for (ToolCall& call : calls_.finish()) out.push_back(ToolCallItem{std::move(call)});
    FinalItem final;
    final.stop_reason = finish_reason_;
    final.stopped_at_max_tokens = finish_reason_ == "length";
    final.raw = Json::object();
    if (shape_ == UsageShape::Compat) {
      if (compat_usage_) {
        final.usage = compat_token_usage(*compat_usage_);
        final.raw["usage"] = write_compat_usage(*compat_usage_);
      } else {
        final.raw["usage"] = nullptr;
      }
    } else {
      if (usage_json_) final.usage = openai_usage(*usage_json_, shape_);
      final.raw["usage"] = usage_json_ ? *usage_json_ : Json(nullptr);
    }
    if (provider_) final.raw["provider"] = *provider_;
    out.push_back(std::move(final));
  }

  // True on "[DONE]" alone. A finish reason is not enough here, because with include_usage OpenAI
  // sends the usage chunk after it.
  bool done() const override { return done_; }
  // Some servers end with the finish reason and never send "[DONE]"; either one ends the answer.
  bool finished() const override { return done_ || finish_reason_.has_value() || failed_; }
  std::string_view end_marker() const override { return "finish reason and no [DONE]"; }

 private:
  UsageShape shape_;
  bool done_ = false;
  bool failed_ = false;  // the provider reported its failure in the stream
  ToolCallAssembler calls_;
  std::optional<std::string> finish_reason_;
  // Filled only for the Compat shape; the other shapes keep their usage in usage_json_.
  std::optional<CompatStreamingUsage> compat_usage_;
  std::optional<Json> usage_json_;
  std::optional<std::string> provider_;
};

CompletionResult ChatDialect::decode(Json raw) const {
  // The Compat readers serve streams only. openai_usage singles out just DeepSeek, so a whole
  // answer from a compat server is read in the OpenAi way.
  UsageShape shape = profile.usage == UsageShape::Compat ? UsageShape::OpenAi : profile.usage;
  return decode_chat_completions_completion(std::move(raw), shape);
}

std::unique_ptr<StreamDecoder> ChatDialect::stream_decoder() const { return std::make_unique<ChatDecoder>(profile.usage); }

}  // namespace

ChatCompletionsModel::ChatCompletionsModel(ChatMember member, OpenAiClient client, std::string model,
                                           std::string azure_api_version)
    : DialectModel(std::make_shared<const ChatDialect>(member, std::move(client), std::move(model),
                                                       std::move(azure_api_version))) {}

std::string_view ChatCompletionsModel::provider_name() const {
  // The cast holds because the constructor always installs a ChatDialect. The returned view refers
  // to a string literal and so outlives the model.
  return static_cast<const ChatDialect&>(dialect()).profile.name;
}

// Gives a decoder without a client or model; the member is needed only for its usage shape.
std::unique_ptr<StreamDecoder> make_chat_stream_decoder(ChatMember member) {
  return std::make_unique<ChatDecoder>(profile_of(member).usage);
}

// These addresses pair with the paths in profile_of, so change both together. Groq's ends in "/v1"
// and its path is "chat/completions", while Mistral's has no version and its path starts with
// "v1/".
std::string_view chat_member_default_base_url(ChatMember member) {
  switch (member) {
    case ChatMember::OpenAiCompat: return "https://api.openai.com/v1";
    case ChatMember::Hyperbolic: return "https://api.hyperbolic.xyz";
    case ChatMember::Perplexity: return "https://api.perplexity.ai";
    case ChatMember::Groq: return "https://api.groq.com/openai/v1";
    case ChatMember::Mira: return "https://api.mira.network";
    // Azure has no shared address: the endpoint has to come from the caller.
    case ChatMember::AzureOpenAi: return "";
    case ChatMember::DeepSeek: return "https://api.deepseek.com";
    case ChatMember::Moonshot: return "https://api.moonshot.cn/v1";
    case ChatMember::OpenRouter: return "https://openrouter.ai/api/v1";
    case ChatMember::Mistral: return "https://api.mistral.ai";
    case ChatMember::Together: return "https://api.together.xyz";
  }
  return "";
}

}  // namespace qm::providers
