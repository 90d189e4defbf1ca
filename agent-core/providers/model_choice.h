#pragma once
// The model a piece of work talks to: everything a provider client is built from. The chat
// turn, the title and vision helpers, the reviewer and the connection test all carry this one
// value; the database reads it in one place (src/db/catalog/model_choice.h).

#include <optional>
#include <string>

namespace qm::providers {

struct ModelChoice {
  std::string provider_type;
  std::string model_id;
  std::optional<std::string> api_key;  // clear text
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;

  // "{provider type}/{model id}", as logs and the reviewer's label name it.
  std::string label() const { return provider_type + "/" + model_id; }

  bool operator==(const ModelChoice&) const = default;
};

}  // namespace qm::providers
