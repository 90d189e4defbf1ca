/*
 * Keeps the tools table: every read goes through one column list and one row reader, and sees live
 * rows only. Insert, save and toggle write first and then load the row, returning what the table
 * holds. Saving and toggling report an unknown or deleted id as an error, while the token, by-type
 * and delete writes pass over rows they do not match. Deletion only marks the row.
 */
#include "src/db/catalog/tools.h"

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/catalog/store_support.h"
#include "src/db/catalog/row_read.h"

namespace qm::catalog {

namespace {

// Must name each column read_tool asks for. It has no trailing blank, so the conditions appended
// to it start with one.
constexpr const char* kToolsSelect =
    "SELECT id, name, type, endpoint, config, description, is_enabled, auth_token, created_at, "
    "updated_at FROM tools";

// A NULL is_enabled reads as false here, unlike in the skill store, where it counts as true.
ToolRecord read_tool(const db::Row& row) {
  ToolRecord t;
  t.id = rows::text(row, "id");
  t.name = rows::text(row, "name");
  t.type = rows::text(row, "type");
  t.endpoint = rows::opt_text(row, "endpoint");
  t.config = rows::opt_text(row, "config");
  t.description = rows::opt_text(row, "description");
  t.is_enabled = rows::flag(row, "is_enabled");
  t.auth_token = rows::opt_text(row, "auth_token");
  t.created_at = rows::text(row, "created_at");
  t.updated_at = rows::text(row, "updated_at");
  return t;
}

std::vector<ToolRecord> read_tools(const std::vector<db::Row>& rows) {
  std::vector<ToolRecord> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(read_tool(r));
  return out;
}

// Zero changed rows means the id is unknown or already deleted; the two are not told apart.
void must_exist(std::int64_t changed, const std::string& id) {
  if (changed == 0) throw db::StoreError::not_found("Tool not found: " + id);
}

}  // namespace

ToolRecord load_tool(db::Connection& conn, const std::string& id) {
  auto row = conn.query_opt(std::string(kToolsSelect) + " WHERE id = ? AND deleted_at IS NULL", id);
  if (!row) throw db::StoreError::not_found("Tool not found: " + id);
  return read_tool(*row);
}

std::vector<ToolRecord> load_all_tools(db::Connection& conn) {
  return read_tools(
      conn.query(std::string(kToolsSelect) + " WHERE deleted_at IS NULL ORDER BY created_at DESC"));
}

std::vector<ToolRecord> load_tools_by_type(db::Connection& conn, const std::string& type) {
  return read_tools(conn.query(
      std::string(kToolsSelect) + " WHERE type = ? AND deleted_at IS NULL ORDER BY created_at DESC",
      type));
}

std::vector<ToolRecord> load_enabled_tools_by_type(db::Connection& conn, const std::string& type) {
  return read_tools(conn.query(std::string(kToolsSelect) +
                                 " WHERE type = ? AND is_enabled = 1 AND deleted_at IS NULL "
                                 "ORDER BY created_at DESC",
                             type));
}

// The result follows creation time, newest first, not the order of ids. An id given twice yields
// one tool, and unknown or deleted ids are left out, so the result can be shorter than the list.
std::vector<ToolRecord> load_tools_by_ids(db::Connection& conn, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::string marks;
  std::vector<db::Value> values;
  values.reserve(ids.size());
  for (const auto& id : ids) {
    // One placeholder per id: three ids give "?, ?, ?", while the ids themselves are bound as
    // values.
    marks += marks.empty() ? "?" : ", ?";
    values.emplace_back(id);
  }
  return read_tools(conn.query_values(std::string(kToolsSelect) + " WHERE id IN (" + marks +
                                         ") AND deleted_at IS NULL ORDER BY created_at DESC",
                                     values));
}

// The token is not part of the insert; save_tool_auth_token writes it separately.
ToolRecord insert_tool(db::Connection& conn, const std::string& name, const std::string& type,
                       const std::optional<std::string>& endpoint,
                       const std::optional<std::string>& config,
                       const std::optional<std::string>& description, bool is_enabled) {
  const std::string id = qm::uuid_v7();
  const std::string now = qm::now_rfc3339();
  conn.execute(
      "INSERT INTO tools (id, name, type, endpoint, config, description, is_enabled, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, name, type, endpoint, config, description, is_enabled ? 1 : 0, now, now);
  return load_tool(conn, id);
}

// Replaces the listed columns as a whole: an absent endpoint, config or description clears the old
// one. The stored token is not touched.
ToolRecord save_tool(db::Connection& conn, const std::string& id, const std::string& name,
                     const std::string& type, const std::optional<std::string>& endpoint,
                     const std::optional<std::string>& config,
                     const std::optional<std::string>& description, bool is_enabled) {
  must_exist(conn.execute("UPDATE tools SET name = ?, type = ?, endpoint = ?, config = ?, "
                          "description = ?, is_enabled = ?, updated_at = ? WHERE id = ? AND "
                          "deleted_at IS NULL",
                          name, type, endpoint, config, description, is_enabled ? 1 : 0,
                          qm::now_rfc3339(), id),
             id);
  return load_tool(conn, id);
}

// An absent token clears the stored one.
void save_tool_auth_token(db::Connection& conn, const std::string& id,
                          const std::optional<std::string>& auth_token) {
  conn.execute(
      "UPDATE tools SET auth_token = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
      auth_token, qm::now_rfc3339(), id);
}

void set_tools_enabled_by_type(db::Connection& conn, const std::string& type, bool is_enabled) {
  conn.execute(
      "UPDATE tools SET is_enabled = ?, updated_at = ? WHERE type = ? AND deleted_at IS NULL",
      is_enabled ? 1 : 0, qm::now_rfc3339(), type);
}

ToolRecord toggle_tool_enabled(db::Connection& conn, const std::string& id) {
  // NOT turns 1 into 0 and 0 into 1 within the statement, so no earlier read is needed.
  must_exist(conn.execute("UPDATE tools SET is_enabled = NOT is_enabled, updated_at = ? WHERE "
                          "id = ? AND deleted_at IS NULL",
                          qm::now_rfc3339(), id),
             id);
  return load_tool(conn, id);
}

void soft_delete_tool(db::Connection& conn, const std::string& id) {
  // The statement takes the time as ?1 and the id as ?2, so the arguments must keep this order.
  // Deleting again leaves the first deletion time in place.
  conn.execute(soft_delete_sql("tools", "id = ?2 AND deleted_at IS NULL"), qm::now_rfc3339(), id);
}

}  // namespace qm::catalog
