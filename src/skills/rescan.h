#pragma once
// The one rescan of the skill folders that commands and the sync pass run: resolves the roots,
// lists the folders to scan (built-in, user, then each enabled outside source) and runs the
// reconcile pass.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "src/skills/reconcile.h"

namespace qm::skills {

std::vector<SkillScanDir> build_scan_list(const SkillRoots& roots, db::Connection& main);

// The pass's report, or the text of the failure that ended it (roots not resolvable, or the
// pass's own error). With no blob context every synced skill without files here waits.
std::expected<SkillReconcileReport, std::string> rescan_skills(const db::DbPools& pools,
                                                               const std::optional<BlobStoreContext>& blobs,
                                                               const RootInputs& inputs);

}  // namespace qm::skills
