#pragma once
// The skill reconcile pass: scans the skill folders, indexes ordinary sources folder-to-row,
// and carries edits and deletions of the user's own (synced) skills between this device's
// folders and the synced rows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/db/catalog/skills.h"
#include "src/db/sqlite/init.h"
#include "src/skills/materialize.h"
#include "src/skills/roots.h"
#include "src/skills/skill_files.h"

namespace qm::skills {

struct SkillScanDir {
  std::filesystem::path path;
  std::string source;
};

struct DiscoveredSkill {
  std::string name;
  std::string source;
  std::string path;  // the folder's own name
  std::filesystem::path dir;
  std::vector<catalog::SkillFile> files_manifest;
  std::string content_hash;
  std::optional<std::string> id;  // builtin skills only, when a UUID
  std::optional<std::string> description;
  std::optional<std::string> icon;
  std::vector<std::string> required_tool_ids;
  std::string instructions;
  bool allow_model_invocation = true;
  bool allow_user_invocation = true;
};

// A skill folder with a "SKILL.md" that could not be loaded this run.
struct UnloadedSkillDir {
  std::string source;
  std::string path;
};

struct ScanResult {
  std::vector<DiscoveredSkill> found;
  std::vector<UnloadedSkillDir> unloaded;
};

// Loads one skill folder; fails when "SKILL.md" cannot be read (or is refused: see
// skill_files.h) or the manifest cannot be built.
std::expected<DiscoveredSkill, SkillReadError> load_skill_dir(const std::filesystem::path& dir,
                                                              const std::string& source);
ScanResult scan_skill_dirs(const std::vector<SkillScanDir>& dirs);
// "{count} {name}" for each name, counting found skills of that source.
std::vector<std::string> format_name_counts(const std::vector<std::string>& names,
                                            const std::vector<DiscoveredSkill>& found);

catalog::CreateSkillRequest build_skill_record(const DiscoveredSkill& found);
bool skill_matches_row(const catalog::Skill& row, const DiscoveredSkill& found);

// Holds the process-wide reconcile lock for its whole run. Throws the first failure that ends
// the pass (a store error, a trash move, a materialisation failure).
SkillReconcileReport reconcile_skills(const db::DbPools& pools, const SkillRoots& roots,
                                      const std::vector<SkillScanDir>& dirs,
                                      const std::optional<BlobStoreContext>& blobs);

}  // namespace qm::skills
