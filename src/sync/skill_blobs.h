#pragma once
// The skill reconciliation's view of the blob store: the engine's container and content key,
// with the blob reader of the sync format (decrypt_blob_file) behind the skills' opener.

#include <optional>

#include "src/skills/materialize.h"
#include "src/sync/slot.h"

namespace qm::sync {

skills::BlobStoreContext skill_blob_context(const BlobStoreContext& ctx);
// get_blob_store_context of the slot, in the skills' form; none when it gives none.
std::optional<skills::BlobStoreContext> skill_blob_context(state::SyncEngineSlot& slot);

}  // namespace qm::sync
