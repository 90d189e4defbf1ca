#include "src/db/seed/seed.h"

#include <optional>
#include <string>

#include "src/services/logger.h"
#include "src/db/catalog/assistants.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/db/catalog/settings.h"
#include "src/db/catalog/users.h"
#include "src/db/sqlite/db.h"
#include "src/db/sqlite/ids_time.h"
#include "src/db/seed/default_prompts.h"

namespace qm::seed {
namespace {

void ensure_self_user(db::Connection& conn) {
  if (auto self = catalog::load_self_user(conn)) {
    log::info(kSeedLogTarget, "✅ [db] Self user already exists: {}", self->display_name);
    return;
  }
  log::info(kSeedLogTarget, "🌱 [db] Creating default self user...");
  catalog::CreateUserRequest req;
  req.username = "self";
  req.display_name = "You";
  req.avatar_type = "text";
  req.avatar_bg = "#6366f1";
  req.avatar_text = "👤";
  req.is_self = true;
  catalog::User user = catalog::insert_user(conn, req);
  const std::string stable = db::deterministic_id("quillmere.user.self");
  if (user.id != stable) conn.execute("UPDATE users SET id = ?1 WHERE id = ?2", stable, user.id);
  log::info(kSeedLogTarget, "✅ [db] Created self user: {}", user.display_name);
}

// The live Ollama provider of the seed: the oldest live provider of type "ollama". Without one,
// none when the seeded row exists anyway (the user deleted it, or turned it into another
// provider: either choice stands); otherwise the provider to create.
struct OllamaProviderPlan {
  std::optional<catalog::Provider> existing;
  bool create = false;
};

OllamaProviderPlan plan_ollama_provider(db::Connection& conn) {
  for (const auto& p : catalog::load_all_providers(conn))
    if (p.provider_type == "ollama") return {p, false};
  const std::string stable = db::deterministic_id("quillmere.provider.ollama");
  return {std::nullopt, !conn.query_opt("SELECT 1 FROM providers WHERE id = ?", stable)};
}

std::optional<catalog::Provider> ensure_ollama_provider(db::Connection& conn) {
  OllamaProviderPlan plan = plan_ollama_provider(conn);
  if (plan.existing) return plan.existing;
  const std::string stable = db::deterministic_id("quillmere.provider.ollama");
  if (!plan.create) {
    if (conn.query_opt("SELECT 1 FROM providers WHERE id = ? AND deleted_at IS NOT NULL", stable))
      log::info(kSeedLogTarget, "✅ [db] Ollama provider was deleted by the user, not re-created");
    return std::nullopt;
  }
  log::info(kSeedLogTarget, "🌱 [db] Seeding default Ollama provider...");
  catalog::CreateProviderRequest req;
  req.name = "Ollama";
  req.provider_type = "ollama";
  req.base_url = std::string(kDefaultOllamaBaseUrl);
  req.description = "Local Ollama instance";
  req.is_enabled = true;
  catalog::Provider provider = catalog::create_provider_record(conn, req);
  if (provider.id != stable) {
    conn.execute("UPDATE providers SET id = ?1 WHERE id = ?2", stable, provider.id);
    provider.id = stable;
  }
  return provider;
}

// The model probe of this start, when there will be one: it runs before the seed's
// transaction, so that a server that is slow to answer holds no write lock.
std::optional<OllamaModelList> probe_before_seed(db::Connection& conn, const OllamaProbe& probe) {
  OllamaProviderPlan plan = plan_ollama_provider(conn);
  if (plan.existing) {
    if (provider_has_live_model(conn, plan.existing->id)) return std::nullopt;
    return probe(plan.existing->base_url.value_or(std::string(kDefaultOllamaBaseUrl)));
  }
  if (!plan.create) return std::nullopt;
  return probe(std::string(kDefaultOllamaBaseUrl));
}

// The seed's steps; false when it ended early at the model step.
bool run_seed_steps(db::Connection& conn, std::optional<OllamaModelList> probed,
                    const OllamaProbe& probe) {
  const bool first_run = !catalog::load_self_user(conn).has_value();
  ensure_self_user(conn);

  if (auto provider = ensure_ollama_provider(conn)) {
    if (seed_ollama_models(conn, *provider, std::move(probed), probe) == ModelStep::Skipped) {
      if (catalog::list_assistant_records(conn).empty()) {
        log::warn(kSeedLogTarget, "⚠️  [db] No assistants found, but models exist. You may need to manually create assistants.");
      }
      return false;
    }
  }
  log::info(kSeedLogTarget, "✅ [db] Skipping assistant seed - users will create their own assistants");
  seed_default_prompts(conn);

  if (first_run && !catalog::read_setting(conn, "default_permission_mode")) {
    log::info(kSeedLogTarget, "🌱 [db] Seeding default permission mode: auto");
    catalog::write_setting(conn, "default_permission_mode", "auto");
  }
  return true;
}

}  // namespace

void seed_default_data(db::Connection& conn, const OllamaProbe& probe_ollama) {
  std::optional<OllamaModelList> probed = probe_before_seed(conn, probe_ollama);
  // Every write of the seed in one transaction: a start killed at any point, or a disk that
  // fills up, leaves either the whole seed or none of it, and the next start then seeds again
  // from the same empty state. Whether a run is a first run is decided inside it, so a first
  // run that did not finish is a first run again.
  db::Transaction tx(conn);
  const bool complete = run_seed_steps(conn, std::move(probed), probe_ollama);
  tx.commit();
  if (complete) log::info(kSeedLogTarget, "🎉 [db] Seeding complete!");
}

}  // namespace qm::seed
