#pragma once
// The skill commands: the catalogue (list, get, create, update, delete, enable), the sources
// and their folders, a skill's "SKILL.md" text, and the rescan.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"
#include "src/skills/rescan.h"
#include "src/state/app_state.h"

namespace qm::commands::skills {

// A copy of the open sync engine's container and content key, with the sync format's blob
// reader; none while no engine with a key state is open (synced skills without files wait).
std::optional<qm::skills::BlobStoreContext> get_blob_store_context(state::AppState& st);

// Resolves the roots, then runs the reconcile pass with the engine's blob context.
std::expected<qm::skills::SkillReconcileReport, std::string> rescan_skills(state::AppState& st);

catalog::Skill attach_local_path(catalog::Skill skill, const qm::skills::SkillRoots& roots);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler list_skills, get_skill, create_skill, update_skill, delete_skill, toggle_skill, set_all_skills_enabled,
    set_skills_enabled, get_skill_sources, set_skill_source_enabled, open_skills_directory, open_skill_folder,
    read_skill_content, save_skill_content, create_user_skill, scan_skills;
}  // namespace ipc

}  // namespace qm::commands::skills
