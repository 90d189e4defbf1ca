/*
 * Loads skill folders from disk, compares them with the skills table and brings the two into line.
 * reconcile_skills is the way in: under one lock it scans the listed folders, groups the results
 * by source and reconciles one source after another. For ordinary sources the folder wins and the
 * row follows. The user's own skills get a three-way comparison of folder hash, row hash and the
 * hash last recorded in the local store, which tells an edit made here from one that arrived by
 * sync. Folders that failed to load are carried separately, so their rows are not taken for
 * removed.
 */
#include "src/skills/reconcile.h"

#include <map>
#include <mutex>
#include <set>

#include "platform/ids/uuid.h"
#include "platform/log/log.h"
#include "platform/text/utf8_lossy.h"
#include "src/db/sqlite/db.h"
#include "src/skills/manifest.h"
#include "src/skills/skill_md.h"

namespace qm::skills {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kScanTarget = "quillmere_desktop_lib::skills::scanner";
constexpr std::string_view kReconcileTarget = "quillmere_desktop_lib::skills::reconcile";

// Every run of the pass, whoever starts it, runs alone.
std::mutex reconcile_lock;


void scan_skill_dir(const SkillScanDir& scan, ScanResult& out) {
  std::error_code ec;
  (void)fs::status(scan.path, ec);
  if (ec) {
    qm::log::debug(kScanTarget, "📋 [skill_scanner] Directory does not exist, skipping: {}", scan.path.string());
    return;
  }
  fs::directory_iterator it(scan.path, ec);
  if (ec) {
    qm::log::warn(kScanTarget, "⚠️ [skill_scanner] Failed to read directory {}: {}", scan.path.string(), ec.message());
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !is_valid_skill_dir_name(name)) continue;
    const fs::path file = it->path() / kSkillFileName;
    std::error_code fe;
    // A folder without this file is neither found nor unloaded, so the reconcile step treats a row
    // with that path as having no folder.
    if (!fs::is_regular_file(file, fe)) continue;
    auto loaded = load_skill_dir(it->path(), scan.source);
    if (!loaded && loaded.error().refused) {
      // Not a skill at all, the same in every run: its row, if an earlier run made one, goes.
      qm::log::warn(kScanTarget, "⚠️ [skill_scanner] Skipping {}: {}", it->path().string(), loaded.error().text);
      continue;
    }
    if (!loaded) {
      qm::log::warn(kScanTarget, "⚠️ [skill_scanner] Failed to parse {}: {}", file.string(), loaded.error().text);
      // The folder name is recorded, not the skill's display name, because unloaded_here compares
      // it with the row's path.
      out.unloaded.push_back({scan.source, name});
      continue;
    }
    qm::log::debug(kScanTarget, "📋 [skill_scanner] Found skill: {} ({})", loaded->name, scan.source);
    out.found.push_back(std::move(*loaded));
  }
}

using Pools = db::DbPools;

// Makes the row follow the folder, then records the folder's hash as the state this device last
// agreed on. If the second write fails, the next pass finds equal row and folder hashes and fills
// in the local hash. With restore set, the skill comes back enabled; otherwise the row's own
// switch is kept.
void restore_skill_with_hash(const Pools& pools, const catalog::Skill& row, const DiscoveredSkill& found,
                             SkillReconcileReport& report, bool restore) {
  auto req = build_skill_record(found);
  req.is_enabled = restore ? true : row.is_enabled;
  catalog::update_skill_row(*pools.main->acquire(), row.id, req, restore);
  catalog::upsert_skill_local_state(*pools.local->acquire(), row.id, found.content_hash);
  report.changed = true;
}

bool unloaded_here(const std::vector<UnloadedSkillDir>& unloaded, const std::string& source, const std::string& path) {
  for (const auto& u : unloaded)
    if (u.source == source && u.path == path) return true;
  return false;
}

