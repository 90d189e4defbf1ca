#pragma once
// The Cohere v2 chat dialect.

#include <string>

#include "agent-core/providers/completion_model.h"
#include "agent-core/providers/http.h"

namespace qm::providers {

inline constexpr std::string_view kCohereDefaultBaseUrl = "https://api.cohere.ai";

struct CohereClient {
  std::string base_url;
  std::string api_key;
  HttpClientHandle http;
};

class CohereModel final : public CompletionModel {
 public:
  CohereModel(CohereClient client, std::string model);

  Pending<CompletionResult> completion(CompletionRequest request, CancelToken token) const override;
  Pending<StreamResult> stream(CompletionRequest request, CancelToken token) const override;

  std::string endpoint_url() const;
  std::expected<Json, CompletionError> request_body(const CompletionRequest& request, bool stream) const;

 private:
  struct Config;
  std::shared_ptr<const Config> config_;
};

}  // namespace qm::providers
