#pragma once
// The pass's two steps over the container's blob store: the upload before the cycle and the
// daily collection after it. Both log their own failures and never end the pass.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "src/db/sqlite/db.h"
#include "src/state/handles.h"
#include "src/state/managed.h"

namespace qm::sync {

void upload_blobs_step(AppHandle& app, const std::shared_ptr<state::SyncEngineSlot>& slot, db::Pool& synced);
void collect_blobs_step(db::Pool& synced, const std::filesystem::path& container_dir, std::int64_t min_age_secs);

}  // namespace qm::sync