// Indexes one non-user source. The rows are read once, each paired with its deleted flag, and
// every found folder updates, revives or inserts a row; a failure is logged and the next folder
// still gets its turn.
void reconcile_source_skills(const Pools& pools, const std::string& source, const std::vector<DiscoveredSkill>& found,
                             const std::vector<UnloadedSkillDir>& unloaded, SkillReconcileReport& report) {
  auto rows = catalog::fetch_skills_by_source(*pools.main->acquire(), source);
  std::set<std::string> claimed;
  for (const auto& skill : found) {
    auto req = build_skill_record(skill);
    const std::pair<catalog::Skill, bool>* row = nullptr;
    // An id from the skill text is the stronger match, so a builtin skill keeps its row when its
    // name changes. The name is tried only when no row has that id.
    if (skill.id) {
      for (const auto& r : rows)
        if (r.first.id == *skill.id) {
          row = &r;
          break;
        }
    }
    if (!row) {
      for (const auto& r : rows)
        if (r.first.name == skill.name) {
          row = &r;
          break;
        }
    }
    try {
      if (row) {
        // Claimed before the update is tried: if the write throws, the row must still not count as
        // stale below.
        claimed.insert(row->first.id);
        if (row->second) {
          catalog::update_skill_row(*pools.main->acquire(), row->first.id, req, true);
          report.changed = true;
        } else if (!skill_matches_row(row->first, skill)) {
          // build_skill_record sets is_enabled to true, so the row's value is copied back or a
          // disabled skill would be switched on by a mere edit.
          req.is_enabled = row->first.is_enabled;
          catalog::update_skill_row(*pools.main->acquire(), row->first.id, req, false);
          report.changed = true;
        }
      } else {
        auto inserted = catalog::insert_skill(*pools.main->acquire(), req, skill.id);
        claimed.insert(inserted.id);
        report.changed = true;
      }
    } catch (const std::exception& e) {
      qm::log::warn(kReconcileTarget, "⚠️ [skills] Failed to index '{}' ({}): {}", skill.name, source, e.what());
    }
  }
  // Builtin rows are never removed here, even when their folder is missing from the scan.
  if (source == "builtin" || rows.empty()) return;
  for (const auto& [row, deleted] : rows) {
    if (deleted || claimed.count(row.id)) continue;
    // A folder that is there but could not be read this run is not a skill that went away.
    if (unloaded_here(unloaded, source, row.path)) continue;
    qm::log::info(kReconcileTarget, "[skills] Removing stale skill '{}' ({})", row.name, source);
    catalog::soft_delete_skill_row(*pools.main->acquire(), row.id);
    report.changed = true;
  }
}

