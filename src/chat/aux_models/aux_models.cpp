/*
 * Chooses the models for side tasks: a stored setting wins, and the conversation's own model is
 * the fallback. For vision that fallback applies only if the model accepts images, so the result
 * can be empty. The settings are read from the database on each call, so a change takes effect at
 * the next one.
 */
#include "src/chat/aux_models/aux_models.h"

#include <nlohmann/json.hpp>

#include "src/services/logger.h"
#include "src/db/catalog/model_choice.h"

namespace qm::chat {
namespace {
constexpr std::string_view kAuxModelsLogTarget = "quillmere_desktop_lib::chat::aux_models";
}

ModelChoice resolve_tiny_model(db::Connection& conn, const ModelChoice& conversation_model) {
  if (auto configured = catalog::load_model_choice_setting(conn, kAuxTinyModelKey)) {
    qm::log::info(kAuxModelsLogTarget, "🪶 [aux_model] tiny: configured {} / {}", configured->provider_type, configured->model_id);
    return *configured;
  }
  qm::log::info(kAuxModelsLogTarget, "🪶 [aux_model] tiny: no valid setting, using conversation model {} / {}",
                conversation_model.provider_type, conversation_model.model_id);
  return conversation_model;
}

std::optional<ModelChoice> resolve_vision_model(db::Connection& conn, const ModelChoice& conversation_model,
                                                bool conversation_model_accepts_images) {
  if (auto configured = catalog::load_model_choice_setting(conn, kAuxVisionModelKey)) {
    qm::log::info(kAuxModelsLogTarget, "👁️ [aux_model] vision: configured {} / {}", configured->provider_type,
                  configured->model_id);
    // Returned without looking at `conversation_model_accepts_images`; that flag matters only when
    // no setting loads.
    return configured;
  }
  if (conversation_model_accepts_images) {
    qm::log::info(kAuxModelsLogTarget, "👁️ [aux_model] vision: conversation model {} / {} accepts image input",
                  conversation_model.provider_type, conversation_model.model_id);
    return conversation_model;
  }
  qm::log::info(kAuxModelsLogTarget, "👁️ [aux_model] vision: no vision-capable model configured");
  return std::nullopt;
}

// Reports the vision setting alone: "available" is false without one, even if the conversation
// model accepts images.
nlohmann::ordered_json vision_fallback_status(db::Connection& conn) {
  nlohmann::ordered_json out;
  auto configured = catalog::load_model_choice_setting(conn, kAuxVisionModelKey);
  out["available"] = configured.has_value();
  // The explicit JSON type gives both branches a common type, so a missing setting becomes JSON
  // null and the key stays present.
  out["provider_type"] = configured ? nlohmann::ordered_json(configured->provider_type) : nullptr;
  out["model_id"] = configured ? nlohmann::ordered_json(configured->model_id) : nullptr;
  return out;
}

}  // namespace qm::chat
