#pragma once
// The Ollama chat dialect: the answer streams as one JSON object per line.

#include <string>

#include "agent-core/providers/dialect_model.h"
#include "agent-core/providers/http.h"

namespace qm::providers {

inline constexpr std::string_view kOllamaDefaultBaseUrl = "http://localhost:11434";

struct OllamaClient {
  std::string base_url;
  HttpClientHandle http;
};

class OllamaModel final : public DialectModel {
 public:
  OllamaModel(OllamaClient client, std::string model);
};

class StreamDecoder;
// The decoder of Ollama's streamed lines (for replaying a recorded stream).
std::unique_ptr<StreamDecoder> make_ollama_stream_decoder();

}  // namespace qm::providers