// Reconciles the user's skills in two phases: rows against the folder of their path, then folders
// whose path no row has. The local hash serves as the common base. Say it is A: row B with folder
// A is an incoming edit, row A with folder B is an edit made here, and row C with folder B is a
// conflict, which this device's files win.
void reconcile_user_skills(const Pools& pools, const SkillRoots& roots, const std::vector<DiscoveredSkill>& found,
                           const std::vector<UnloadedSkillDir>& unloaded, SkillReconcileReport& report,
                           const std::optional<BlobStoreContext>& blobs) {
  auto rows = catalog::fetch_skills_by_source(*pools.main->acquire(), "user");
  auto local = catalog::fetch_skill_local_states(*pools.local->acquire());

  std::map<std::string, const DiscoveredSkill*> found_by_path;
  for (const auto& f : found) found_by_path[f.path] = &f;

  // Several rows may share a path, and one is picked: a live row beats a deleted one, and between
  // two of the same kind the later updated_at wins, with the first seen kept on a tie. The map
  // holds pointers into rows, so rows must not change while it is in use.
  std::map<std::string, const std::pair<catalog::Skill, bool>*> row_by_path;
  for (const auto& r : rows) {
    auto [it, fresh] = row_by_path.emplace(r.first.path, &r);
    if (fresh) continue;
    const auto& kept = *it->second;
    const bool kept_live = !kept.second, new_live = !r.second;
    if (new_live != kept_live) {
      if (new_live) it->second = &r;
    } else if (r.first.updated_at > kept.first.updated_at) {
      it->second = &r;
    }
  }

  // Phase 1: every indexed row against the folder of its path.
  for (const auto& [path, entry] : row_by_path) {
    const catalog::Skill& row = entry->first;
    const bool deleted = entry->second;
    auto fit = found_by_path.find(path);
    const DiscoveredSkill* here = fit == found_by_path.end() ? nullptr : fit->second;
    auto lit = local.find(row.id);
    const std::optional<std::string> local_hash =
        lit == local.end() ? std::nullopt : std::optional<std::string>(lit->second);

    if (!here && unloaded_here(unloaded, "user", path)) {
      // The folder is there but could not be read: neither a deletion to carry to the other
      // devices nor a folder to replace.
      qm::log::warn(kReconcileTarget, "⚠️ [skills] Skill folder '{}' could not be read; keeping '{}' as it is", path, row.name);
      continue;
    }
    if (deleted) {
      if (here) {
        // The folder is still what this device last recorded, so the deletion applies to it. A
        // folder edited since then, or one with no recorded hash, takes the other branch and
        // revives the row instead.
        if (local_hash && *local_hash == here->content_hash) {
          qm::log::info(kReconcileTarget, "[skills] '{}' was deleted on another device; moving its folder to trash", row.name);
          auto moved = move_skill_to_trash(roots, here->dir);
          // Throwing here ends the pass with the local hash still in place, so the next pass tries
          // the move again.
          if (!moved) throw SkillFetchError(moved.error());
          catalog::delete_skill_local_state(*pools.local->acquire(), row.id);
          report.changed = true;
        } else {
          restore_skill_with_hash(pools, row, *here, report, true);
        }
      } else if (local_hash) {
        // Row and folder are both gone, so the record goes too. Left behind, it would make a later
        // revival of the row look like a folder removed on this device, and the skill would be
        // deleted again.
        catalog::delete_skill_local_state(*pools.local->acquire(), row.id);
      }
      continue;
    }
    if (!here) {
      // A recorded hash means the files were here once, so their absence is a deletion by this
      // device. Without one they have not arrived yet and are fetched.
      if (local_hash) {
        qm::log::info(kReconcileTarget, "[skills] Skill folder '{}' was removed here; deleting the skill", row.path);
        // The row goes first. If the second write fails, the next pass sees a deleted row without
        // a folder and just clears the hash; in the other order, a live row without a hash would
        // have its folder fetched back.
        catalog::soft_delete_skill_row(*pools.main->acquire(), row.id);
        catalog::delete_skill_local_state(*pools.local->acquire(), row.id);
        report.changed = true;
      } else {
        materialize_synced_skill(blobs, pools, roots, row, report);
      }
      continue;
    }
    const std::string& folder_hash = here->content_hash;
    // Equal hashes mean the files agree, but the row's other fields or the local hash may still
    // lag behind.
    if (row.content_hash && *row.content_hash == folder_hash) {
      if (!skill_matches_row(row, *here)) {
        restore_skill_with_hash(pools, row, *here, report, false);
      } else if (!(local_hash && *local_hash == folder_hash)) {
        catalog::upsert_skill_local_state(*pools.local->acquire(), row.id, folder_hash);
      }
      continue;
    }
    // The folder is unchanged since the recorded state while the row's hash differs, so the newer
    // content is on the row's side.
    if (local_hash && *local_hash == folder_hash) {
      // Row and local hash both differ from the folder but not from each other when only this
      // device edited; that case falls to the last branch and needs no warning. So does a folder
      // with no recorded hash.
      materialize_synced_skill(blobs, pools, roots, row, report);
    } else if (local_hash && !(row.content_hash && *row.content_hash == *local_hash)) {
      qm::log::warn(kReconcileTarget, "[skills] '{}' changed here and on another device; keeping this device's files",
                    row.name);
      restore_skill_with_hash(pools, row, *here, report, false);
    } else {
      restore_skill_with_hash(pools, row, *here, report, false);
    }
  }

  // Phase 2: folders without a row of their path.
  for (const auto& [path, skill] : found_by_path) {
    if (row_by_path.count(path)) continue;
    const std::pair<catalog::Skill, bool>* same = nullptr;
    // The search covers all rows, deleted ones included, so a new folder can take over a deleted
    // row of the same name.
    for (const auto& r : rows)
      if (r.first.name == skill->name) {
        same = &r;
        break;
      }
    // A live row keeps its name as long as its own folder is there, readable or not. With a row
    // "notes" at path "notes", a folder "notes-copy" whose text also names itself "notes" is
    // skipped.
    if (same && !same->second &&
        (found_by_path.count(same->first.path) || unloaded_here(unloaded, "user", same->first.path))) {
      qm::log::warn(kReconcileTarget, "⚠️ [skills] Skipping '{}': another skill folder already uses the name '{}'", path,
                    skill->name);
      continue;
    }
    // Set only by an insert, since restore_skill_with_hash records the local hash and the change
    // itself.
    std::optional<std::string> new_id;
    try {
      if (!same) {
        new_id = catalog::insert_skill(*pools.main->acquire(), build_skill_record(*skill), std::nullopt).id;
      } else {
        restore_skill_with_hash(pools, same->first, *skill, report, same->second);
      }
    } catch (const std::exception& e) {
      qm::log::warn(kReconcileTarget, "⚠️ [skills] Failed to index '{}': {}", skill->name, e.what());
      continue;
    }
    if (new_id) {
      catalog::upsert_skill_local_state(*pools.local->acquire(), *new_id, skill->content_hash);
      report.changed = true;
    }
  }
}

}  // namespace

