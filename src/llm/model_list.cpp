#include "src/llm/model_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "src/llm/models.h"

namespace qm::llm {

nlohmann::ordered_json ModelListEntry::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["name"] = name;
  j["description"] = description ? nlohmann::ordered_json(*description) : nlohmann::ordered_json();
  j["context_length"] = context_length ? nlohmann::ordered_json(*context_length) : nlohmann::ordered_json();
  if (pricing) {
    nlohmann::ordered_json p;
    p["prompt"] = pricing->prompt ? nlohmann::ordered_json(*pricing->prompt) : nlohmann::ordered_json();
    p["completion"] = pricing->completion ? nlohmann::ordered_json(*pricing->completion) : nlohmann::ordered_json();
    j["pricing"] = p;
  } else {
    j["pricing"] = nullptr;
  }
  return j;
}

std::vector<ModelListEntry> convert_ollama_models(const std::vector<OllamaModel>& models) {
  return shape_ollama_models(models);
}

}  // namespace qm::llm
