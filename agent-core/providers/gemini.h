#pragma once
// The Gemini generateContent dialect (streamed as server-sent events with "alt=sse").

#include <string>

#include "agent-core/providers/dialect_model.h"
#include "agent-core/providers/http.h"

namespace qm::providers {

inline constexpr std::string_view kGeminiDefaultBaseUrl = "https://generativelanguage.googleapis.com";

struct GeminiClient {
  std::string base_url;
  std::string api_key;
  HttpClientHandle http;
};

class GeminiModel final : public DialectModel {
 public:
  GeminiModel(GeminiClient client, std::string model);

  // The URL of the one-shot or of the streaming endpoint.
  std::string endpoint_url(bool stream) const;
  std::expected<Json, CompletionError> request_body(const CompletionRequest& request) const;
};

}  // namespace qm::providers
