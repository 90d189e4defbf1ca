/*
 * Bundles endpoint, key and HTTP handle into a client that the model takes by value, leaving
 * completion and streaming to the DialectModel base class.
 */
#pragma once
// The Cohere v2 chat dialect.

#include <string>

#include "agent-core/providers/dialect_model.h"
#include "agent-core/providers/http.h"

namespace qm::providers {

inline constexpr std::string_view kCohereDefaultBaseUrl = "https://api.cohere.ai";

struct CohereClient {
  std::string base_url;
  std::string api_key;
  HttpClientHandle http;
};

class CohereModel final : public DialectModel {
 public:
  CohereModel(CohereClient client, std::string model);
};

}  // namespace qm::providers
