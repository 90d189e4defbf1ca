#pragma once
// Bringing a conversation's attachment files that exist only in the container onto this
// device: each missing file's blob is decrypted into the attachments folder and the live
// `files` rows of its hash are pointed at it. One call is bounded by a count and a byte budget.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/sync/error.h"
#include "agent-core/sync_crypto/keys.h"
#include "src/db/sqlite/db.h"
#include "src/state/handles.h"

namespace qm::blob_sync {

inline constexpr std::size_t MAX_FETCH_BLOBS_PER_CALL = 20;
inline constexpr std::uint64_t MAX_FETCH_BYTES_PER_CALL = 52428800;  // 50 MiB of container files
inline constexpr std::uint64_t MAX_BLOB_FILE_BYTES = 268435456;      // largest blob decrypted

// One per distinct content hash: "cached", "fetched", "skipped" or "gone".
struct BlobFetchResult {
  std::string content_hash;
  std::string status;
  bool operator==(const BlobFetchResult&) const = default;
};

// The fetch proper, for the open engine's container and content key. A blob that is missing,
// unreadable, over the cap or fails to decode is "gone" with a warning; none sets the sync
// latch (a key change is the sync pass's business, and a damaged or foreign blob is not one).
// A hash that is not 64 lower-case hex characters names no file and is "gone". Storage paths
// count only when they name a stored file inside the attachments folder. Every write goes to a
// temporary file of its own beside the target, renamed over it, so two calls fetching one hash
// at once never mix their bytes. Errors: the query or a row update ("provision {folder}" and
// "materialize blob {hash}" for the file work, the cause after them).
sync::SyncResult<std::vector<BlobFetchResult>> fetch_blobs_for_conversation(
    db::Pool& synced, const std::filesystem::path& container, const sync_crypto::Key32& content_key,
    const std::filesystem::path& attachments_dir, const std::string& conversation_id);

// The command's body: copies the container and key out of the slot (poisoned: "sync engine
// poisoned"; no engine or no key state: an empty list, no file touched), resolves the
// attachments folder and runs the fetch. Errors are plain texts (the outermost context).
std::expected<std::vector<BlobFetchResult>, std::string> fetch_conversation_blobs(
    state::SyncEngineSlot& slot, db::Pool& synced, const std::string& conversation_id);

}  // namespace qm::blob_sync
