#pragma once
// Picture archives of compacted history. A "snapcompact" row keeps its archive without the
// page frames (they are the bulk, and the same text and provider draw them again byte for
// byte); loading draws them once per row and keeps the drawn archives in a small process-wide
// cache, since the newest row is read on every turn and again by each compaction run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/snapcompact/archive.h"
#include "src/db/conversations/records.h"

namespace qm::chat {

// The cache is emptied before the insert that would make it hold more than this many archives.
inline constexpr std::size_t kArchiveCacheCapacity = 16;

// The row's archive with its frames, owned by the caller; none when the row has no archive,
// its JSON does not read, or its text is too short for frames. Drawing runs on the caller's
// thread, never under the cache's lock.
std::optional<snapcompact::SnapcompactArchive> load_compaction_archive(const db::Compaction& row);

// The token price of an earlier compaction as a model of `provider_type` will see it: the
// archive's frames, head and tail for a "snapcompact" row that loads, else its summary.
std::uint64_t estimate_compaction_tokens(const db::Compaction& row, std::string_view provider_type);

// The text a new archive is drawn from: the previous archive's source text (or the previous
// summary), then the newly compacted transcript.
std::string merge_archive_source(const std::optional<db::Compaction>& previous, std::string_view rendered);

// How many archives the cache holds and how many drawings it has made, for tests.
struct ArchiveCacheStats {
  std::size_t entries = 0;
  std::uint64_t drawings = 0;
};
ArchiveCacheStats archive_cache_stats();

}  // namespace qm::chat
