/*
 * Keeps the prompt library in one table, where deleted prompts stay as wiped rows that no read
 * here returns. Reads extend one shared SELECT that already filters on deleted_at. Each write is a
 * single statement with the same live-row condition, so it needs no transaction, and the number of
 * changed rows tells a missing prompt from a saved one. The prompt returned after a write is read
 * back from the table, not built from the request.
 */
#include "src/db/catalog/prompts.h"

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/catalog/store_support.h"
#include "src/db/catalog/row_read.h"

namespace qm::catalog {

namespace {

// Already ends in a WHERE clause, so callers add " AND ..." or an ORDER BY; a second WHERE would
// be invalid SQL.
constexpr const char* kPromptsSelect =
    "SELECT id, name, content, description, category, is_system, is_starred, created_at, "
    "updated_at FROM prompts WHERE prompts.deleted_at IS NULL";

Prompt read_prompt(const db::Row& row) {
  Prompt p;
  p.id = rows::text(row, "id");
  p.name = rows::text(row, "name");
  p.content = rows::text(row, "content");
  p.description = rows::opt_text(row, "description");
  p.category = rows::opt_text(row, "category");
  p.is_system = rows::flag(row, "is_system");
  p.is_starred = rows::flag(row, "is_starred");
  p.created_at = rows::text(row, "created_at");
  p.updated_at = rows::text(row, "updated_at");
  return p;
}

std::vector<Prompt> read_prompts(const std::vector<db::Row>& rows) {
  std::vector<Prompt> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(read_prompt(r));
  return out;
}

// Reads only live rows, so a prompt deleted between the write and this read also raises the
// caller's error.
Prompt reload_prompt_or(db::Connection& conn, const std::string& id, const db::StoreError& missing) {
  auto p = load_prompt(conn, id);
  if (!p) throw missing;
  return std::move(*p);
}

}  // namespace

std::optional<Prompt> load_prompt(db::Connection& conn, const std::string& id) {
  auto row = conn.query_opt(std::string(kPromptsSelect) + " AND id = ?", id);
  if (!row) return std::nullopt;
  return read_prompt(*row);
}

std::vector<Prompt> load_all_prompts(db::Connection& conn) {
  return read_prompts(conn.query(std::string(kPromptsSelect) + " ORDER BY category, name"));
}

// The match is exact, and SQL equality never matches NULL, so prompts without a category appear
// only in load_all_prompts.
std::vector<Prompt> load_prompts_by_category(db::Connection& conn, const std::string& category) {
  return read_prompts(conn.query(std::string(kPromptsSelect) + " AND category = ? ORDER BY name", category));
}

Prompt insert_prompt(db::Connection& conn, const CreatePromptRequest& req) {
  const std::string id = qm::uuid_v7();
  const std::string now = qm::now_rfc3339();
  conn.execute(
      "INSERT INTO prompts (id, name, content, description, category, is_system, is_starred, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)",
      id, req.name, req.content, req.description, req.category,
      req.is_system.value_or(false) ? 1 : 0, now, now);
  return reload_prompt_or(conn, id, db::StoreError::inconsistent("Failed to retrieve created prompt"));
}

// Replaces every field it names, so an absent description or category becomes NULL and an absent
// is_system becomes 0. The star is not among them and keeps its value; only toggle_prompt_starred
// flips it.
Prompt save_prompt(db::Connection& conn, const std::string& id, const CreatePromptRequest& req) {
  auto changed = conn.execute(
      "UPDATE prompts SET name = ?, content = ?, description = ?, category = ?, is_system = ?, "
      "updated_at = ? WHERE id = ? AND deleted_at IS NULL",
      req.name, req.content, req.description, req.category,
      req.is_system.value_or(false) ? 1 : 0, qm::now_rfc3339(), id);
  if (changed == 0) throw db::StoreError::not_found("Prompt not found");
  return reload_prompt_or(conn, id, db::StoreError::not_found("Prompt not found"));
}

// The flip happens inside the UPDATE rather than by reading and writing back, so two toggles in a
// row cannot both start from the same old value and lose one.
Prompt toggle_prompt_starred(db::Connection& conn, const std::string& id) {
  auto changed = conn.execute(
      "UPDATE prompts SET is_starred = NOT is_starred, updated_at = ? WHERE id = ? AND "
      "deleted_at IS NULL",
      qm::now_rfc3339(), id);
  if (changed == 0) throw db::StoreError::not_found("Prompt not found");
  return reload_prompt_or(conn, id, db::StoreError::not_found("Prompt not found"));
}

// An unknown id is ignored without an error. A second delete matches no row, so the first deletion
// time is kept. The content is blanked but the name stays in the row.
void soft_delete_prompt(db::Connection& conn, const std::string& id) {
  conn.execute(soft_delete_sql("prompts", "id = ?2 AND deleted_at IS NULL"), qm::now_rfc3339(), id);
}

}  // namespace qm::catalog
