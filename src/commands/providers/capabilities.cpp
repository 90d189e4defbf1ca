/*
 * Looks up a model's capabilities, describes the loaded catalogue and refreshes it from a URL. All
 * three operations work on the one cache held by the application state, which must exist because
 * it is dereferenced unchecked. The handlers only read arguments and turn the typed results into
 * JSON; failures of a refresh leave as CommandError.
 */
#include "src/commands/providers/capabilities.h"

#include <cstdlib>

#include "src/commands/providers/request_inputs.h"
#include "src/services/logger.h"
#include "src/services/storage.h"

namespace qm::commands::providers {

const std::string& capabilities_catalog_url() {
  static const std::string url = [] {
    const char* env = std::getenv("QUILLMERE_CAPABILITIES_URL");
    // A variable that is set but empty counts as unset, so the default address is used.
    return std::string(env && *env ? env : "https://models.dev/api.json");
  }();
  return url;
}

llm::ModelCapabilities get_model_capabilities(state::AppState& st, const std::string& provider_type,
                                              const std::string& model_id) {
  return llm::lookup_model_capabilities(*st.capabilities, provider_type, model_id);
}

llm::CapabilitiesCacheInfo get_capabilities_cache_info(state::AppState& st) {
  return llm::capabilities_cache_info(*st.capabilities);
}

std::uint64_t refresh_capabilities_cache(state::AppState& st) {
  // The folder is resolved first, so a failure here ends the command before anything is requested.
  auto dir = services::resolve_app_data_dir();
  if (!dir) throw commands::CommandError("Failed to get app data dir: " + dir.error());
  const auto target = *dir / "models_dev.json";
  const std::string& url = capabilities_catalog_url();
  auto count = llm::refresh_capabilities_from_url(*st.capabilities, url, target);
  if (!count) throw commands::CommandError("Failed to refresh capabilities: " + count.error());
  // Reached only after a successful refresh, so the logged count is the one returned.
  log::info(log::kAppTarget, "Refreshed model capabilities cache: {} entries loaded from {} (persisted to {})",
            *count, url, target.string());
  return *count;
}

namespace ipc {

ordered_json get_model_capabilities(commands::Call& call) {
  auto& st = app_state(call);
  auto type = call.arg<std::string>("providerType");
  auto model = call.arg<std::string>("modelId");
  return providers::get_model_capabilities(st, type, model).to_json();
}

ordered_json get_capabilities_cache_info(commands::Call& call) {
  return providers::get_capabilities_cache_info(app_state(call)).to_json();
}

ordered_json refresh_capabilities_cache(commands::Call& call) {
  // The count becomes a bare JSON number, unlike the other two answers, which come from to_json.
  return providers::refresh_capabilities_cache(app_state(call));
}

}  // namespace ipc
}  // namespace qm::commands::providers
