#include "src/db/catalog/assistants.h"

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/catalog/store_support.h"
#include "src/db/catalog/presets.h"
#include "src/db/catalog/row_read.h"

namespace qm::catalog {

namespace {

// The deleted-preset test sits in the join condition: an assistant whose preset was deleted
// stays visible and simply has no preset.
constexpr const char* kAssistantQuery =
    "SELECT a.id, a.name, a.role, a.description, a.system_prompt, a.user_prompt, a.model_id, "
    "a.model_parameter_preset_id, a.avatar_type, a.avatar_bg, a.avatar_text, "
    "a.avatar_image_path, a.avatar_image_url, a.group_name, a.is_starred, a.created_at, "
    "a.updated_at, p.id as preset_id, p.name as preset_name, p.description as "
    "preset_description, p.temperature, p.max_tokens, p.top_p, p.frequency_penalty, "
    "p.presence_penalty, p.additional_params, p.is_system as preset_is_system, p.is_default as "
    "preset_is_default, p.created_at as preset_created_at, p.updated_at as preset_updated_at "
    "FROM assistants a LEFT JOIN model_parameter_presets p ON a.model_parameter_preset_id = "
    "p.id AND p.deleted_at IS NULL WHERE a.deleted_at IS NULL";

struct LinkTable {
  const char* table;
  const char* column;
};
constexpr LinkTable kTools{"assistant_tools", "tool_id"};
constexpr LinkTable kSkills{"assistant_skills", "skill_id"};

Assistant read_assistant(const db::Row& row) {
  Assistant a;
  a.id = rows::text(row, "id");
  a.is_starred = rows::flag(row, "is_starred");
  if (rows::opt_text(row, "preset_id")) a.preset = read_preset_columns(row, true);
  a.name = rows::text(row, "name");
  a.role = rows::opt_text(row, "role");
  a.description = rows::opt_text(row, "description");
  a.system_prompt = rows::text(row, "system_prompt");
  a.user_prompt = rows::opt_text(row, "user_prompt");
  a.model_id = rows::text(row, "model_id");
  a.model_parameter_preset_id = rows::opt_text(row, "model_parameter_preset_id");
  a.avatar_type = rows::text(row, "avatar_type");
  a.avatar_bg = rows::opt_text(row, "avatar_bg");
  a.avatar_text = rows::opt_text(row, "avatar_text");
  a.avatar_image_path = rows::opt_text(row, "avatar_image_path");
  a.avatar_image_url = rows::opt_text(row, "avatar_image_url");
  a.group_name = rows::opt_text(row, "group_name");
  a.created_at = rows::text(row, "created_at");
  a.updated_at = rows::text(row, "updated_at");
  return a;
}

std::vector<std::string> link_ids(db::Connection& conn, const LinkTable& t,
                                  const std::string& assistant_id) {
  std::vector<std::string> out;
  for (const auto& r : conn.query(std::string("SELECT ") + t.column + " FROM " + t.table +
                                      " WHERE assistant_id = ? AND deleted_at IS NULL ORDER BY "
                                      "created_at ASC",
                                  assistant_id))
    out.push_back(r.get<std::string>(0));
  return out;
}

std::unordered_map<std::string, std::vector<std::string>> all_links(db::Connection& conn,
                                                                   const LinkTable& t) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  for (const auto& r : conn.query(std::string("SELECT assistant_id, ") + t.column + " FROM " +
                                  t.table + " WHERE deleted_at IS NULL ORDER BY created_at ASC"))
    out[r.get<std::string>(0)].push_back(r.get<std::string>(1));
  return out;
}

// Replaces the live links of one assistant on the caller's connection. Each link gets its own
// created_at, one microsecond apart in the given order, so that the order by created_at is
// the order the caller gave (one shared time would leave it to the engine).
void replace_links(db::Connection& conn, const LinkTable& t, const std::string& assistant_id,
                   const std::vector<std::string>& ids) {
  conn.execute(soft_delete_sql(t.table, "assistant_id = ?2 AND deleted_at IS NULL"), qm::now_rfc3339(),
               assistant_id);
  const qm::SysTime t2 =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::string upsert = std::string("INSERT INTO ") + t.table + " (id, assistant_id, " +
                             t.column + ", created_at) VALUES (?, ?, ?, ?) ON CONFLICT(assistant_id, " +
                             t.column + ") DO UPDATE SET deleted_at = NULL, created_at = excluded.created_at";
  std::unordered_set<std::string> seen;
  std::int64_t position = 0;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) continue;  // the first mention decides the position
    conn.execute(upsert, qm::uuid_v7(), assistant_id, id,
                 qm::format_rfc3339(t2 + std::chrono::microseconds(position++)));
  }
}

std::optional<Assistant> load_on(db::Connection& conn, const std::string& id) {
  auto row = conn.query_opt(std::string(kAssistantQuery) + " AND a.id = ?", id);
  if (!row) return std::nullopt;
  Assistant a = read_assistant(*row);
  a.tool_ids = link_ids(conn, kTools, id);
  a.skill_ids = link_ids(conn, kSkills, id);
  return a;
}

}  // namespace

