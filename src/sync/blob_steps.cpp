#include "src/sync/blob_steps.h"

namespace qm::sync {

// The blob sync (src/blob_sync) is not linked into this build yet: no blob is uploaded or
// collected, so attachments stay on the device that holds them.
void upload_blobs_step(AppHandle&, const std::shared_ptr<state::SyncEngineSlot>&, db::Pool&) {}
void collect_blobs_step(db::Pool&, const std::filesystem::path&, std::int64_t) {}

}  // namespace qm::sync
