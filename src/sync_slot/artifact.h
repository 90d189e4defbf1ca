#pragma once
// The snapshot artifact that the open engine publishes in the container: its file name, and
// whether the group it was sealed for is still this device's. The pass reads it to tell a new
// key from damage, the blob upload to keep from sealing blobs under a key the group left.

#include <filesystem>

#include "agent-core/sync_crypto/keys.h"

namespace qm::sync {

inline constexpr const char* kArtifactFileName = "snapshot.db.enc";

// Whether the container holds a readable artifact sealed under other key slots than `slot`: a
// group created again under a new passphrase. False when there is no artifact or its header
// cannot be read, which says nothing about a new key.
bool artifact_sealed_for_other_slot(const std::filesystem::path& container_dir, const sync_crypto::KeySlot& slot);

}  // namespace qm::sync
