/*
 * Serves the skill commands: listing, switching, editing, creating and deleting skills, and
 * showing their folders. A skill has a database row and a SKILL.md on disk. Edits to the file are
 * followed by a rescan, which brings the rows in line before the skill is read back. Rows sent to
 * the page pass through attach_local_path, which needs the skill roots. Commands that change rows
 * resolve these roots before the change, so that a failure there leaves the database as it was.
 * Errors reach the caller as CommandError.
 */
#include "src/commands/skills/skills.h"

#include <cstdio>
#include <fstream>

#include "platform/shell/plugins/opener.h"
#include "platform/text/debug_quote.h"
#include "platform/text/utf8_lossy.h"
#include "src/commands/common.h"
#include "src/db/catalog/histories.h"
#include "src/db/catalog/settings.h"
#include "src/db/catalog/skills.h"
#include "src/skills/skill_files.h"
#include "src/sync/skill_blobs.h"

namespace qm::commands::skills {
namespace fs = std::filesystem;
namespace sk = qm::skills;
using catalog::Skill;

namespace {

// Turns the error value into a CommandError, so the commands can use the roots without a check.
sk::SkillRoots roots_or_throw() {
  auto roots = sk::resolve_skill_roots();
  if (!roots) throw CommandError(roots.error());
  return std::move(*roots);
}

// Takes the list by value and moves each skill out of it, keeping the order of the list.
ordered_json skills_json(std::vector<Skill> list, const sk::SkillRoots& roots) {
  ordered_json out = ordered_json::array();
  for (auto& s : list) out.push_back(attach_local_path(std::move(s), roots).to_json());
  return out;
}

// For commands that cannot go on without the row; get_skill answers null for an unknown id
// instead.
Skill live_skill_or_throw(state::AppState& st, const std::string& id) {
  auto s = catalog::fetch_skill(*synced(st), id);
  if (!s) throw CommandError("Skill not found");
  return std::move(*s);
}

// Shows a folder in the file manager: its parent opened (the desktop's opener cannot select an
// item), the folder itself when it has no parent.
std::expected<void, std::string> reveal_in_file_manager(const fs::path& folder) {
  return shell::opener::reveal_item_in_dir(shell::opener::Config{}, {folder.string()});
}

std::string skill_error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

// Empty when there is no sync engine. A rescan still runs then, just without a blob store.
std::optional<sk::BlobStoreContext> get_blob_store_context(state::AppState& st) {
  if (!st.sync_engine) return std::nullopt;
  return qm::sync::skill_blob_context(*st.sync_engine);
}

std::expected<sk::SkillReconcileReport, std::string> rescan_skills(state::AppState& st) {
  return sk::rescan_skills(st.db, get_blob_store_context(st), sk::program_root_inputs());
}

// Sets local_path to the folder that holds the skill's file, not to the file itself. A skill whose
// file is not found gets none, and a value it had before is replaced either way.
Skill attach_local_path(Skill skill, const sk::SkillRoots& roots) {
  auto file = sk::find_skill_file(roots, skill.source, skill.path);
  skill.local_path = file ? std::optional<std::string>(sk::path_text(file->parent_path())) : std::nullopt;
  return skill;
}

namespace ipc {

ordered_json list_skills(Call& call) {
  auto& st = app_state(call);
  auto roots = roots_or_throw();
  return skills_json(catalog::fetch_all_skills(*synced(st)), roots);
}

ordered_json get_skill(Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  auto roots = roots_or_throw();
  auto s = catalog::fetch_skill(*synced(st), id);
  if (!s) return nullptr;
  return attach_local_path(std::move(*s), roots).to_json();
}

ordered_json create_skill(Call& call) {
  auto& st = app_state(call);
  auto req = call.arg<catalog::CreateSkillRequest>("req");
  auto roots = roots_or_throw();
  return attach_local_path(catalog::insert_skill(*synced(st), req, std::nullopt), roots).to_json();
}

ordered_json update_skill(Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  auto req = call.arg<catalog::CreateSkillRequest>("req");
  auto roots = roots_or_throw();
  return attach_local_path(catalog::update_skill_row(*synced(st), id, req, false), roots).to_json();
}

ordered_json delete_skill(Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  Skill s = live_skill_or_throw(st, id);
  // Checked before anything is touched: skills of other sources keep both their files and their
  // row.
  if (s.source != "user")
    throw CommandError("Skills from the '" + s.source + "' source cannot be deleted from Quillmere");
  auto roots = roots_or_throw();
  // The folder goes to the trash before the row is removed, so a failed move leaves the skill
  // listed and the user can try again. A folder that is already gone does not stop the deletion of
  // the row.
  if (auto dir = sk::resolve_skill_dir(roots, "user", s.path)) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is missing still counts as
    // present and is moved.
    if (fs::exists(fs::symlink_status(*dir, ec))) {
      auto moved = sk::move_skill_to_trash(roots, *dir);
      if (!moved) throw CommandError(moved.error());
    }
  }
  catalog::soft_delete_skill_row(*synced(st), id);
  catalog::delete_skill_local_state(*local(st), id);
  return nullptr;
}

ordered_json toggle_skill(Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  auto roots = roots_or_throw();
  return attach_local_path(catalog::toggle_skill_row(*synced(st), id), roots).to_json();
}

ordered_json set_all_skills_enabled(Call& call) {
  auto& st = app_state(call);
  auto enabled = call.arg<bool>("enabled");
  auto roots = roots_or_throw();
  auto conn = synced(st);
  catalog::set_all_skill_rows_enabled(*conn, enabled);
  // Read back through the same connection after the change, so the page gets the whole list with
  // the new states.
  return skills_json(catalog::fetch_all_skills(*conn), roots);
}

ordered_json set_skills_enabled(Call& call) {
  auto& st = app_state(call);
  auto ids = call.arg<std::vector<std::string>>("ids");
  auto enabled = call.arg<bool>("enabled");
  auto roots = roots_or_throw();
  auto conn = synced(st);
  catalog::set_skill_rows_enabled(*conn, ids, enabled);
  // Returns the full list, not just the skills named in `ids`.
  return skills_json(catalog::fetch_all_skills(*conn), roots);
}

ordered_json get_skill_sources(Call& call) {
  auto& st = app_state(call);
  auto roots = roots_or_throw();
  // The folder's presence is checked with an error code, so a path that cannot be read does not
  // make the whole command throw.
  auto row = [](const std::string& source, const fs::path& path, bool enabled, bool always_on, bool synced_) {
    std::error_code ec;
    ordered_json j = ordered_json::object();
    j["source"] = source;
    j["path"] = sk::path_text(path);
    j["enabled"] = enabled;
    j["always_on"] = always_on;
    j["exists"] = fs::exists(fs::status(path, ec));
    j["synced"] = synced_;
    return j;
  };
  ordered_json out = ordered_json::array();
  // The user's own folder comes first, with fixed flags: no setting is read for it.
  out.push_back(row("user", roots.user, true, true, true));
  auto conn = synced(st);
  for (const auto& outside : sk::kOutsideSources) {
    // The outer loop sets the order of the rows, the inner one finds the folder by name. A source
    // without a resolved folder gets no row.
    for (const auto& s : roots.sources) {
      if (s.name != outside.name) continue;
      out.push_back(row(s.name, s.folder, sk::is_skill_source_enabled(*conn, outside.settings_key), false, false));
      break;
    }
  }
  return out;
}

ordered_json set_skill_source_enabled(Call& call) {
  auto& st = app_state(call);
  auto source = call.arg<std::string>("source");
  auto enabled = call.arg<bool>("enabled");
  // Only names in the table of outside sources have a settings key, so any other name is refused
  // before something is written.
  const auto* outside = sk::find_outside_source(source);
  if (!outside) throw CommandError("Unknown skill source: " + source);
  // Stored as the text "true" or "false" under the key that get_skill_sources passes to
  // is_skill_source_enabled. No rescan is started here.
  catalog::write_setting(*synced(st), std::string(outside->settings_key), enabled ? "true" : "false");
  return nullptr;
}

ordered_json open_skills_directory(Call& call) {
  auto source = call.arg<std::string>("source");
  auto roots = roots_or_throw();
  if (source == "builtin") throw CommandError("Builtin skills ship inside the app");
  std::optional<fs::path> folder;
  if (source == "user") {
    folder = roots.user;
  } else {
    for (const auto& s : roots.sources)
      if (s.name == source) folder = s.folder;
  }
  // Still empty when the name is neither "user" nor one of the resolved sources.
  if (!folder) throw CommandError("Unknown skill source: " + source);
  std::error_code ec;
  // Creates the folder on first use, so that there is something to show. One that exists already
  // is not an error.
  fs::create_directories(*folder, ec);
  if (ec) throw CommandError("Failed to create skills directory: " + skill_error_text(ec));
  (void)fs::status(*folder, ec);
  if (ec) throw CommandError("Failed to open skills directory: " + skill_error_text(ec));
  if (auto shown = reveal_in_file_manager(*folder); !shown)
    throw CommandError("Failed to open skills directory: " + shown.error());
  return nullptr;
}

ordered_json open_skill_folder(Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  Skill s = live_skill_or_throw(st, id);
  auto roots = roots_or_throw();
  auto file = sk::find_skill_file(roots, s.source, s.path);
  // A row can be here without its files, so the missing file gets a message of its own. The parent
  // check keeps `folder` from being empty.
  if (!file || !file->has_parent_path()) throw CommandError("This skill's files are not on this device yet");
  const fs::path folder = file->parent_path();
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) throw CommandError("Failed to open skill folder: " + skill_error_text(ec));
  if (auto shown = reveal_in_file_manager(folder); !shown)
    throw CommandError("Failed to open skill folder: " + shown.error());
  return nullptr;
}

ordered_json read_skill_content(Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  Skill s = live_skill_or_throw(st, id);
  auto roots = roots_or_throw();
  auto file = sk::find_skill_file(roots, s.source, s.path);
  if (!file) throw CommandError("This skill's files are not on this device yet");
  auto text = sk::read_skill_md(file->parent_path());
  if (!text) throw CommandError("Failed to read SKILL.md: " + text.error().text);
  // The lossy copy differs from the text as soon as it has to replace a byte sequence that is not
  // UTF-8. Such a file is refused rather than shown altered, because the page could save the
  // altered text back.
  if (text::utf8_lossy(*text) != *text) throw CommandError("Failed to read SKILL.md: " + std::string(sk::kNotUtf8));
  return *text;
}

ordered_json save_skill_content(Call& call) {
  auto& st = app_state(call);
  auto id = call.arg<std::string>("id");
  auto content = call.arg<std::string>("content");
  Skill s = live_skill_or_throw(st, id);
  if (s.source != "user") throw CommandError("Only Quillmere's own skills can be edited here");
  auto roots = roots_or_throw();
  auto file = sk::find_skill_file(roots, "user", s.path);
  if (!file) throw CommandError("This skill's files are not on this device yet");
  // The temporary file and the rename go through the folder's handle and follow no link: a
  // link planted as SKILL.md.tmp must not turn the save into a write somewhere else.
  auto folder = sk::open_skill_folder(file->parent_path());
  if (!folder) throw CommandError("Failed to write SKILL.md: " + folder.error().text);
  // The new text goes to a file beside SKILL.md first. Until the rename below succeeds, SKILL.md
  // keeps its old content, whichever step fails.
  const std::string tmp = std::string(sk::kSkillFileName) + ".tmp";
  {
    // Truncating matters when a temporary file from an earlier attempt is still there: if it were
    // longer than the new text, its tail would remain.
    auto out = fsys::open_regular_write(folder->get(), tmp, {.truncate = true});
    if (!out) throw CommandError("Failed to write SKILL.md: " + (file->parent_path() / tmp).string() + ": " + out.error());
    if (auto w = fsys::write_all(out->get(), content); !w)
      throw CommandError("Failed to write SKILL.md: " + (file->parent_path() / tmp).string() + ": " + w.error());
  }
  // Both names are relative to the same folder handle, so the file lands in the folder opened
  // above even if the path has come to mean another one. The rename replaces SKILL.md in one step:
  // a reader sees the old text or the new one, never a part.
  if (::renameat(folder->get(), tmp.c_str(), folder->get(), std::string(sk::kSkillFileName).c_str()) != 0)
    throw CommandError("Failed to write SKILL.md: " + skill_error_text(std::error_code(errno, std::generic_category())));
  // The file is saved at this point; errors from here on concern the index. The row is then
  // fetched again by id, because the copy read at the start predates the edit.
  if (auto r = rescan_skills(st); !r) throw CommandError(r.error());
  auto again = catalog::fetch_skill(*synced(st), id);
  if (!again) throw CommandError("Skill not found after saving");
  return attach_local_path(std::move(*again), roots).to_json();
}

ordered_json create_user_skill(Call& call) {
  auto& st = app_state(call);
  // Trimmed before use, because the same text serves as folder name, in the messages and in the
  // lookup by path at the end.
  const std::string name = catalog::trim_unicode_space(call.arg<std::string>("dirName"));
  auto content = call.arg<std::string>("content");
  auto roots = roots_or_throw();
  auto dir = sk::resolve_skill_dir(roots, "user", name);
  if (!dir)
    throw CommandError("Invalid skill folder name: " +
                       text::debug_quote(name, text::NulEscape::BackslashZero, text::UnicodeEscape::NonPrintable));
  std::error_code ec;
  // A link counts as taken even if its target is missing. For a free name symlink_status may set
  // `ec`, which is expected here; create_directories sets it anew below.
  if (fs::exists(fs::symlink_status(*dir, ec)) && !ec)
    throw CommandError("A skill folder named '" + name + "' already exists");
  fs::create_directories(*dir, ec);
  if (ec) throw CommandError("Failed to create skill folder: " + skill_error_text(ec));
  {
    std::ofstream out(*dir / "SKILL.md", std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the check, because buffered bytes may not be written until then and a full
    // disk would otherwise go unnoticed. A failed open shows up in the same check.
    out.close();
    if (!out) throw CommandError("Failed to write SKILL.md: cannot write " + (*dir / "SKILL.md").string());
  }
  if (auto r = rescan_skills(st); !r) throw CommandError(r.error());
  // The rescan creates the row, so its id is not known here. The new skill is found by its source
  // and folder name instead.
  for (auto& s : catalog::fetch_all_skills(*synced(st)))
    if (s.source == "user" && s.path == name) return attach_local_path(std::move(s), roots).to_json();
  throw CommandError("The skill was created but could not be indexed (is its name already used?)");
}

ordered_json scan_skills(Call& call) {
  auto& st = app_state(call);
  // The scan comes first, so the list returned already contains what it found.
  if (auto r = rescan_skills(st); !r) throw CommandError(r.error());
  auto roots = roots_or_throw();
  return skills_json(catalog::fetch_all_skills(*synced(st)), roots);
}

}  // namespace ipc
}  // namespace qm::commands::skills
