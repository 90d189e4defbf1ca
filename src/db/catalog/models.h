#pragma once
// Model store: the `models` table. A model's id is the stable id of its (provider, model)
// pair, and creating a pair that already has a row refreshes or revives that row.

#include <optional>
#include <string>
#include <vector>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"

namespace qm::db { class Connection; }

namespace qm::catalog {

// The id a new row of the pair gets, the seeded-row scheme:
// db::deterministic_id("quillmere.model.{provider_id}.{model_id}").
std::string model_stable_id(const std::string& provider_id, const std::string& model_id);

Model create_or_restore_model(db::Connection& conn, const CreateModelRequest& req);
std::optional<Model> load_model(db::Connection& conn, const std::string& id);  // live or deleted
std::vector<Model> load_models(db::Connection& conn);       // rows without deleted_at, oldest first
std::vector<Model> load_all_models(db::Connection& conn);   // every row, oldest first
// Replaces the five fields of a live row; a deleted row is refused with "Model not found".
Model save_model_fields(db::Connection& conn, const std::string& id, const CreateModelRequest& req);
void soft_delete_model(db::Connection& conn, const std::string& id);

}  // namespace qm::catalog
