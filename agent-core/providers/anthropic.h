#pragma once
// The Anthropic Messages dialect.

#include <string>

#include "agent-core/providers/dialect_model.h"
#include "agent-core/providers/http.h"

namespace qm::providers {

inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// Removes every trailing "/", then one trailing "/v1/messages", or else "/messages", or
// else "/v1": requests then go to the result followed by "/v1/messages".
std::string normalize_anthropic_base_url(std::string_view base_url);

struct AnthropicClient {
  std::string base_url;  // normalised
  std::string api_key;
  HttpClientHandle http;
};

class AnthropicModel final : public DialectModel {
 public:
  AnthropicModel(AnthropicClient client, std::string model);
};

}  // namespace qm::providers
