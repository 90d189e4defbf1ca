#pragma once
// Model lists fetched from providers, in the form the interface and the seed use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/strict.h"

namespace qm::llm {

// One entry of an Ollama tags answer; fields the system does not read are skipped.
struct OllamaModel {
  static constexpr std::string_view json_name = "OllamaModel";
  std::string name;
  std::optional<std::int64_t> size;

  static OllamaModel read_json(json::Record& r) {
    OllamaModel m;
    m.name = r.req<std::string>("name");
    m.size = r.opt<std::int64_t>("size");
    return m;
  }
};

struct OllamaModelsResponse {
  static constexpr std::string_view json_name = "OllamaModelsResponse";
  std::vector<OllamaModel> models;

  static OllamaModelsResponse read_json(json::Record& r) {
    OllamaModelsResponse x;
    x.models = r.req<std::vector<OllamaModel>>("models");
    return x;
  }
};

struct ModelPricing {
  std::optional<double> prompt;
  std::optional<double> completion;
};

struct ModelListEntry {
  std::string id;                           // the provider's own model name
  std::string name;                         // display name
  std::optional<std::string> description;
  std::optional<std::int64_t> context_length;
  std::optional<ModelPricing> pricing;

  nlohmann::ordered_json to_json() const;
};

// Embedding and reranking models, which cannot chat.
bool is_embedding_model(std::string_view model_id);

// "gpt-oss:20b" -> "GPT OSS 20B": words split at "-", the first ":" piece upper-cased as a tag
// (Unicode case mapping). The list shapings are in src/llm/models.h.
std::string model_display_name(std::string_view model_id);

// Drops embedding models; keeps server order. Sizes become "Size: N.NN GB".
std::vector<ModelListEntry> convert_ollama_models(const std::vector<OllamaModel>& models);

}  // namespace qm::llm