std::expected<DiscoveredSkill, SkillReadError> load_skill_dir(const fs::path& dir, const std::string& source) {
  // One handle on the folder for both reads, so the text and the manifest come from the same
  // folder even if it is swapped meanwhile.
  auto handle = open_skill_folder(dir);
  if (!handle) return std::unexpected(handle.error());
  auto text = read_skill_md(handle->get(), dir);
  if (!text) return std::unexpected(text.error());
  // Passed on as not refused, so the scan lists the folder as unloaded and its row survives.
  if (!text::is_valid_utf8(*text)) return std::unexpected(SkillReadError{std::string(kNotUtf8), false});
  ParsedSkillMd md = parse_skill_md(*text);
  auto manifest = build_files_manifest(handle->get(), dir);
  if (!manifest) return std::unexpected(SkillReadError{manifest.error(), false});
  DiscoveredSkill s;
  std::string folder = dir.filename().string();
  // A path with a trailing slash, such as "skills/notes/", has an empty filename and ends up here.
  if (folder.empty() || !text::is_valid_utf8(folder)) folder = "unknown";
  s.name = md.name ? *md.name : folder;
  s.source = source;
  s.path = folder;
  s.dir = dir;
  // The hash must be taken before the next line moves the manifest away.
  s.content_hash = compute_skill_content_hash(*manifest);
  s.files_manifest = std::move(*manifest);
  if (source == "builtin" && md.id && qm::parse_uuid(*md.id)) s.id = md.id;
  s.description = md.description;
  s.icon = md.icon;
  s.required_tool_ids = md.required_tools.value_or(std::vector<std::string>{});
  s.instructions = std::move(md.body);
  s.allow_model_invocation = !md.disable_model_invocation;
  s.allow_user_invocation = !md.disable_user_invocation;
  return s;
}

