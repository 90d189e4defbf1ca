#pragma once
// The Ollama chat dialect: the answer streams as one JSON object per line.

#include <string>

#include "agent-core/providers/completion_model.h"
#include "agent-core/providers/http.h"

namespace qm::providers {

inline constexpr std::string_view kOllamaDefaultBaseUrl = "http://localhost:11434";

struct OllamaClient {
  std::string base_url;
  HttpClientHandle http;
};

class OllamaModel final : public CompletionModel {
 public:
  OllamaModel(OllamaClient client, std::string model);

  Pending<CompletionResult> completion(CompletionRequest request, CancelToken token) const override;
  Pending<StreamResult> stream(CompletionRequest request, CancelToken token) const override;

  std::string endpoint_url() const;
  std::expected<Json, CompletionError> request_body(const CompletionRequest& request, bool stream) const;

 private:
  struct Config;
  std::shared_ptr<const Config> config_;
};

class StreamDecoder;
// The decoder of Ollama's streamed lines (for replaying a recorded stream).
std::unique_ptr<StreamDecoder> make_ollama_stream_decoder();

}  // namespace qm::providers
