/*
 * Turns the model list of a local Ollama server into model rows of one provider. A live model of
 * that provider ends the step at once; otherwise the answer handed in by the caller is used, or
 * the probe is called here, and each kept entry goes through the catalog's create-or-restore call.
 * An unreachable server and an empty list both end as Done with no rows.
 */
#include "src/db/seed/ollama_discovery.h"

#include "src/db/catalog/models.h"
#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/services/logger.h"
#include "src/db/sqlite/db.h"

namespace qm::seed {

bool provider_has_live_model(db::Connection& conn, const std::string& provider_id) {
  for (const auto& m : catalog::load_models(conn))
    if (m.provider_id == provider_id) return true;
  return false;
}

ModelStep seed_ollama_models(db::Connection& conn, const catalog::Provider& provider,
                             std::optional<OllamaModelList> probed, const OllamaProbe& probe) {
  if (provider_has_live_model(conn, provider.id)) {
    log::info(kSeedLogTarget, "✅ [db] Models already exist for provider, skipping model seed");
    return ModelStep::Skipped;
  }
  log::info(kSeedLogTarget, "🌱 [db] Checking for local Ollama models...");
  const std::string base = provider.base_url ? *provider.base_url : std::string(kDefaultOllamaBaseUrl);
  std::vector<LocalModel> models;
  // A failure handed in also counts as an answer, so a server that did not respond before the
  // transaction is not asked again inside it.
  if (!probed) probed = probe(base);
  if (auto& list = *probed; !list) {
    log::warn(kSeedLogTarget, "⚠️  [db] Could not connect to local Ollama: {}", list.error());
  } else if (list->empty()) {
    log::warn(kSeedLogTarget, "⚠️  [db] No models found in local Ollama");
  } else {
    models = std::move(*list);
    log::info(kSeedLogTarget, "✅ [db] Found {} local Ollama models", models.size());
  }
  if (models.empty()) {
    log::warn(kSeedLogTarget, "⚠️  [db] Ollama not available, no models seeded. User will configure via onboarding.");
    return ModelStep::Done;
  }
  log::info(kSeedLogTarget, "🌱 [db] Creating models from local Ollama...");
  // Keeps the first ten in the server's order: of 14 models found, 10 get rows, although the line
  // logged above says 14.
  if (models.size() > 10) models.resize(10);
  for (const auto& entry : models) {
    catalog::CreateModelRequest req;
    req.name = entry.name;
    req.provider_id = provider.id;
    req.model_id = entry.model_id;
    req.description = entry.description;
    req.is_starred = false;
    catalog::Model model = catalog::create_or_restore_model(conn, req);
    log::info(kSeedLogTarget, "✅ [db] Created model: {}", model.name);
  }
  return ModelStep::Done;
}

}  // namespace qm::seed
