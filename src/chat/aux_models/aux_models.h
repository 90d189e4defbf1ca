#pragma once
// Which model does side work: the small "tiny" model (titles, compaction, search decisions)
// and the vision model (image questions of the read tool), each named by a setting that
// holds a models row id, with their fallbacks to the conversation's own model.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/providers/model_choice.h"
#include "src/db/sqlite/db.h"

namespace qm::chat {

using providers::ModelChoice;

inline constexpr const char* kAuxTinyModelKey = "aux_tiny_model_id";
inline constexpr const char* kAuxVisionModelKey = "aux_vision_model_id";

// The configured tiny model, else the conversation model.
ModelChoice resolve_tiny_model(db::Connection& conn, const ModelChoice& conversation_model);

// The configured vision model, else the conversation model when it takes images, else none.
std::optional<ModelChoice> resolve_vision_model(db::Connection& conn, const ModelChoice& conversation_model,
                                                bool conversation_model_accepts_images);

// {"available", "provider_type", "model_id"} of the configured vision model; never the key.
nlohmann::ordered_json vision_fallback_status(db::Connection& conn);

}  // namespace qm::chat
