#pragma once
// The provider route table: what a provider type text (such as "openai" or "lmstudio")
// maps to. Constant data; the lookup allocates nothing and matches the text exactly.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::providers {

enum class ProviderFamily : std::uint8_t { OpenAi, OpenAiCompat, Anthropic, OpenRouter, Ollama, Azure, Gemini, Native };

enum class EndpointKind : std::uint8_t { OpenAi, Anthropic, OpenRouter, Ollama, Compatible };

struct ProviderRoute {
  std::optional<std::string_view> default_base_url;
  std::optional<std::string_view> display_name;
  std::optional<std::string_view> api_style;
  ProviderFamily family = ProviderFamily::OpenAiCompat;
  std::optional<EndpointKind> endpoint_kind;
  bool requires_api_key = false;
  bool uses_placeholder_key = false;
  // The user's own server, which may take no key at all: a key is sent when one is given, and
  // none given is no key sent rather than a refusal.
  bool key_may_be_absent = false;
};

std::optional<ProviderRoute> resolve_provider_route(std::string_view provider_type);

// Sent by the runtime to local servers that take no key when the user gave none.
inline constexpr std::string_view kPlaceholderApiKey = "no-key";

}  // namespace qm::providers
