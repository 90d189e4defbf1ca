#pragma once
// How the models that providers list are offered: which entries are dropped, the display
// name each one gets, the Ollama size note, and the model-list URL of an Anthropic-style
// provider. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/llm/model_list.h"

namespace qm::llm {

// The public Anthropic API base, used when no base URL is configured.
inline constexpr std::string_view kAnthropicPublicBase = "https://api.anthropic.com";

// The record every model-list command answers with.
using OpenRouterModel = ModelListEntry;

// An entry of an OpenAI-style model list.
struct OpenAIModel {
  std::string id;
};

// An entry of the Anthropic model list.
struct AnthropicModel {
  std::string id;
  std::optional<std::string> display_name;
};

// model_display_name and is_embedding_model are declared with the list records.

// The model-list URL under a configured base URL (with or without "/v1" and trailing slashes).
std::string anthropic_models_url(std::optional<std::string_view> base_url);

// The shapings of the four provider lists, in the provider's order.
std::vector<OpenRouterModel> shape_openai_models(const std::vector<OpenAIModel>& models);
std::vector<OpenRouterModel> shape_compatible_models(const std::vector<OpenAIModel>& models);
std::vector<OpenRouterModel> shape_ollama_models(const std::vector<OllamaModel>& models);
std::vector<OpenRouterModel> shape_anthropic_models(const std::vector<AnthropicModel>& models);

}  // namespace qm::llm
