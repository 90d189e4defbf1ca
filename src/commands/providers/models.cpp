/*
 * Each model command is a single store call, and each handler in ipc reads its arguments, runs the
 * typed command of the same name and turns the result into JSON. What synced(st) returns is
 * dereferenced inside the call expression, so it stays alive until the store call is done, and the
 * JSON is built after that.
 */
#include "src/commands/providers/models.h"

#include "src/commands/providers/request_inputs.h"
#include "src/db/catalog/models.h"

namespace qm::commands::providers {

std::vector<catalog::Model> list_models(state::AppState& st) { return catalog::load_models(*synced(st)); }

std::vector<catalog::Model> list_all_models(state::AppState& st) { return catalog::load_all_models(*synced(st)); }

std::optional<catalog::Model> get_model(state::AppState& st, const std::string& id) {
  return catalog::load_model(*synced(st), id);
}

catalog::Model create_model(state::AppState& st, const catalog::CreateModelRequest& req) {
  return catalog::create_or_restore_model(*synced(st), req);
}

catalog::Model update_model(state::AppState& st, const std::string& id, const catalog::CreateModelRequest& req) {
  return catalog::save_model_fields(*synced(st), id, req);
}

void delete_model(state::AppState& st, const std::string& id) { catalog::soft_delete_model(*synced(st), id); }

namespace ipc {

// The providers:: prefix picks the typed command; without it the name would find this handler
// itself.
ordered_json list_models(commands::Call& call) { return records_json(providers::list_models(app_state(call))); }

ordered_json list_all_models(commands::Call& call) {
  return records_json(providers::list_all_models(app_state(call)));
}

ordered_json get_model(commands::Call& call) {
  auto& st = app_state(call);
  // Having no record is not an error here: the empty optional goes on to record_or_null.
  return record_or_null(providers::get_model(st, call.arg<std::string>("id")));
}

ordered_json create_model(commands::Call& call) {
  auto& st = app_state(call);
  auto req = call.arg<catalog::CreateModelRequest>("req");
  return providers::create_model(st, req).to_json();
}

ordered_json update_model(commands::Call& call) {
  auto& st = app_state(call);
  // Separate statements fix the order in which the arguments are read; inside one call expression
  // it would be unspecified.
  auto id = call.arg<std::string>("id");
  auto req = call.arg<catalog::CreateModelRequest>("req");
  return providers::update_model(st, id, req).to_json();
}

ordered_json delete_model(commands::Call& call) {
  auto& st = app_state(call);
  providers::delete_model(st, call.arg<std::string>("id"));
  // Becomes JSON null, and is reached only when the delete has not thrown.
  return nullptr;
}

}  // namespace ipc
}  // namespace qm::commands::providers
