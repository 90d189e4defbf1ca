#pragma once
// The Gemini generateContent dialect (streamed as server-sent events with "alt=sse").

#include <string>

#include "agent-core/providers/completion_model.h"
#include "agent-core/providers/http.h"

namespace qm::providers {

inline constexpr std::string_view kGeminiDefaultBaseUrl = "https://generativelanguage.googleapis.com";

struct GeminiClient {
  std::string base_url;
  std::string api_key;
  HttpClientHandle http;
};

class GeminiModel final : public CompletionModel {
 public:
  GeminiModel(GeminiClient client, std::string model);

  Pending<CompletionResult> completion(CompletionRequest request, CancelToken token) const override;
  Pending<StreamResult> stream(CompletionRequest request, CancelToken token) const override;

  std::string endpoint_url(bool stream) const;
  std::expected<Json, CompletionError> request_body(const CompletionRequest& request) const;

 private:
  struct Config;
  std::shared_ptr<const Config> config_;
};

}  // namespace qm::providers
