/*
 * Works out where skill folders live and moves them between those places. resolve_skill_roots
 * builds the set of paths from its inputs and then empties the legacy folder into the user folder,
 * so a caller gets roots only once that move has succeeded. The lookups and move_skill_to_trash
 * work on the resulting SkillRoots and keep no state of their own.
 */
#include "src/skills/roots.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/ids/uuid.h"
#include "platform/log/log.h"
#include "platform/text/utf8_lossy.h"
#include "src/db/catalog/settings.h"
#include "src/services/storage.h"
#include "src/skills/skill_md.h"

namespace qm::skills {
namespace fs = std::filesystem;

const OutsideSource* find_outside_source(std::string_view name) {
  for (const auto& s : kOutsideSources)
    if (s.name == name) return &s;
  return nullptr;
}

std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

// Only joins paths and touches no disk. Without a home folder there are no outside sources and no
// legacy folder.
SkillRoots build_skill_roots(const fs::path& builtin, const std::optional<fs::path>& home, const fs::path& app_data) {
  SkillRoots r;
  r.builtin = builtin;
  r.user = app_data / "skills";
  r.trash = app_data / "skills-trash";
  if (home) {
    for (const auto& s : kOutsideSources)
      r.sources.push_back({std::string(s.name), fs::path(home->native() + "/" + std::string(s.relative_folder))});
    r.legacy = *home / kLegacySkillsFolder;
  }
  return r;
}

RootInputs program_root_inputs() {
  RootInputs in{services::resolve_app_data_dir(), std::nullopt, std::nullopt};
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) in.resource_dir = exe.parent_path() / "resources";
  // An empty HOME counts as unset; otherwise the outside folders would become relative paths.
  if (const char* home = std::getenv("HOME"); home && *home) in.home = fs::path(home);
  return in;
}

namespace {

// Moves the legacy folder's entries into the user folder, one rename each.
std::expected<void, std::string> move_legacy(const SkillRoots& roots) {
  if (!roots.legacy) return {};
  std::error_code ec;
  if (!fs::is_directory(*roots.legacy, ec)) return {};
  // The legacy path may be a link to the user folder. Without this check every entry would be
  // found in place already, and the remove at the end would delete the link.
  if (fs::equivalent(*roots.legacy, roots.user, ec)) return {};
  const std::string context =
      "Failed to move skills from ~/" + std::string(kLegacySkillsFolder) + " to " + roots.user.string() + ": ";
  std::size_t moved = 0;
  fs::directory_iterator it(*roots.legacy, ec);
  if (ec) return std::unexpected(context + ec.message());
  // Entries are collected first, because renaming while iterating leaves it unspecified what the
  // iterator still returns.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(context + ec.message());
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    fs::create_directories(roots.user, ec);
    if (ec) return std::unexpected(context + ec.message());
    const fs::path dest = roots.user / entry.filename();
    // An entry already in the user folder wins and the legacy one stays put. symlink_status makes
    // even a dangling link count as existing, which rename would otherwise replace.
    if (fs::exists(fs::symlink_status(dest, ec))) continue;
    fs::rename(entry, dest, ec);
    // Entries moved so far stay moved, and the next run goes on with the rest.
    if (ec) return std::unexpected(context + ec.message());
    ++moved;
  }
  fs::remove(*roots.legacy, ec);  // only when it is empty now; errors do not matter
  if (moved > 0)
    qm::log::info("quillmere_desktop_lib::skills", "[skills] Moved {} item(s) from ~/{} to {}", moved, kLegacySkillsFolder,
                  roots.user.string());
  return {};
}

}  // namespace

std::expected<SkillRoots, std::string> resolve_skill_roots(const RootInputs& in) {
  if (!in.app_data) return std::unexpected("Failed to get app data dir: " + in.app_data.error());
  const fs::path builtin = in.resource_dir ? *in.resource_dir / "builtin-skills" : *in.app_data / "builtin-skills";
  SkillRoots roots = build_skill_roots(builtin, in.home, *in.app_data);
  if (auto moved = move_legacy(roots); !moved) return std::unexpected(moved.error());
  return roots;
}

std::expected<SkillRoots, std::string> resolve_skill_roots() { return resolve_skill_roots(program_root_inputs()); }

// Gives the path without checking that it exists. An invalid name or a source without a root
// yields nothing.
std::optional<fs::path> resolve_skill_dir(const SkillRoots& roots, std::string_view source, std::string_view dir_name) {
  if (!is_valid_skill_dir_name(dir_name)) return std::nullopt;
  if (source == "builtin") return roots.builtin / dir_name;
  if (source == "user") return roots.user / dir_name;
  for (const auto& s : roots.sources)
    if (s.name == source) return s.folder / dir_name;
  return std::nullopt;
}

std::optional<fs::path> find_skill_file(const SkillRoots& roots, std::string_view source, std::string_view dir_name) {
  auto dir = resolve_skill_dir(roots, source, dir_name);
  if (!dir) return std::nullopt;
  fs::path file = *dir / "SKILL.md";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::expected<fs::path, std::string> move_skill_to_trash(const SkillRoots& roots, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(roots.trash, ec);
  if (ec) return std::unexpected(ec.message());
  std::string name = folder.filename().string();
  // Text that utf8_lossy leaves unchanged is valid UTF-8; any other name is replaced.
  if (name.empty() || text::utf8_lossy(name) != name) name = "skill";
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
  const std::string uuid = qm::uuid_v7();
  // The uuid's tail is used because a version 7 uuid starts with the time: its first 8 digits
  // change only every 65536 ms, so quick moves would share them.
  const fs::path dest = roots.trash / (name + "-" + stamp + "-" + uuid.substr(uuid.size() - 8));
  // rename works only within one file system; build_skill_roots puts the user and trash folders
  // both under app data.
  fs::rename(folder, dest, ec);
  if (ec) return std::unexpected("move " + folder.string() + " to trash: " + ec.message());
  return dest;
}

// A source is on unless its setting is exactly "false". A missing setting or a failed read counts
// as on, so a store error does not cost a source its rows.
bool is_skill_source_enabled(db::Connection& main, std::string_view settings_key) {
  try {
    auto v = catalog::read_setting(main, std::string(settings_key));
    return !(v && *v == "false");
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace qm::skills
