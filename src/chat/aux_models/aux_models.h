#pragma once
// Which model does side work: the small "tiny" model (titles, compaction, search decisions)
// and the vision model (image questions of the read tool), each named by a setting that
// holds a models row id, with their fallbacks to the conversation's own model.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "src/db/sqlite/db.h"

namespace qm::chat {

// Everything needed to build a provider client for one model; a plain value.
struct ModelConfig {
  std::string provider_type;
  std::string model_id;
  std::optional<std::string> api_key;  // clear text
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;

  bool operator==(const ModelConfig&) const = default;
};

inline constexpr const char* kAuxTinyModelKey = "aux_tiny_model_id";
inline constexpr const char* kAuxVisionModelKey = "aux_vision_model_id";

// The model a setting names, through its models row (deleted or not) and its live provider;
// none when any of the three reads finds nothing or fails.
std::optional<ModelConfig> resolve_model_setting(db::Connection& conn, const std::string& key);

// The configured tiny model, else the conversation model.
ModelConfig resolve_tiny_model(db::Connection& conn, const ModelConfig& conversation_model);

// The configured vision model, else the conversation model when it takes images, else none.
std::optional<ModelConfig> resolve_vision_model(db::Connection& conn, const ModelConfig& conversation_model,
                                                bool conversation_model_accepts_images);

// {"available", "provider_type", "model_id"} of the configured vision model; never the key.
nlohmann::ordered_json vision_fallback_status(db::Connection& conn);

}  // namespace qm::chat
