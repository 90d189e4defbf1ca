/*
 * Stores models as rows keyed by provider and model id, and brings a removed row back when its
 * pair is added again. Reads go through one column list and one row reader, so live and deleted
 * rows come out in the same shape. A write runs its statement and then reads the row back by id,
 * so callers get what the table holds. Adding a pair takes the first of three paths that fits:
 * refresh a live row, revive a deleted one, or insert under the derived id. Deletion only marks
 * and wipes the row, and that is what makes the revival possible.
 */
#include "src/db/catalog/models.h"

#include "platform/time/rfc3339.h"
#include "src/db/catalog/row_read.h"
#include "src/db/catalog/store_support.h"
#include "src/db/sqlite/db.h"
#include "src/db/sqlite/ids_time.h"

namespace qm::catalog {

namespace {

// Has no WHERE clause, so each caller adds its own filter and deleted rows are included unless it
// excludes them.
constexpr const char* kModelsSelect =
    "SELECT id, name, provider_id, model_id, description, is_starred, is_deleted, created_at, "
    "updated_at FROM models";

Model read_model(const db::Row& row) {
  Model m;
  m.id = rows::text(row, "id");
  m.name = rows::text(row, "name");
  m.provider_id = rows::text(row, "provider_id");
  m.model_id = rows::text(row, "model_id");
  m.description = row.get<std::optional<std::string>>("description");
  // Soft deletion sets is_starred to NULL, so the column is read as optional and NULL counts as
  // not starred.
  m.is_starred = row.get<std::optional<std::int32_t>>("is_starred").value_or(0) != 0;
  m.is_deleted = row.get<std::optional<std::int32_t>>("is_deleted").value_or(0) != 0;
  m.created_at = rows::text(row, "created_at");
  m.updated_at = rows::text(row, "updated_at");
  return m;
}

std::vector<Model> read_models(const std::vector<db::Row>& rows) {
  std::vector<Model> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(read_model(r));
  return out;
}

// The caller builds the error in advance, so the same helper can report a missing row as an
// inconsistency or as "not found".
Model reload_model_or(db::Connection& conn, const std::string& id, const db::StoreError& missing) {
  auto m = load_model(conn, id);
  if (!m) throw missing;
  return std::move(*m);
}

}  // namespace

// The same pair gives the same id each time: provider "p1" with model "m1" is derived from the
// text "quillmere.model.p1.m1".
std::string model_stable_id(const std::string& provider_id, const std::string& model_id) {
  return db::deterministic_id("quillmere.model." + provider_id + "." + model_id);
}

Model create_or_restore_model(db::Connection& conn, const CreateModelRequest& req) {
  const std::string now = qm::now_rfc3339();
  // A request without is_starred writes 0, so adding an existing starred model again without the
  // flag removes its star.
  const int starred = req.is_starred.value_or(false) ? 1 : 0;
  // The look-ups and the write in one transaction: two callers adding the same model cannot
  // both find nothing and both insert, and a failed insert leaves the removed tombstone.
  db::Transaction tx(conn);

  // A live row has both deletion markers clear and is looked for first, so a leftover deleted row
  // of the same pair is not revived beside it.
  auto live = conn.query_opt(
      "SELECT id FROM models WHERE model_id = ? AND provider_id = ? AND deleted_at IS NULL AND "
      "is_deleted = 0",
      req.model_id, req.provider_id);
  if (live) {
    auto id = live->get<std::string>("id");
    conn.execute("UPDATE models SET name = ?, description = ?, is_starred = ?, updated_at = ? "
                 "WHERE id = ?",
                 req.name, req.description, starred, now, id);
    Model m = reload_model_or(conn, id, db::StoreError::inconsistent("Failed to retrieve existing model"));
    tx.commit();
    return m;
  }

  // Either marker is enough to count as deleted here. The revival clears both, and it keeps the
  // old id and created_at, so references to the row still hold and it returns to its old place in
  // the lists.
  auto dead = conn.query_opt(
      "SELECT id FROM models WHERE model_id = ? AND provider_id = ? AND (deleted_at IS NOT NULL "
      "OR is_deleted = 1)",
      req.model_id, req.provider_id);
  if (dead) {
    auto id = dead->get<std::string>("id");
    conn.execute("UPDATE models SET is_deleted = 0, deleted_at = NULL, name = ?, description = ?, "
                 "is_starred = ?, updated_at = ? WHERE id = ?",
                 req.name, req.description, starred, now, id);
    Model m = reload_model_or(conn, id, db::StoreError::inconsistent("Failed to retrieve restored model"));
    tx.commit();
    return m;
  }

  const std::string id = model_stable_id(req.provider_id, req.model_id);
  // save_model_fields can change a row's pair without changing its id, so a deleted row may hold
  // this id under another pair and escape both look-ups. It is removed here to free the id for the
  // insert.
  conn.execute("DELETE FROM models WHERE id = ? AND (deleted_at IS NOT NULL OR is_deleted = 1)", id);
  conn.execute(
      "INSERT INTO models (id, name, provider_id, model_id, description, is_starred, is_deleted, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)",
      id, req.name, req.provider_id, req.model_id, req.description, starred, now, now);
  // The read-back comes before the commit, so if it throws, the transaction is left uncommitted.
  Model m = reload_model_or(conn, id, db::StoreError::inconsistent("Failed to retrieve created model"));
  tx.commit();
  return m;
}

// Finds deleted rows too, so a caller that needs a live model must check is_deleted itself, as
// named_provider does.
std::optional<Model> load_model(db::Connection& conn, const std::string& id) {
  auto row = conn.query_opt(std::string(kModelsSelect) + " WHERE id = ?", id);
  if (!row) return std::nullopt;
  return read_model(*row);
}

std::vector<Model> load_models(db::Connection& conn) {
  return read_models(conn.query(std::string(kModelsSelect) + " WHERE deleted_at IS NULL ORDER BY created_at ASC"));
}

std::vector<Model> load_all_models(db::Connection& conn) {
  return read_models(conn.query(std::string(kModelsSelect) + " ORDER BY created_at ASC"));
}

// The id stays as it was even when provider_id or model_id changes, so it may no longer match
// model_stable_id of the new pair.
Model save_model_fields(db::Connection& conn, const std::string& id, const CreateModelRequest& req) {
  // Only a live row takes new content: a tombstone comes back through create_or_restore_model.
  auto changed = conn.execute(
      "UPDATE models SET name = ?, provider_id = ?, model_id = ?, description = ?, is_starred = ?, "
      "updated_at = ? WHERE id = ? AND deleted_at IS NULL",
      req.name, req.provider_id, req.model_id, req.description,
      req.is_starred.value_or(false) ? 1 : 0, qm::now_rfc3339(), id);
  if (changed == 0) throw db::StoreError::not_found("Model not found");
  return reload_model_or(conn, id, db::StoreError::not_found("Model not found"));
}

// Name, provider_id and model_id survive the wipe, and create_or_restore_model needs the last two
// to find the row again. An unknown or already deleted id changes nothing and raises no error.
void soft_delete_model(db::Connection& conn, const std::string& id) {
  conn.execute(soft_delete_sql("models", "id = ?2 AND deleted_at IS NULL"), qm::now_rfc3339(), id);
}

}  // namespace qm::catalog
