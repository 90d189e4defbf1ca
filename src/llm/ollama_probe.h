#pragma once
// The model list of a running local Ollama server, asked once over HTTP.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/jobs.h"
#include "src/llm/model_list.h"

namespace qm::llm {

// "<base>/api/tags" (no doubled slash).
std::string ollama_tags_url(std::string_view base_url);

// Asks the server for its models: one GET through the shared provider client, no retry, as a
// job of the application's group. The wait ends at `limit` or when `cancel` (by default the
// application token, which exit cancels) is cancelled. Embedding models are left out. The error
// is the transport, status or decode failure as text.
using OllamaModelList = std::expected<std::vector<ModelListEntry>, std::string>;
OllamaModelList fetch_ollama_model_list(std::string_view base_url, std::chrono::milliseconds limit,
                                        const rt::CancellationToken& cancel = rt::app_jobs().token());

}  // namespace qm::llm
