#pragma once
// Provider commands: one typed function per IPC command, named as the command, and its
// handler for the router table (namespace `ipc`). Every answer carries the masked key only;
// the stores keep keys encrypted and treat a masked key sent back as "keep the stored key".

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::providers {

// A built-in type that already has a live provider updates that one; a built-in type gets the
// stable id of its type, so created, deleted and created again it keeps its id and first
// creation time. "Failed to retrieve created provider" when the row cannot be read back.
catalog::Provider create_provider(state::AppState& st, const catalog::CreateProviderRequest& req);
// "Provider not found" for an id without a live provider.
catalog::Provider update_provider(state::AppState& st, const std::string& id,
                                  const catalog::CreateProviderRequest& req);
std::optional<catalog::Provider> get_provider(state::AppState& st, const std::string& id);
std::vector<catalog::Provider> list_providers(state::AppState& st);  // oldest first
void delete_provider(state::AppState& st, const std::string& id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler create_provider, update_provider, get_provider, list_providers, delete_provider;
}  // namespace ipc

}  // namespace qm::commands::providers
