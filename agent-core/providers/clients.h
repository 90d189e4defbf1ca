#pragma once
// The builders between the agent runtime and the provider clients: the HTTP client with the
// product's identification headers, an OpenAI-style client, and the Anthropic model.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/providers/agent_error.h"
#include "agent-core/providers/anthropic.h"
#include "agent-core/providers/completion_error.h"
#include "agent-core/providers/http.h"
#include "agent-core/providers/openai_client.h"

namespace qm::providers {

// Sent as "HTTP-Referer" with every provider request.
inline constexpr std::string_view kProductWebAddress = "https://quillmere.app";
inline constexpr std::string_view kProductTitle = "Quillmere";
inline constexpr std::string_view kProductUserAgent = "Quillmere/0.1";

// A new client carrying "HTTP-Referer", "X-Title", "Content-Type: application/json" and the
// product user agent; a plain client should that build ever fail. Never fails.
HttpClientHandle build_http_client();

// The base URL given replaces any default; a failure is a ProviderError completion error.
std::expected<OpenAiClient, CompletionError> build_openai_client(std::string base_url, std::string api_key,
                                                                 HttpClientHandle http);

// The Anthropic model for `model`, on its own new client; the base URL defaults to the
// "anthropic" route's. A client that cannot be built is AgentError::provider.
std::expected<AnthropicModel, AgentError> build_anthropic_client(std::string api_key,
                                                                 std::optional<std::string> base_url,
                                                                 std::string model);

}  // namespace qm::providers
