#pragma once
// An OpenAI-style client: base URL, API key and the shared HTTP client. The Chat
// Completions members and the OpenAI-compatible model all send through one of these.

#include <string>

#include "agent-core/providers/http.h"

namespace qm::providers {

struct OpenAiClient {
  std::string base_url;
  std::string api_key;
  HttpClientHandle http;
};

}  // namespace qm::providers
