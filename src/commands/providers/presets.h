#pragma once
// Parameter preset commands. At most one live preset is the default: every write that moves
// the default clears the others in the same transaction, so concurrent calls cannot leave two.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::providers {

// The default first, then system presets, then by name (byte order).
std::vector<catalog::ModelParameterPreset> list_model_parameter_presets(state::AppState& st);
std::optional<catalog::ModelParameterPreset> get_model_parameter_preset(state::AppState& st, const std::string& id);
std::optional<catalog::ModelParameterPreset> get_default_model_parameter_preset(state::AppState& st);
catalog::ModelParameterPreset create_model_parameter_preset(state::AppState& st,
                                                            const catalog::CreateModelParameterPresetRequest& req);
// "Preset not found", "Cannot modify system presets".
catalog::ModelParameterPreset update_model_parameter_preset(state::AppState& st, const std::string& id,
                                                            const catalog::UpdateModelParameterPresetRequest& req);
catalog::ModelParameterPreset set_default_model_parameter_preset(state::AppState& st, const std::string& id);
// "Preset not found", "Cannot delete system presets", "Cannot delete the default preset; set
// another default first", "Cannot delete preset: N assistant(s) are using it".
void delete_model_parameter_preset(state::AppState& st, const std::string& id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler list_model_parameter_presets, get_model_parameter_preset, get_default_model_parameter_preset,
    create_model_parameter_preset, update_model_parameter_preset, set_default_model_parameter_preset,
    delete_model_parameter_preset;
}  // namespace ipc

}  // namespace qm::commands::providers
