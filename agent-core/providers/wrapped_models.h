#pragma once
// The dedicated models of the providers that cannot take images inside tool results
// (OpenRouter, Ollama, Azure OpenAI and the ten providers with a client of their own), each
// wrapped so that such images move into the user message first.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/providers/completion_model.h"
#include "agent-core/providers/http.h"

namespace qm::providers {

// The provider types served this way, in the order of their route table rows.
bool is_wrapped_provider(std::string_view provider_type);

// Builds the wrapped model for `provider_type` ("openrouter", "ollama", "azure", "cohere",
// "deepseek", "groq", "hyperbolic", "mira", "mistral", "moonshot", "perplexity", "together",
// "xai"). Without a base URL the provider's public endpoint is used; "azure" needs one (its
// endpoint). Ollama sends no key.
std::expected<ModelHandle, CompletionError> build_wrapped_model(std::string_view provider_type,
                                                                std::optional<std::string> base_url,
                                                                std::string api_key, HttpClientHandle http,
                                                                std::string model);

}  // namespace qm::providers
