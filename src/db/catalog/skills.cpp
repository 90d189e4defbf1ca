/*
 * Reads and writes skill rows and turns them into records and JSON. Queries that return skills
 * share one row reader, which tolerates damaged list columns; inserts, updates and toggles write
 * first and then fetch the row again, so the caller gets what the table holds. Deletion only marks
 * a row, so most statements filter on deleted_at; lookup by source and restoring updates do not.
 * The content hashes at the end live in a separate, device-local database.
 */
#include "src/db/catalog/skills.h"

#include "platform/ids/uuid.h"
#include "platform/json/strict.h"
#include "platform/time/rfc3339.h"
#include "src/db/catalog/row_read.h"
#include "src/db/catalog/store_support.h"
#include "src/db/sqlite/db.h"

namespace qm::catalog {
namespace {

template <class T>
OrderedJson opt_json(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// NULL is true, 0 false, anything else true.
bool flag_or_true(const db::Row& row, std::string_view col) {
  return row.get<std::optional<std::int64_t>>(col).value_or(1) != 0;
}

// NULL and text that does not parse as a list of strings both give an empty list, so one damaged
// row cannot make a whole listing fail.
std::vector<std::string> read_tool_ids(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    return qm::json::read_text<std::vector<std::string>>(*text);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<SkillFile> read_manifest(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    return read_skill_manifest_text(*text);
  } catch (const std::exception&) {
    return {};
  }
}

// Columns are found by name, so a query must select all of those read here. The deletion mark is
// not part of the record; a caller that needs it reads deleted_at from the row.
Skill read_skill_row(const db::Row& row) {
  Skill s;
  s.id = rows::text(row, "id");
  s.name = rows::text(row, "name");
  s.description = rows::opt_text(row, "description");
  s.source = rows::text(row, "source");
  s.path = rows::text(row, "path");
  s.files_manifest = read_manifest(rows::opt_text(row, "files_manifest"));
  s.icon = rows::opt_text(row, "icon");
  s.required_tool_ids = read_tool_ids(rows::opt_text(row, "required_tool_ids"));
  s.allow_model_invocation = flag_or_true(row, "allow_model_invocation");
  s.allow_user_invocation = flag_or_true(row, "allow_user_invocation");
  s.content_hash = rows::opt_text(row, "content_hash");
  s.cached_instructions = rows::opt_text(row, "cached_instructions");
  s.is_enabled = flag_or_true(row, "is_enabled");
  s.created_at = rows::text(row, "created_at");
  s.updated_at = rows::text(row, "updated_at");
  return s;
}

std::vector<Skill> read_skills(const std::vector<db::Row>& rows) {
  std::vector<Skill> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(read_skill_row(r));
  return out;
}

// Keeps absent and empty apart in the column: no list is stored as NULL, an empty one as [],
// though both read back as an empty list.
std::optional<std::string> encode_tool_ids(const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return std::nullopt;
  return OrderedJson(*ids).dump();
}

// A flag left out of a request counts as true, for updates too: omitting is_enabled on a disabled
// skill turns it on.
int flag_value(const std::optional<bool>& v) { return v.value_or(true) ? 1 : 0; }

// Fetches the row after a write. Only live rows are found, so this is also where a write that
// matched no row, because the id is unknown or deleted, turns into an error with the caller's
// text.
Skill reread(db::Connection& main, const std::string& id, const char* missing) {
  auto s = fetch_skill(main, id);
  if (!s) throw db::StoreError::not_found(missing);
  return std::move(*s);
}

}  // namespace

OrderedJson skill_file_json(const SkillFile& f) {
  OrderedJson j = OrderedJson::object();
  j["path"] = f.path;
  j["hash"] = f.hash;
  j["size"] = f.size;
  j["executable"] = f.executable;
  return j;
}

OrderedJson Skill::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["description"] = opt_json(description);
  j["source"] = source;
  j["path"] = path;
  j["local_path"] = opt_json(local_path);
  OrderedJson files = OrderedJson::array();
  for (const auto& f : files_manifest) files.push_back(skill_file_json(f));
  j["files_manifest"] = std::move(files);
  j["icon"] = opt_json(icon);
  j["required_tool_ids"] = required_tool_ids;
  j["allow_model_invocation"] = allow_model_invocation;
  j["allow_user_invocation"] = allow_user_invocation;
  j["content_hash"] = opt_json(content_hash);
  j["cached_instructions"] = opt_json(cached_instructions);
  j["is_enabled"] = is_enabled;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

std::optional<std::string> encode_files_manifest(const std::optional<std::vector<SkillFile>>& files) {
  if (!files) return std::nullopt;
  OrderedJson arr = OrderedJson::array();
  for (const auto& f : *files) arr.push_back(skill_file_json(f));
  return arr.dump();
}

// Uses the caller's id when given, else a new version 7 UUID. One timestamp serves as both
// creation and update time, so a new row has the two equal.
Skill insert_skill(db::Connection& main, const CreateSkillRequest& req, const std::optional<std::string>& id) {
  const std::string row_id = id ? *id : qm::uuid_v7();
  const std::string now = qm::now_rfc3339();
  main.execute(
      "INSERT INTO skills (id, name, description, source, path, icon, required_tool_ids, "
      "allow_model_invocation, allow_user_invocation, content_hash, cached_instructions, is_enabled, "
      "files_manifest, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row_id, req.name, req.description, req.source, req.path, req.icon, encode_tool_ids(req.required_tool_ids),
      flag_value(req.allow_model_invocation), flag_value(req.allow_user_invocation), req.content_hash,
      req.cached_instructions, flag_value(req.is_enabled), encode_files_manifest(req.files_manifest), now, now);
  return reread(main, row_id, "Failed to retrieve created skill");
}

std::optional<Skill> fetch_skill(db::Connection& main, const std::string& id) {
  auto row = main.query_opt("SELECT * FROM skills WHERE skills.deleted_at IS NULL AND id = ?", id);
  if (!row) return std::nullopt;
  return read_skill_row(*row);
}

std::vector<Skill> fetch_all_skills(db::Connection& main) {
  return read_skills(main.query("SELECT * FROM skills WHERE skills.deleted_at IS NULL ORDER BY source ASC, name ASC"));
}

Skill update_skill_row(db::Connection& main, const std::string& id, const CreateSkillRequest& req, bool restore) {
  // Without restore a tombstone stays as it is: rewriting it would put content back on a
  // deleted row and give it a newer time that could win a merge on another device.
  const std::string sql = std::string(
                              "UPDATE skills SET name = ?, description = ?, source = ?, path = ?, icon = ?, "
                              "required_tool_ids = ?, allow_model_invocation = ?, allow_user_invocation = ?, "
                              "content_hash = ?, cached_instructions = ?, is_enabled = ?, files_manifest = ?, "
                              "updated_at = ?") +
                          (restore ? ", deleted_at = NULL WHERE id = ?" : " WHERE id = ? AND deleted_at IS NULL");
  // The id is the last placeholder in both forms of the statement, so one argument list fits
  // either. Optional fields missing from the request overwrite the old value with NULL, while
  // created_at is not in the list and stays.
  main.execute(sql, req.name, req.description, req.source, req.path, req.icon, encode_tool_ids(req.required_tool_ids),
               flag_value(req.allow_model_invocation), flag_value(req.allow_user_invocation), req.content_hash,
               req.cached_instructions, flag_value(req.is_enabled), encode_files_manifest(req.files_manifest),
               qm::now_rfc3339(), id);
  return reread(main, id, "Skill not found");
}

std::vector<std::pair<Skill, bool>> fetch_skills_by_source(db::Connection& main, const std::string& source) {
  std::vector<std::pair<Skill, bool>> out;
  for (const auto& row : main.query("SELECT * FROM skills WHERE source = ? ORDER BY name ASC", source))
    out.emplace_back(read_skill_row(row), rows::opt_text(row, "deleted_at").has_value());
  return out;
}

// The filter tells a NULL manifest from a stored []: the second is returned with no hashes, as is
// a skill whose manifest text cannot be read.
std::vector<std::pair<Skill, std::vector<std::string>>> fetch_synced_user_skills(db::Connection& main) {
  std::vector<std::pair<Skill, std::vector<std::string>>> out;
  for (const auto& row : main.query(
           "SELECT * FROM skills WHERE deleted_at IS NULL AND source = 'user' AND files_manifest IS NOT NULL")) {
    Skill s = read_skill_row(row);
    std::vector<std::string> hashes;
    for (const auto& f : s.files_manifest) hashes.push_back(f.hash);
    out.emplace_back(std::move(s), std::move(hashes));
  }
  return out;
}

// Both statements bind the same time as ?1, so the links and the skill carry an identical deletion
// time. The live-row conditions keep the time of anything deleted earlier, and an unknown id
// changes nothing and raises no error.
void soft_delete_skill_row(db::Connection& main, const std::string& id) {
  const std::string now = qm::now_rfc3339();
  db::Transaction tx(main);
  main.execute(soft_delete_sql("assistant_skills", "skill_id = ?2 AND deleted_at IS NULL"), now, id);
  main.execute(soft_delete_sql("skills", "id = ?2 AND deleted_at IS NULL"), now, id);
  tx.commit();
}

void set_all_skill_rows_enabled(db::Connection& main, bool enabled) {
  main.execute("UPDATE skills SET is_enabled = ?, updated_at = ? WHERE deleted_at IS NULL", enabled ? 1 : 0,
               qm::now_rfc3339());
}

void set_skill_rows_enabled(db::Connection& main, const std::vector<std::string>& ids, bool enabled) {
  if (ids.empty()) return;
  // The ids travel as one bound JSON array that json_each unpacks, so the statement text is the
  // same for one id or a thousand and takes three parameters.
  main.execute(
      "UPDATE skills SET is_enabled = ?, updated_at = ? "
      "WHERE id IN (SELECT value FROM json_each(?)) AND deleted_at IS NULL",
      enabled ? 1 : 0, qm::now_rfc3339(), OrderedJson(ids).dump());
}

Skill toggle_skill_row(db::Connection& main, const std::string& id) {
  // The flip happens inside the statement: 1 becomes 0 and 0 becomes 1, with no earlier read that
  // could be out of date.
  main.execute(
      "UPDATE skills SET is_enabled = CASE WHEN is_enabled = 1 THEN 0 ELSE 1 END, updated_at = ? "
      "WHERE id = ? AND deleted_at IS NULL",
      qm::now_rfc3339(), id);
  return reread(main, id, "Skill not found");
}

std::map<std::string, std::string> fetch_skill_local_states(db::Connection& local) {
  std::map<std::string, std::string> out;
  for (const auto& row : local.query("SELECT skill_id, content_hash FROM skill_local_state"))
    out[rows::text(row, "skill_id")] = rows::text(row, "content_hash");
  return out;
}

// The first call for a skill inserts, later ones replace its hash and time. The ON CONFLICT clause
// needs a unique index or primary key on skill_id.
void upsert_skill_local_state(db::Connection& local, const std::string& skill_id, const std::string& content_hash) {
  local.execute(
      "INSERT INTO skill_local_state (skill_id, content_hash, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(skill_id) DO UPDATE SET content_hash = excluded.content_hash, updated_at = excluded.updated_at",
      skill_id, content_hash, qm::now_rfc3339());
}

// Removes the row for real, with no tombstone; an id without a row is no error.
void delete_skill_local_state(db::Connection& local, const std::string& skill_id) {
  local.execute("DELETE FROM skill_local_state WHERE skill_id = ?", skill_id);
}

}  // namespace qm::catalog
