/*
 * Adapts the model-list request to the seed's probe type: a failed fetch passes its error on, and
 * a successful one, even if empty, becomes a list of models.
 */
#include "src/app/ollama_seed_probe.h"

#include <utility>

#include "src/llm/ollama_probe.h"

namespace qm::app {

seed::OllamaProbe ollama_seed_probe(std::chrono::milliseconds limit) {
  return [limit](const std::string& base_url) -> seed::OllamaModelList {
    auto listed = llm::fetch_ollama_model_list(base_url, limit);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<seed::LocalModel> models;
    models.reserve(listed->size());
    for (auto& entry : *listed)
      models.push_back({std::move(entry.id), std::move(entry.name), std::move(entry.description)});
    return models;
  };
}

}  // namespace qm::app