std::vector<std::string> format_name_counts(const std::vector<std::string>& names,
                                            const std::vector<DiscoveredSkill>& found) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::size_t count = 0;
    // The comparison adds 0 or 1. Names "builtin" and "user" with two user skills found give "0
    // builtin" and "2 user".
    for (const auto& f : found) count += f.source == n;
    out.push_back(std::to_string(count) + " " + n);
  }
  return out;
}

ScanResult scan_skill_dirs(const std::vector<SkillScanDir>& dirs) {
  ScanResult out;
  std::vector<std::string> names;
  for (const auto& d : dirs) {
    scan_skill_dir(d, out);
    names.push_back(d.source);
  }
  std::string counts;
  for (const auto& c : format_name_counts(names, out.found)) counts += (counts.empty() ? "" : ", ") + c;
  qm::log::info(kScanTarget, "📋 [skill_scanner] Discovered {} skill(s) ({})", out.found.size(), counts);
  return out;
}

catalog::CreateSkillRequest build_skill_record(const DiscoveredSkill& found) {
  catalog::CreateSkillRequest r;
  r.name = found.name;
  r.source = found.source;
  r.path = found.path;
  r.description = found.description;
  r.icon = found.icon;
  r.required_tool_ids = found.required_tool_ids;
  r.allow_model_invocation = found.allow_model_invocation;
  r.allow_user_invocation = found.allow_user_invocation;
  r.content_hash = found.content_hash;
  r.cached_instructions = found.instructions;
  r.is_enabled = true;
  // Only user rows carry the manifest, which lists the files to fetch on another device.
  if (found.source == "user") r.files_manifest = found.files_manifest;
  return r;
}

// Tells whether the row already says what the folder says. A row lacking its hash or cached
// instructions never matches and is written again. is_enabled is left out because it is not read
// from the folder.
bool skill_matches_row(const catalog::Skill& row, const DiscoveredSkill& found) {
  return row.content_hash && *row.content_hash == found.content_hash && row.path == found.path &&
         row.name == found.name && row.description == found.description && row.icon == found.icon &&
         row.required_tool_ids == found.required_tool_ids &&
         row.allow_model_invocation == found.allow_model_invocation &&
         row.allow_user_invocation == found.allow_user_invocation && row.cached_instructions &&
         *row.cached_instructions == found.instructions;
}

SkillReconcileReport reconcile_skills(const db::DbPools& pools, const SkillRoots& roots,
                                      const std::vector<SkillScanDir>& dirs,
                                      const std::optional<BlobStoreContext>& blobs) {
  // Taken before the scan, so that no other pass can change folders or rows between looking and
  // acting.
  std::lock_guard lock(reconcile_lock);
  ScanResult scan = scan_skill_dirs(dirs);
  std::map<std::string, std::vector<DiscoveredSkill>> groups;
  for (auto& f : scan.found) groups[f.source].push_back(f);
  SkillReconcileReport report;
  for (const auto& d : dirs) {
    std::vector<DiscoveredSkill> group;
    // A source should stand only once in dirs: its group is moved out here, and a second entry
    // would be reconciled as if it had no folders.
    if (auto it = groups.find(d.source); it != groups.end()) {
      group = std::move(it->second);
      groups.erase(it);
    }
    if (d.source == "user") {
      reconcile_user_skills(pools, roots, group, scan.unloaded, report, blobs);
    } else {
      reconcile_source_skills(pools, d.source, group, scan.unloaded, report);
    }
  }
  std::set<std::string> scanned;
  for (const auto& d : dirs) scanned.insert(d.source);
  for (const auto& s : catalog::fetch_all_skills(*pools.main->acquire())) {
    // Rows of a source that was not scanned, such as an outside source switched off, are
    // soft-deleted. User and builtin rows are exempt.
    if (s.source == "user" || s.source == "builtin" || scanned.count(s.source)) continue;
    catalog::soft_delete_skill_row(*pools.main->acquire(), s.id);
    report.changed = true;
  }
  return report;
}

}  // namespace qm::skills
