#include "src/db/seed/seed.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "src/db/catalog/assistants.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/db/catalog/settings.h"
#include "src/db/catalog/users.h"
#include "src/db/core/db.h"
#include "src/db/core/ids_time.h"
#include "src/db/seed/default_prompts.h"

namespace qm::seed {
namespace {

void ensure_self_user(db::Connection& conn) {
  if (auto self = catalog::load_self_user(conn)) {
    spdlog::info("✅ [db] Self user already exists: {}", self->display_name);
    return;
  }
  spdlog::info("🌱 [db] Creating default self user...");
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
  spdlog::info("✅ [db] Created self user: {}", user.display_name);
}

// The live Ollama provider, created when there is none. Nothing when the user deleted the
// seeded provider: its tombstone keeps the stable id, and that deletion stands.
std::optional<catalog::Provider> ensure_ollama_provider(db::Connection& conn) {
  auto providers = catalog::load_all_providers(conn);
  for (const auto& p : providers)
    if (p.provider_type == "ollama") return p;

  const std::string stable = db::deterministic_id("quillmere.provider.ollama");
  if (conn.query_opt("SELECT 1 FROM providers WHERE id = ? AND deleted_at IS NOT NULL", stable)) {
    spdlog::info("✅ [db] Ollama provider was deleted by the user, not re-created");
    return std::nullopt;
  }
  // The seeded row is live under another type: the user turned it into another provider, and
  // that change stands too.
  if (conn.query_opt("SELECT 1 FROM providers WHERE id = ?", stable)) return std::nullopt;
  spdlog::info("🌱 [db] Seeding default Ollama provider...");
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

}  // namespace

void seed_default_data(db::Connection& conn, std::chrono::milliseconds ollama_limit) {
  const bool first_run = !catalog::load_self_user(conn).has_value();
  ensure_self_user(conn);

  if (auto provider = ensure_ollama_provider(conn)) {
    if (seed_ollama_models(conn, *provider, ollama_limit) == ModelStep::Skipped) {
      if (catalog::list_assistant_records(conn).empty()) {
        spdlog::warn("⚠️  [db] No assistants found, but models exist. You may need to manually create assistants.");
      }
      return;
    }
  }
  spdlog::info("✅ [db] Skipping assistant seed - users will create their own assistants");
  seed_default_prompts(conn);

  if (first_run && !catalog::read_setting(conn, "default_permission_mode")) {
    spdlog::info("🌱 [db] Seeding default permission mode: auto");
    catalog::write_setting(conn, "default_permission_mode", "auto");
  }
  spdlog::info("🎉 [db] Seeding complete!");
}

}  // namespace qm::seed
