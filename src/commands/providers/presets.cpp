/*
 * Passes preset commands from the IPC layer to the preset store and its records back as JSON. A
 * handler reads its arguments first and only then calls the typed command, so an argument that
 * fails to parse leaves the store untouched. The rules on defaults, system presets and presets in
 * use are not checked here; they rest on the store calls.
 */
#include "src/commands/providers/presets.h"

#include "src/commands/providers/request_inputs.h"
#include "src/db/catalog/presets.h"

namespace qm::commands::providers {

std::vector<catalog::ModelParameterPreset> list_model_parameter_presets(state::AppState& st) {
  return catalog::list_presets(*synced(st));
}

std::optional<catalog::ModelParameterPreset> get_model_parameter_preset(state::AppState& st, const std::string& id) {
  return catalog::load_preset(*synced(st), id);
}

// The result is optional, so callers must cope with there being no default preset.
std::optional<catalog::ModelParameterPreset> get_default_model_parameter_preset(state::AppState& st) {
  return catalog::load_default_preset(*synced(st));
}

catalog::ModelParameterPreset create_model_parameter_preset(state::AppState& st,
                                                            const catalog::CreateModelParameterPresetRequest& req) {
  return catalog::insert_preset(*synced(st), req);
}

catalog::ModelParameterPreset update_model_parameter_preset(state::AppState& st, const std::string& id,
                                                            const catalog::UpdateModelParameterPresetRequest& req) {
  return catalog::update_preset(*synced(st), id, req);
}

// Moving the default has to stay one store call. Split into a clear and a set, each with its own
// synced(st), it would no longer be one transaction, and another call could see no default or two.
catalog::ModelParameterPreset set_default_model_parameter_preset(state::AppState& st, const std::string& id) {
  return catalog::set_default_preset(*synced(st), id);
}

void delete_model_parameter_preset(state::AppState& st, const std::string& id) {
  catalog::delete_preset(*synced(st), id);
}

namespace ipc {

ordered_json list_model_parameter_presets(commands::Call& call) {
  return records_json(providers::list_model_parameter_presets(app_state(call)));
}

ordered_json get_model_parameter_preset(commands::Call& call) {
  auto& st = app_state(call);
  return record_or_null(providers::get_model_parameter_preset(st, call.arg<std::string>("id")));
}

ordered_json get_default_model_parameter_preset(commands::Call& call) {
  return record_or_null(providers::get_default_model_parameter_preset(app_state(call)));
}

ordered_json create_model_parameter_preset(commands::Call& call) {
  auto& st = app_state(call);
  auto req = call.arg<catalog::CreateModelParameterPresetRequest>("req");
  return providers::create_model_parameter_preset(st, req).to_json();
}

ordered_json update_model_parameter_preset(commands::Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  // Presets have a request type of their own for updates, whereas models and providers reuse their
  // create request; reading "req" as the create type here would not compile against the typed
  // command.
  auto req = call.arg<catalog::UpdateModelParameterPresetRequest>("req");
  return providers::update_model_parameter_preset(st, id, req).to_json();
}

ordered_json set_default_model_parameter_preset(commands::Call& call) {
  auto& st = app_state(call);
  return providers::set_default_model_parameter_preset(st, call.arg<std::string>("id")).to_json();
}

ordered_json delete_model_parameter_preset(commands::Call& call) {
  auto& st = app_state(call);
  // The typed command returns nothing, so a refused delete can reach the caller only as an
  // exception; the null below then stands for success.
  providers::delete_model_parameter_preset(st, call.arg<std::string>("id"));
  return nullptr;
}

}  // namespace ipc
}  // namespace qm::commands::providers
