#pragma once
// The OpenAI Responses dialect, spoken by OpenAI itself and by xAI.

#include <string>

#include "agent-core/providers/completion_model.h"
#include "agent-core/providers/openai_client.h"

namespace qm::providers {

enum class ResponsesFlavor {
  OpenAi,  // base URL holds the version ("/v1"); path "responses"; images allowed in tool results
  Xai,     // path "v1/responses"; refuses images in tool results
};

class ResponsesModel final : public CompletionModel {
 public:
  ResponsesModel(ResponsesFlavor flavor, OpenAiClient client, std::string model);

  Pending<CompletionResult> completion(CompletionRequest request, CancelToken token) const override;
  Pending<StreamResult> stream(CompletionRequest request, CancelToken token) const override;

  std::string endpoint_url() const;
  std::expected<Json, CompletionError> request_body(const CompletionRequest& request, bool stream) const;

 private:
  struct Config;
  std::shared_ptr<const Config> config_;
};

inline constexpr std::string_view kXaiDefaultBaseUrl = "https://api.x.ai";

}  // namespace qm::providers
