#pragma once
// Skill store: the `skills` rows of the synced database and, per device, the content hash each
// skill had when this device last indexed or fetched it (`skill_local_state`, device-local
// database). The assistant links live in assistants.h.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"

namespace qm::db { class Connection; }

namespace qm::catalog {

// One `skills` row. `local_path` has no column: the command layer fills it per device.
struct Skill {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string source;
  std::string path;
  std::optional<std::string> local_path;
  std::vector<SkillFile> files_manifest;
  std::optional<std::string> icon;
  std::vector<std::string> required_tool_ids;
  bool allow_model_invocation = true;
  bool allow_user_invocation = true;
  std::optional<std::string> content_hash;
  std::optional<std::string> cached_instructions;
  bool is_enabled = true;
  std::string created_at;
  std::string updated_at;

  OrderedJson to_json() const;
};

OrderedJson skill_file_json(const SkillFile& f);
// The manifest column: absent is NULL, a list its compact JSON array.
std::optional<std::string> encode_files_manifest(const std::optional<std::vector<SkillFile>>& files);

// Live rows only ("Skill not found" / "Failed to retrieve created skill" where a re-read misses).
Skill insert_skill(db::Connection& main, const CreateSkillRequest& req, const std::optional<std::string>& id);
std::optional<Skill> fetch_skill(db::Connection& main, const std::string& id);
std::vector<Skill> fetch_all_skills(db::Connection& main);  // by source, then name
// Rewrites every column from the request. Without `restore` only a live row is changed; with
// it the row, tombstone or not, is rewritten and its deletion cleared.
Skill update_skill_row(db::Connection& main, const std::string& id, const CreateSkillRequest& req, bool restore);
// Every row of the source, tombstones included (second: deleted), by name.
std::vector<std::pair<Skill, bool>> fetch_skills_by_source(db::Connection& main, const std::string& source);
// Live user skills with a manifest, each with its files' hashes in manifest order.
std::vector<std::pair<Skill, std::vector<std::string>>> fetch_synced_user_skills(db::Connection& main);
// The skill's live links, then the row itself, in one transaction.
void soft_delete_skill_row(db::Connection& main, const std::string& id);
void set_all_skill_rows_enabled(db::Connection& main, bool enabled);
// Live rows only; tombstones named in `ids` are passed over. An empty list writes nothing.
void set_skill_rows_enabled(db::Connection& main, const std::vector<std::string>& ids, bool enabled);
// Live rows only: a tombstone is left as it is and answers "Skill not found".
Skill toggle_skill_row(db::Connection& main, const std::string& id);

std::map<std::string, std::string> fetch_skill_local_states(db::Connection& local);
void upsert_skill_local_state(db::Connection& local, const std::string& skill_id, const std::string& content_hash);
void delete_skill_local_state(db::Connection& local, const std::string& skill_id);

}  // namespace qm::catalog
