#pragma once
// Parameter preset store: `model_parameter_presets`. At most one live preset is the default,
// and every write that moves the default does so inside one transaction.

#include <optional>
#include <string>
#include <vector>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"

namespace qm::db { class Pool; class Connection; class Row; }

namespace qm::catalog {

std::optional<ModelParameterPreset> load_preset(db::Connection& conn, const std::string& id);
std::optional<ModelParameterPreset> load_default_preset(db::Connection& conn);
// The default first, then system presets, then by name.
std::vector<ModelParameterPreset> list_presets(db::Connection& conn);
ModelParameterPreset insert_preset(db::Connection& conn, const CreateModelParameterPresetRequest& req);
// Changes only what the request gives; system presets are refused.
ModelParameterPreset update_preset(db::Connection& conn, const std::string& id,
                                   const UpdateModelParameterPresetRequest& req);
ModelParameterPreset set_default_preset(db::Connection& conn, const std::string& id);
// Refuses system presets, the default preset and presets that live assistants use.
void delete_preset(db::Connection& conn, const std::string& id);
// Clears the flag on every other live default; runs on the caller's connection so that it
// shares the caller's transaction.
void clear_other_default_presets(db::Connection& conn, const std::string& keep_id,
                                 const std::string& timestamp);

// A preset from its row; `joined` reads the aliased columns of the assistant query
// (preset_id, preset_name, preset_description, preset_is_system, ...).
ModelParameterPreset read_preset_columns(const db::Row& row, bool joined);

}  // namespace qm::catalog