std::optional<Assistant> load_assistant(db::Connection& conn, const std::string& id) {
  return load_on(conn, id);
}

std::vector<Assistant> list_assistant_records(db::Connection& conn) {
  auto rows = conn.query(std::string(kAssistantQuery) + " ORDER BY a.created_at DESC");
  auto tools = all_links(conn, kTools);
  auto skills = all_links(conn, kSkills);
  std::vector<Assistant> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    Assistant a = read_assistant(r);
    if (auto it = tools.find(a.id); it != tools.end()) a.tool_ids = std::move(it->second);
    if (auto it = skills.find(a.id); it != skills.end()) a.skill_ids = std::move(it->second);
    out.push_back(std::move(a));
  }
  return out;
}

Assistant insert_assistant(db::Connection& conn, const CreateAssistantRequest& req) {
  const std::string id = qm::uuid_v7();
  const std::string now = qm::now_rfc3339();
  {
    // The row and its links are one write: a failed link leaves no half-made assistant.
    db::Transaction tx(conn);
    std::optional<std::string> preset_id = req.model_parameter_preset_id;
    if (!preset_id) {
      auto def = conn.query_opt(
          "SELECT id FROM model_parameter_presets WHERE model_parameter_presets.deleted_at IS "
          "NULL AND is_default = 1 LIMIT 1");
      if (def) preset_id = def->get<std::string>(0);
    }
    conn.execute(
        "INSERT INTO assistants (id, name, role, description, system_prompt, user_prompt, "
        "model_id, model_parameter_preset_id, avatar_type, avatar_bg, avatar_text, "
        "avatar_image_path, avatar_image_url, group_name, is_starred, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, req.name, req.role, req.description, req.system_prompt, req.user_prompt, req.model_id,
        preset_id, req.avatar_type.value_or("text"), req.avatar_bg, req.avatar_text,
        req.avatar_image_path, req.avatar_image_url, req.group_name,
        req.is_starred.value_or(false) ? 1 : 0, now, now);
    if (req.tool_ids) replace_links(conn, kTools, id, *req.tool_ids);
    if (req.skill_ids) replace_links(conn, kSkills, id, *req.skill_ids);
    tx.commit();
  }
  auto a = load_on(conn, id);
  if (!a) throw db::StoreError::inconsistent("Failed to retrieve created assistant");
  return std::move(*a);
}

Assistant update_assistant_record(db::Connection& conn, const std::string& id,
                                  const CreateAssistantRequest& req) {
  const std::string now = qm::now_rfc3339();
  {
    db::Transaction tx(conn);
    // Only a live assistant takes new content; a deleted one stays a tombstone.
    auto changed = conn.execute(
        "UPDATE assistants SET name = ?, role = ?, description = ?, system_prompt = ?, "
        "user_prompt = ?, model_id = ?, model_parameter_preset_id = ?, avatar_type = ?, "
        "avatar_bg = ?, avatar_text = ?, avatar_image_path = ?, avatar_image_url = ?, "
        "group_name = ?, is_starred = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
        req.name, req.role, req.description, req.system_prompt, req.user_prompt, req.model_id,
        req.model_parameter_preset_id, req.avatar_type.value_or("text"), req.avatar_bg,
        req.avatar_text, req.avatar_image_path, req.avatar_image_url, req.group_name,
        req.is_starred.value_or(false) ? 1 : 0, now, id);
    if (changed == 0) throw db::StoreError::not_found("Assistant not found");
    if (req.tool_ids) replace_links(conn, kTools, id, *req.tool_ids);
    if (req.skill_ids) replace_links(conn, kSkills, id, *req.skill_ids);
    tx.commit();
  }
  auto a = load_on(conn, id);
  if (!a) throw db::StoreError::not_found("Assistant not found");
  return std::move(*a);
}

void soft_delete_assistant(db::Connection& conn, const std::string& id) {
  const std::string now = qm::now_rfc3339();
  db::Transaction tx(conn);
  conn.execute(soft_delete_sql("assistants", "id = ?2"), now, id);
  conn.execute(soft_delete_sql("assistant_tools", "assistant_id = ?2 AND deleted_at IS NULL"),
                now, id);
  conn.execute(soft_delete_sql("assistant_skills", "assistant_id = ?2 AND deleted_at IS NULL"),
                now, id);
  tx.commit();
}

void set_assistant_tools(db::Connection& conn, const std::string& assistant_id,
                         const std::vector<std::string>& tool_ids) {
  db::Transaction tx(conn);
  replace_links(conn, kTools, assistant_id, tool_ids);
  tx.commit();
}

void set_assistant_skills(db::Connection& conn, const std::string& assistant_id,
                          const std::vector<std::string>& skill_ids) {
  db::Transaction tx(conn);
  replace_links(conn, kSkills, assistant_id, skill_ids);
  tx.commit();
}

std::vector<std::string> load_assistant_tool_ids(db::Connection& conn, const std::string& assistant_id) {
  return link_ids(conn, kTools, assistant_id);
}

std::vector<std::string> fetch_assistant_skill_ids(db::Connection& conn,
                                                   const std::string& assistant_id) {
  return link_ids(conn, kSkills, assistant_id);
}

}  // namespace qm::catalog
