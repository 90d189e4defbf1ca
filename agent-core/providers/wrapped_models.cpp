/*
 * Turns a provider type string into a model handle. Three types are matched by hand; the rest go
 * through one table that gives the ChatMember for the chat completions model. The matching branch
 * builds a client, moves it into the dialect's model and wraps that in ImageAwareModel, so callers
 * get the same handle type either way. The membership test and the builder both spell out the
 * three special types, so a new one has to be added in both, while a table row reaches both.
 */
#include "agent-core/providers/wrapped_models.h"

#include <array>
#include <utility>

#include "agent-core/providers/chat_completions.h"
#include "agent-core/providers/cohere.h"
#include "agent-core/providers/image_aware.h"
#include "agent-core/providers/ollama.h"
#include "agent-core/providers/responses.h"

namespace qm::providers {
namespace {

// The row count is part of the type. If it were larger than the list, the spare rows would have
// empty names and an empty type would match them.
constexpr std::array<std::pair<std::string_view, ChatMember>, 10> kChatMembers = {{
    {"openrouter", ChatMember::OpenRouter},
    {"azure", ChatMember::AzureOpenAi},
    {"deepseek", ChatMember::DeepSeek},
    {"groq", ChatMember::Groq},
    {"hyperbolic", ChatMember::Hyperbolic},
    {"mira", ChatMember::Mira},
    {"mistral", ChatMember::Mistral},
    {"moonshot", ChatMember::Moonshot},
    {"perplexity", ChatMember::Perplexity},
    {"together", ChatMember::Together},
}};

}  // namespace

bool is_wrapped_provider(std::string_view type) {
  if (type == "ollama" || type == "cohere" || type == "xai") return true;
  for (const auto& [name, member] : kChatMembers)
    if (name == type) return true;
  return false;
}

std::expected<ModelHandle, CompletionError> build_wrapped_model(std::string_view type,
                                                                std::optional<std::string> base_url,
                                                                std::string api_key, HttpClientHandle http,
                                                                std::string model) {
  if (type == "ollama") {
    // The default replaces an absent URL only; a present but empty string is used as given.
    OllamaClient client{base_url.value_or(std::string(kOllamaDefaultBaseUrl)), std::move(http)};
    return std::make_shared<ImageAwareModel<OllamaModel>>(OllamaModel(std::move(client), std::move(model)));
  }
  if (type == "cohere") {
    CohereClient client{base_url.value_or(std::string(kCohereDefaultBaseUrl)), std::move(api_key), std::move(http)};
    return std::make_shared<ImageAwareModel<CohereModel>>(CohereModel(std::move(client), std::move(model)));
  }
  if (type == "xai") {
    OpenAiClient client{base_url.value_or(std::string(kXaiDefaultBaseUrl)), std::move(api_key), std::move(http)};
    return std::make_shared<ImageAwareModel<ResponsesModel>>(
        ResponsesModel(ResponsesFlavor::Xai, std::move(client), std::move(model)));
  }
  for (const auto& [name, member] : kChatMembers) {
    if (name != type) continue;
    // Azure is refused here, before the key and client are moved, because it has no default
    // endpoint to fall back on.
    if (member == ChatMember::AzureOpenAi && !base_url)
      return std::unexpected(CompletionError::provider("Azure OpenAI requires an endpoint URL (set as base URL)"));
    OpenAiClient client{base_url.value_or(std::string(chat_member_default_base_url(member))), std::move(api_key),
                        std::move(http)};
    return std::make_shared<ImageAwareModel<ChatCompletionsModel>>(
        ChatCompletionsModel(member, std::move(client), std::move(model)));
  }
  // Matching is case-sensitive, so "Groq" ends up here although "groq" is known.
  return std::unexpected(CompletionError::provider("Unknown provider: " + std::string(type)));
}

}  // namespace qm::providers
