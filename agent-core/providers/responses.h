#pragma once
// The OpenAI Responses dialect, spoken by OpenAI itself and by xAI.

#include <string>

#include "agent-core/providers/dialect_model.h"
#include "agent-core/providers/openai_client.h"

namespace qm::providers {

enum class ResponsesFlavor {
  OpenAi,  // base URL holds the version ("/v1"); path "responses"; images allowed in tool results
  Xai,     // path "v1/responses"; refuses images in tool results
};

class ResponsesModel final : public DialectModel {
 public:
  ResponsesModel(ResponsesFlavor flavor, OpenAiClient client, std::string model);
};

inline constexpr std::string_view kXaiDefaultBaseUrl = "https://api.x.ai";

}  // namespace qm::providers
