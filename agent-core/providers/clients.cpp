/*
 * Builds the HTTP client, OpenAI-style client and Anthropic model used to reach providers. Both
 * provider builders run a non-empty API key through the header check before moving it into a
 * client, so a key rejected there fails at build time and not on the first request. They differ in
 * the HTTP client: the OpenAI-style builder takes the caller's, while the Anthropic one makes its
 * own.
 */
#include "agent-core/providers/clients.h"

#include "agent-core/providers/routes.h"

namespace qm::providers {

HttpClientHandle build_http_client() {
  auto built = HttpClientBuilder()
                   .default_header("HTTP-Referer", std::string(kProductWebAddress))
                   .default_header("X-Title", std::string(kProductTitle))
                   .default_header("Content-Type", "application/json")
                   .user_agent(std::string(kProductUserAgent))
                   .build();
  if (built) return *built;
  return plain_http_client();
}

std::expected<OpenAiClient, CompletionError> build_openai_client(std::string base_url, std::string api_key,
                                                                 HttpClientHandle http) {
  // An empty key skips the check, so a client can be built without one; otherwise the whole header
  // value is checked, "Bearer " included.
  if (auto bad = api_key.empty() ? std::nullopt : check_header("Authorization", "Bearer " + api_key))
    return std::unexpected(CompletionError::provider(*bad));
  if (!http) return std::unexpected(CompletionError::provider("no HTTP client given"));
  return OpenAiClient{std::move(base_url), std::move(api_key), std::move(http)};
}

std::expected<AnthropicModel, AgentError> build_anthropic_client(std::string api_key,
                                                                 std::optional<std::string> base_url,
                                                                 std::string model) {
  HttpClientHandle http = build_http_client();
  std::string base = base_url ? *base_url : std::string(*resolve_provider_route("anthropic")->default_base_url);
  if (auto bad = api_key.empty() ? std::nullopt : check_header("x-api-key", api_key)) return std::unexpected(AgentError::provider(*bad));
  AnthropicClient client{normalize_anthropic_base_url(base), std::move(api_key), std::move(http)};
  return AnthropicModel(std::move(client), std::move(model));
}

}  // namespace qm::providers
