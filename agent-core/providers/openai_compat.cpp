/*
 * Adapts the shared chat completions model to OpenAI-compatible endpoints and decodes the usage
 * record of their streamed chunks. A request passes through move_tool_result_images and then goes
 * to a ChatCompletionsModel built for that one call. On the usage side, parse_compat_chunk must
 * see the raw text first, because a repeated key is lost once the JSON is built; read_compat_usage
 * then checks the types, and compat_token_usage maps the counts to the common Usage.
 */
#include "agent-core/providers/openai_compat.h"

#include <set>
#include <vector>

#include "agent-core/providers/tool_images.h"
#include "agent-core/providers/wire.h"
#include "platform/json/capped.h"

namespace qm::providers {
namespace {

// Only a missing key counts as 0; a key that is present with null is refused as a wrong type. The
// unsigned test has to come before the integer one, since is_number_integer is also true for
// unsigned values: 7 is returned, -7 reaches the integer error, and 7.0 is refused as floating
// point.
std::expected<std::uint64_t, std::string> strict_count(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer())
    return std::unexpected("invalid value: integer `" + it->dump() + "`, expected u64 for `" + key + "`");
  if (it->is_number_float())
    return std::unexpected("invalid type: floating point `" + it->dump() + "`, expected u64 for `" + key + "`");
  return std::unexpected("invalid type: " + std::string(it->type_name()) + ", expected u64 for `" + key + "`");
}

}  // namespace

std::expected<CompatStreamingUsage, std::string> read_compat_usage(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + std::string(value.type_name()) + ", expected usage");
  CompatStreamingUsage usage;
  for (auto [key, field] : {std::pair{"prompt_tokens", &usage.prompt_tokens},
                            std::pair{"completion_tokens", &usage.completion_tokens},
                            std::pair{"total_tokens", &usage.total_tokens}}) {
    auto count = strict_count(value, key);
    if (!count) return std::unexpected(count.error());
    *field = *count;
  }
  // Null details are treated like absent ones and leave the optional empty, while an empty object
  // sets it with cached_tokens 0.
  if (auto details = value.find("prompt_tokens_details"); details != value.end() && !details->is_null()) {
    if (!details->is_object())
      return std::unexpected("invalid type: " + std::string(details->type_name()) + ", expected prompt_tokens_details");
    auto cached = strict_count(*details, "cached_tokens");
    if (!cached) return std::unexpected(cached.error());
    usage.prompt_tokens_details = CompatPromptTokensDetails{*cached};
  }
  return usage;
}

Json write_compat_usage(const CompatStreamingUsage& usage) {
  Json out = Json::object();
  out["prompt_tokens"] = usage.prompt_tokens;
  out["completion_tokens"] = usage.completion_tokens;
  out["total_tokens"] = usage.total_tokens;
  if (usage.prompt_tokens_details)
    out["prompt_tokens_details"] = Json{{"cached_tokens", usage.prompt_tokens_details->cached_tokens}};
  else
    out["prompt_tokens_details"] = nullptr;
  return out;
}

Usage compat_token_usage(const CompatStreamingUsage& usage) {
  Usage out;
  out.input_tokens = usage.prompt_tokens;
  out.output_tokens = usage.completion_tokens;
  // A total of 0 also stands for a missing key, so it is rebuilt from the parts: prompt 12,
  // completion 5 and no total give count_sum(12, 5).
  out.total_tokens = usage.total_tokens != 0 ? usage.total_tokens : count_sum(usage.prompt_tokens, usage.completion_tokens);
  out.cached_input_tokens = usage.prompt_tokens_details ? usage.prompt_tokens_details->cached_tokens : 0;
  return out;
}

std::expected<Json, std::string> parse_compat_chunk(std::string_view text) {
  // Most chunks carry no usage object; they need no key tracking.
  if (text.find("\"usage\"") == std::string_view::npos) return parse_json(text);
  // Tracks the keys of each open object and the key path to it, to refuse a key given
  // twice inside the usage record (the plain parser would silently keep the last one).
  struct Frame {
    std::set<std::string> keys;
    std::string name;  // the key under which this container sits
  };
  std::vector<Frame> stack;
  std::string last_key;
  std::string duplicate;
  // stack[0] is the root, so only a usage object directly under it is checked, plus its
  // prompt_tokens_details. Repeated keys elsewhere in the chunk do not make it fail.
  auto in_usage = [&]() {
    return (stack.size() == 2 && stack[1].name == "usage") ||
           (stack.size() == 3 && stack[1].name == "usage" && stack[2].name == "prompt_tokens_details");
  };
  Json::parser_callback_t callback = [&](int, nlohmann::detail::parse_event_t event, Json& parsed) {
    using E = nlohmann::detail::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // The container takes the key read just before it as its name; clearing last_key keeps
        // objects inside an array from inheriting the array's name.
        stack.push_back({{}, stack.empty() ? std::string() : last_key});
        last_key.clear();
        break;
      case E::object_end:
      case E::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case E::key:
        last_key = parsed.get<std::string>();
        if (!stack.empty() && !stack.back().keys.insert(last_key).second && in_usage() && duplicate.empty())
          duplicate = last_key;
        break;
      case E::value: break;
    }
    // Returning true keeps every value; the callback only observes, so a duplicate is reported
    // after the parse.
    return true;
  };
  try {
    Json parsed = qm::json::parse_capped_ordered(text, callback);
    if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
    return parsed;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

OpenAiCompatModel::OpenAiCompatModel(OpenAiClient client, std::string model)
    : client_(std::move(client)), model_(std::move(model)) {}

ChatCompletionsModel OpenAiCompatModel::to_chat_completions_model() const {
  return ChatCompletionsModel(ChatMember::OpenAiCompat, client_, model_);
}

Pending<CompletionResult> OpenAiCompatModel::completion(CompletionRequest request, CancelToken token) const {
  // The task owns its model, request and token, so it does not refer back to this object. The
  // lambda is mutable because request is edited in place and then moved on.
  return Pending<CompletionResult>([chat = to_chat_completions_model(), request = std::move(request),
                                    token]() mutable -> CompletionResult {
    move_tool_result_images(request.chat_history);
    return chat.completion(std::move(request), token).get();
  });
}

Pending<StreamResult> OpenAiCompatModel::stream(CompletionRequest request, CancelToken token) const {
  return Pending<StreamResult>([chat = to_chat_completions_model(), request = std::move(request),
                                token]() mutable -> StreamResult {
    move_tool_result_images(request.chat_history);
    return chat.stream(std::move(request), token).get();
  });
}

}  // namespace qm::providers
