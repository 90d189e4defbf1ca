#pragma once
// Collection of the container's blobs that nothing names any more: no live attachment row and
// no live synced user skill's manifest. Names and last-write times decide; contents are never
// read, links never followed and folders never removed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "agent-core/sync/error.h"
#include "src/db/sqlite/db.h"

namespace qm::blob_sync {

inline constexpr std::int64_t kContainerBlobMinAgeSecs = 1209600;  // 14 days

// A set of texts that a name's key is looked up in without copying it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using HashSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Every distinct content hash of a live `files` row and every file hash of a live synced user
// skill's manifest.
HashSet referenced_blob_hashes(db::Connection& synced);

// Removes the regular files of the container's "blobs" folder whose key (blob_file_key) is not
// referenced and whose last-write time is at least `min_age_secs` old (a time in the future
// keeps the file). A failed query or a folder that cannot be listed (also a missing one) is the
// error; a file that cannot be removed (another device may have removed it first) is a warning
// and the collection goes on. Gives the number removed.
sync::SyncResult<std::size_t> gc_container_blobs(db::Pool& synced, const std::filesystem::path& container,
                                                 std::int64_t min_age_secs);

}  // namespace qm::blob_sync
