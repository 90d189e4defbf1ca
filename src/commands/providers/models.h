#pragma once
// Model commands. A model row's id is the stable id of its (provider, model) pair, and
// creating a pair that has a row refreshes or revives that row, so a model created, deleted
// and created again keeps its id and first creation time.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::providers {

std::vector<catalog::Model> list_models(state::AppState& st);      // live rows, oldest first
std::vector<catalog::Model> list_all_models(state::AppState& st);  // tombstones too
std::optional<catalog::Model> get_model(state::AppState& st, const std::string& id);  // tombstone or not
catalog::Model create_model(state::AppState& st, const catalog::CreateModelRequest& req);
// "Model not found" for an id without a live row; a tombstone never gets content back here.
catalog::Model update_model(state::AppState& st, const std::string& id, const catalog::CreateModelRequest& req);
void delete_model(state::AppState& st, const std::string& id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler list_models, list_all_models, get_model, create_model, update_model, delete_model;
}  // namespace ipc

}  // namespace qm::commands::providers
