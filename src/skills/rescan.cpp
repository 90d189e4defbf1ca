/*
 * Prepares and starts one reconcile pass: it resolves the roots, makes sure the user folder
 * exists, builds the scan list and turns any exception into error text.
 */
#include "src/skills/rescan.h"

#include "platform/log/log.h"
#include "src/db/sqlite/db.h"

namespace qm::skills {

std::vector<SkillScanDir> build_scan_list(const SkillRoots& roots, db::Connection& main) {
  std::vector<SkillScanDir> list{{roots.builtin, "builtin"}, {roots.user, "user"}};
  for (const auto& outside : kOutsideSources) {
    const SkillSource* known = nullptr;
    for (const auto& s : roots.sources)
      if (s.name == outside.name) known = &s;
    // With no home folder known, roots.sources is empty and just the builtin and user folders are
    // listed.
    if (!known) continue;
    // Leaving a source off the list has an effect: reconcile_skills soft-deletes the rows of
    // sources it was not given.
    if (is_skill_source_enabled(main, outside.settings_key)) list.push_back({known->folder, known->name});
  }
  return list;
}

std::expected<SkillReconcileReport, std::string> rescan_skills(const db::DbPools& pools,
                                                               const std::optional<BlobStoreContext>& blobs,
                                                               const RootInputs& inputs) {
  auto roots = resolve_skill_roots(inputs);
  if (!roots) return std::unexpected(roots.error());
  std::error_code ec;
  std::filesystem::create_directories(roots->user, ec);
  // Only a warning, as the other sources can still be scanned.
  if (ec)
    qm::log::warn("quillmere_desktop_lib::commands::skills", "⚠️ [scan_skills] Failed to create user skills dir: {}",
                  ec.message());
  std::vector<SkillScanDir> list;
  try {
    list = build_scan_list(*roots, *pools.main->acquire());
    return reconcile_skills(pools, *roots, list, blobs);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // A refused blob never sets `locked` (see SkillReconcileReport), so the needs-unlock latch
  // and "sync-locked" are left to the sync pass.
}

}  // namespace qm::skills
