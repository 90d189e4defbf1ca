/*
 * Connects the provider IPC commands to the provider store: a handler unpacks the call, the typed
 * command makes one store call, and the record comes back as JSON. Keys are neither masked nor
 * encrypted at this level, so a change to how records are stored or turned into JSON must keep the
 * masking itself.
 */
#include "src/commands/providers/providers.h"

#include "src/commands/providers/request_inputs.h"
#include "src/db/catalog/providers.h"

namespace qm::commands::providers {

catalog::Provider create_provider(state::AppState& st, const catalog::CreateProviderRequest& req) {
  return catalog::create_provider_record(*synced(st), req);
}

catalog::Provider update_provider(state::AppState& st, const std::string& id,
                                  const catalog::CreateProviderRequest& req) {
  // The request goes on unchanged, masked key included; telling a masked key from a new one is
  // left to this store call.
  return catalog::save_provider_with_key(*synced(st), id, req);
}

std::optional<catalog::Provider> get_provider(state::AppState& st, const std::string& id) {
  return catalog::load_provider(*synced(st), id);
}

std::vector<catalog::Provider> list_providers(state::AppState& st) {
  return catalog::load_all_providers(*synced(st));
}

void delete_provider(state::AppState& st, const std::string& id) {
  catalog::soft_delete_provider(*synced(st), id);
}

namespace ipc {

ordered_json create_provider(commands::Call& call) {
  auto& st = app_state(call);
  auto req = call.arg<catalog::CreateProviderRequest>("req");
  return providers::create_provider(st, req).to_json();
}

ordered_json update_provider(commands::Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  auto req = call.arg<catalog::CreateProviderRequest>("req");
  return providers::update_provider(st, id, req).to_json();
}

ordered_json get_provider(commands::Call& call) {
  auto& st = app_state(call);
  // A provider that is not found is passed on as an empty optional, not thrown as an error.
  return record_or_null(providers::get_provider(st, call.arg<std::string>("id")));
}

ordered_json list_providers(commands::Call& call) {
  return records_json(providers::list_providers(app_state(call)));
}

ordered_json delete_provider(commands::Call& call) {
  auto& st = app_state(call);
  providers::delete_provider(st, call.arg<std::string>("id"));
  return nullptr;
}

}  // namespace ipc
}  // namespace qm::commands::providers
