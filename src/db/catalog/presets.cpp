/*
 * Stores named sets of sampling parameters and keeps the default flag on at most one live preset.
 * Writes that move the flag first clear it on the other presets and then set it, inside one
 * transaction. Changes to an existing preset load it within that transaction, so the system,
 * default and in-use checks apply to the row being written. After the commit, the saved row is
 * read back through the same column reader that the list and the assistant query use.
 */
#include "src/db/catalog/presets.h"

#include "platform/ids/uuid.h"
#include "platform/json/capped.h"
#include "platform/time/rfc3339.h"
#include "src/db/catalog/store_support.h"
#include "src/db/catalog/row_read.h"

namespace qm::catalog {

namespace {

// Stored text that does not parse gives the same result as NULL, no parameters, so one bad value
// does not stop the whole preset from loading.
std::optional<OrderedJson> parse_params(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = qm::json::parse_capped_ordered(*text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Sees live rows only, so for each caller a deleted preset is the same as one that never existed.
std::optional<ModelParameterPreset> load_preset_on(db::Connection& conn, const std::string& id) {
  auto row = conn.query_opt(
      "SELECT * FROM model_parameter_presets WHERE model_parameter_presets.deleted_at IS NULL AND "
      "id = ?",
      id);
  if (!row) return std::nullopt;
  return read_preset_columns(*row, false);
}

ModelParameterPreset reload_preset_or(db::Connection& conn, const std::string& id,
                                      const db::StoreError& missing) {
  auto p = load_preset_on(conn, id);
  if (!p) throw missing;
  return std::move(*p);
}

// Turns an optional into a bindable value, with empty becoming SQL NULL. Strings and doubles pass
// through unchanged, and other types are widened to a 64-bit integer.
template <class T>
db::Value to_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, std::string>) return *v;
  else if constexpr (std::is_same_v<T, double>) return *v;
  else return static_cast<std::int64_t>(*v);
}

}  // namespace

// Only the columns whose names would clash with the assistant's own are aliased in the joined
// query. The sampling columns and additional_params have the same name in both forms, so a new
// column needs a prefix here only if the join aliases it.
ModelParameterPreset read_preset_columns(const db::Row& row, bool joined) {
  ModelParameterPreset p;
  p.additional_params = parse_params(rows::opt_text(row, "additional_params"));
  p.id = rows::text(row, joined ? "preset_id" : "id");
  p.name = rows::text(row, joined ? "preset_name" : "name");
  p.description = rows::opt_text(row, joined ? "preset_description" : "description");
  p.sampling.temperature = row.get<std::optional<double>>("temperature");
  p.sampling.max_tokens = row.get<std::optional<std::int64_t>>("max_tokens");
  p.sampling.top_p = row.get<std::optional<double>>("top_p");
  p.sampling.frequency_penalty = row.get<std::optional<double>>("frequency_penalty");
  p.sampling.presence_penalty = row.get<std::optional<double>>("presence_penalty");
  p.is_system = rows::flag(row, joined ? "preset_is_system" : "is_system");
  p.is_default = rows::flag(row, joined ? "preset_is_default" : "is_default");
  p.created_at = rows::text(row, joined ? "preset_created_at" : "created_at");
  p.updated_at = rows::text(row, joined ? "preset_updated_at" : "updated_at");
  return p;
}

std::optional<ModelParameterPreset> load_preset(db::Connection& conn, const std::string& id) {
  return load_preset_on(conn, id);
}

// Returns none when no live preset carries the flag, so callers need a fallback.
std::optional<ModelParameterPreset> load_default_preset(db::Connection& conn) {
  auto row = conn.query_opt(
      "SELECT * FROM model_parameter_presets WHERE model_parameter_presets.deleted_at IS NULL AND "
      "is_default = 1 LIMIT 1");
  if (!row) return std::nullopt;
  return read_preset_columns(*row, false);
}

std::vector<ModelParameterPreset> list_presets(db::Connection& conn) {
  auto rows = conn.query(
      "SELECT * FROM model_parameter_presets WHERE model_parameter_presets.deleted_at IS NULL "
      "ORDER BY is_default DESC, is_system DESC, name ASC");
  std::vector<ModelParameterPreset> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(read_preset_columns(r, false));
  return out;
}

// Opens no transaction of its own. Run outside one, a failure in the caller's next write would
// leave no default at all. Presets that lose the flag also get the new updated_at.
void clear_other_default_presets(db::Connection& conn, const std::string& keep_id,
                                 const std::string& timestamp) {
  conn.execute(
      "UPDATE model_parameter_presets SET is_default = 0, updated_at = ? WHERE is_default = 1 AND "
      "deleted_at IS NULL AND id != ?",
      timestamp, keep_id);
}

ModelParameterPreset insert_preset(db::Connection& conn, const CreateModelParameterPresetRequest& req) {
  // The id is made before the insert because the clearing step needs an id to spare. No row has it
  // yet, so every live default is cleared.
  const std::string id = qm::uuid_v7();
  const std::string now = qm::now_rfc3339();
  std::optional<std::string> params;
  if (req.additional_params) params = req.additional_params->dump();
  const bool is_default = req.is_default.value_or(false);

  {
    // Clearing the old default and writing the new one stand or fall together: a refused
    // insert (a taken name, say) leaves the old default in place.
    db::Transaction tx(conn);
    if (is_default) clear_other_default_presets(conn, id, now);
    // is_system is a fixed 0, so no preset created here is protected from update_preset or
    // delete_preset.
    conn.execute(
        "INSERT INTO model_parameter_presets (id, name, description, temperature, max_tokens, "
        "top_p, frequency_penalty, presence_penalty, additional_params, is_system, is_default, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)",
        id, req.name, req.description, req.sampling.temperature, req.sampling.max_tokens, req.sampling.top_p,
        req.sampling.frequency_penalty, req.sampling.presence_penalty, params, is_default ? 1 : 0, now, now);
    tx.commit();
  }
  return reload_preset_or(conn, id, db::StoreError::inconsistent("Failed to retrieve created preset"));
}

ModelParameterPreset update_preset(db::Connection& conn, const std::string& id,
                                   const UpdateModelParameterPresetRequest& req) {
  const std::string now = qm::now_rfc3339();
  db::Transaction tx(conn);
  auto current = load_preset_on(conn, id);
  if (!current) throw db::StoreError::not_found("Preset not found");
  if (current->is_system) throw db::StoreError::conflict("Cannot modify system presets");

  std::string sets;
  std::vector<db::Value> values;
  // Keeps the SET text and the bound values in step, since each "?" is matched by position. A
  // request with a name and an explicitly empty top_p gives "name = ?, top_p = ?" and the values
  // name and NULL.
  auto add = [&](const char* piece, db::Value v) {
    if (!sets.empty()) sets += ", ";
    sets += piece;
    values.push_back(std::move(v));
  };
  // These fields have two layers of optional: an empty outer one leaves the column alone, while an
  // empty inner one sets it to NULL.
  auto add_tri = [&](const char* piece, const auto& field) {
    if (!field) return;  // not given: the column stays
    add(piece, to_value(*field));
  };
  if (req.name) add("name = ?", *req.name);
  add_tri("description = ?", req.description);
  add_tri("temperature = ?", req.temperature);
  add_tri("max_tokens = ?", req.max_tokens);
  add_tri("top_p = ?", req.top_p);
  add_tri("frequency_penalty = ?", req.frequency_penalty);
  add_tri("presence_penalty = ?", req.presence_penalty);
  if (req.additional_params) {
    const auto& v = *req.additional_params;
    add("additional_params = ?", v ? db::Value(v->dump()) : db::Value(nullptr));
  }
  if (req.is_default) add("is_default = ?", static_cast<std::int64_t>(*req.is_default ? 1 : 0));

  // A request that gives nothing returns the row as loaded. updated_at stays the same, and the
  // transaction has written nothing that needs a commit.
  if (sets.empty()) return *current;

  // Runs only when the request sets the flag to true, and spares this preset, whose own flag is
  // written by the UPDATE below.
  if (req.is_default.value_or(false)) clear_other_default_presets(conn, id, now);
  sets += ", updated_at = ?";
  // The timestamp and then the id must come last, matching the final two placeholders: updated_at
  // in the SET list and id in the WHERE clause.
  values.push_back(now);
  values.push_back(id);
  conn.execute_values("UPDATE model_parameter_presets SET " + sets +
                           " WHERE id = ? AND deleted_at IS NULL",
                       values);
  tx.commit();
  return reload_preset_or(conn, id, db::StoreError::inconsistent("Failed to retrieve updated preset"));
}

ModelParameterPreset set_default_preset(db::Connection& conn, const std::string& id) {
  db::Transaction tx(conn);
  auto current = load_preset_on(conn, id);
  if (!current) throw db::StoreError::not_found("Preset not found");
  // Already the default, so nothing is written and updated_at does not move.
  if (current->is_default) return *current;
  const std::string now = qm::now_rfc3339();
  clear_other_default_presets(conn, id, now);
  conn.execute(
      "UPDATE model_parameter_presets SET is_default = 1, updated_at = ? WHERE id = ? AND "
      "deleted_at IS NULL",
      now, id);
  tx.commit();
  return reload_preset_or(conn, id, db::StoreError::inconsistent("Failed to retrieve updated preset"));
}

// The checks run in order and the first that applies gives the message, so a system preset that is
// also the default is reported as a system preset.
void delete_preset(db::Connection& conn, const std::string& id) {
  db::Transaction tx(conn);
  auto current = load_preset_on(conn, id);
  if (!current) throw db::StoreError::not_found("Preset not found");
  if (current->is_system) throw db::StoreError::conflict("Cannot delete system presets");
  if (current->is_default)
    throw db::StoreError::conflict("Cannot delete the default preset; set another default first");
  // Deleted assistants keep their preset id, because their wipe list does not clear it, so they
  // are left out of the count and do not block the deletion.
  auto users = conn.query_scalar<std::int64_t>(
      "SELECT COUNT(*) FROM assistants WHERE assistants.deleted_at IS NULL AND "
      "model_parameter_preset_id = ?",
      id);
  if (users > 0)
    throw db::StoreError::conflict("Cannot delete preset: " + std::to_string(users) +
                                   " assistant(s) are using it");
  conn.execute(soft_delete_sql("model_parameter_presets", "id = ?2 AND deleted_at IS NULL"),
                qm::now_rfc3339(), id);
  tx.commit();
}

}  // namespace qm::catalog
