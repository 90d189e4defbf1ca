#include "src/db/catalog/provider_key.h"

#include <vector>

#include "src/db/catalog/assistants.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/secret_mask.h"
#include "src/services/logger.h"

namespace qm::catalog {
namespace {

constexpr std::string_view kProviderKeyLogTarget = "quillmere_desktop_lib::db::catalog::providers";

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The provider may take its stored key to this request: same type, same endpoint.
bool serves(const Provider& p, const ProviderKeyChoice& choice) {
  return p.provider_type == choice.provider_type && non_empty(p.base_url) == non_empty(choice.base_url) &&
         p.api_key && !p.api_key->empty();
}

// The provider named through the chosen model or assistant, when there is one.
std::optional<Provider> named_provider(db::Connection& conn, const ProviderKeyChoice& choice) {
  std::optional<std::string> model_row = choice.model_db_id;
  if (!model_row && choice.assistant_id) {
    if (auto assistant = load_assistant(conn, *choice.assistant_id)) model_row = assistant->model_id;
  }
  if (!model_row) return std::nullopt;
  auto model = load_model(conn, *model_row);
  if (!model || model->is_deleted) return std::nullopt;
  return load_provider(conn, model->provider_id);
}

}  // namespace

std::optional<std::string> resolve_provider_key(db::Connection& conn, const ProviderKeyChoice& choice,
                                                const std::optional<std::string>& given) {
  const bool none_given = !non_empty(given);
  auto takes = [&](const Provider& p) {
    return serves(p, choice) && (none_given || is_mask_of(*given, *p.api_key));
  };
  try {
    std::optional<Provider> chosen = named_provider(conn, choice);
    if (!chosen || !takes(*chosen)) {
      chosen.reset();
      // Only a provider of the request's type can serve it, so only those keys are opened.
      for (auto& p : load_providers_of_type(conn, choice.provider_type)) {
        if (!takes(p)) continue;
        chosen = std::move(p);
        break;
      }
    }
    if (chosen) return chosen->api_key;
  } catch (const std::exception& e) {
    qm::log::warn(kProviderKeyLogTarget, "⚠️ [providers] Stored provider key unreadable: {}", e.what());
  }
  return given;
}

}  // namespace qm::catalog
