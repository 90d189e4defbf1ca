#pragma once
// The skill folders of this device: the built-in, user and outside-source roots, the trash,
// and the lookups from a stored skill (source, folder name) to its folder and "SKILL.md".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::db { class Connection; }

namespace qm::skills {

struct SkillSource {
  std::string name;
  std::filesystem::path folder;
};

struct SkillRoots {
  std::filesystem::path builtin;
  std::filesystem::path user;
  std::filesystem::path trash;
  std::vector<SkillSource> sources;  // outside sources, in table order; empty without a home
  std::optional<std::filesystem::path> legacy;
};

// The outside sources: name, folder under the home folder, settings key of the switch.
struct OutsideSource {
  std::string_view name;
  std::string_view relative_folder;
  std::string_view settings_key;
};
inline constexpr OutsideSource kOutsideSources[] = {
    {"claude", ".claude/skills", "skill_source_claude_enabled"},
    {"agents", ".agents/skills", "skill_source_agents_enabled"},
};
const OutsideSource* find_outside_source(std::string_view name);

inline constexpr std::string_view kLegacySkillsFolder = ".quillmere/skills";

SkillRoots build_skill_roots(const std::filesystem::path& builtin, const std::optional<std::filesystem::path>& home,
                             const std::filesystem::path& app_data);

// Where the roots come from; the program's own resolution fills it from the environment.
struct RootInputs {
  std::expected<std::filesystem::path, std::string> app_data;
  std::optional<std::filesystem::path> resource_dir;  // none when it cannot be resolved
  std::optional<std::filesystem::path> home;          // none when unknown or empty
};
RootInputs program_root_inputs();

// Builds the roots and moves what the legacy folder holds into the user folder (entries whose
// name is taken there stay). Fails with "Failed to get app data dir: ..." or
// "Failed to move skills from ~/.quillmere/skills to {folder}: ...".
std::expected<SkillRoots, std::string> resolve_skill_roots(const RootInputs& in);
std::expected<SkillRoots, std::string> resolve_skill_roots();

std::optional<std::filesystem::path> resolve_skill_dir(const SkillRoots& roots, std::string_view source,
                                                       std::string_view dir_name);
// The skill's "SKILL.md" when it is a regular file (links followed).
std::optional<std::filesystem::path> find_skill_file(const SkillRoots& roots, std::string_view source,
                                                     std::string_view dir_name);

// Renames `folder` into the trash as "{name}-{%Y%m%dT%H%M%S}-{last 8 of a UUID v7}". Fails with
// "move {folder} to trash: {cause}", or the system's text when the trash cannot be created.
std::expected<std::filesystem::path, std::string> move_skill_to_trash(const SkillRoots& roots,
                                                                      const std::filesystem::path& folder);

// Off only when the stored value is exactly "false"; a missing key or a failed read is on.
bool is_skill_source_enabled(db::Connection& main, std::string_view settings_key);

// A path as text, with what is not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace qm::skills
