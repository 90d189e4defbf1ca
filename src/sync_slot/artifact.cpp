/*
 * Looks for the given key slot in the artifact's header; a header that lists no slots also gives
 * true, since nothing matches.
 */
#include "src/sync_slot/artifact.h"

#include <algorithm>

#include "agent-core/sync_crypto/formats.h"

namespace qm::sync {

bool artifact_sealed_for_other_slot(const std::filesystem::path& container_dir, const sync_crypto::KeySlot& slot) {
  auto header = sync_crypto::read_artifact_header(container_dir / kArtifactFileName);
  if (!header) return false;
  return std::find(header->slots.begin(), header->slots.end(), slot) == header->slots.end();
}

}  // namespace qm::sync
