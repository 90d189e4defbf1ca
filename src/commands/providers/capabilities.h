#pragma once
// Capabilities catalogue commands: the lookup of one model, what the loaded catalogue is, and
// its refresh from the public catalogue (persisted as "models_dev.json" in the
// application-data folder). The refresh is the runtime's checked, atomic, one-at-a-time one:
// only a success answer that parses as a catalogue replaces the file and the cache.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "src/llm/capabilities.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::providers {

// The public catalogue; QUILLMERE_CAPABILITIES_URL, read once at first use, replaces it.
const std::string& capabilities_catalog_url();

llm::ModelCapabilities get_model_capabilities(state::AppState& st, const std::string& provider_type,
                                              const std::string& model_id);
llm::CapabilitiesCacheInfo get_capabilities_cache_info(state::AppState& st);
// The entry count now loaded; "Failed to get app data dir: …" or "Failed to refresh
// capabilities: …" otherwise, with the cache and the file left as they were.
std::uint64_t refresh_capabilities_cache(state::AppState& st);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler get_model_capabilities, get_capabilities_cache_info, refresh_capabilities_cache;
}  // namespace ipc

}  // namespace qm::commands::providers
