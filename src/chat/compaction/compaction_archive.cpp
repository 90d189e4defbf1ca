/*
 * Restores a stored archive row to an archive with drawn frames, prices it in tokens, and supplies
 * the text the next archive is drawn from. Loading parses the row's JSON, then takes the frames
 * from a process-wide cache keyed by row id or draws and caches them. Callers receive copies, so a
 * cached archive is never changed by its users.
 */
#include "src/chat/compaction/compaction_archive.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "src/chat/compaction/compaction_transcript.h"

namespace qm::chat {

namespace {

using snapcompact::SnapcompactArchive;

class ArchiveCache {
 public:
  // Returns shared ownership, so the archive outlives a clear by another thread once the lock is
  // gone.
  std::shared_ptr<const SnapcompactArchive> find(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (map_.empty()) return nullptr;
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second;
  }
  void insert(const std::string& id, std::shared_ptr<const SnapcompactArchive> archive) {
    std::lock_guard lock(mutex_);
    // The whole map goes, not the oldest entry: with 16 archives held, the next insert leaves one.
    if (map_.size() >= kArchiveCacheCapacity) map_.clear();
    map_[id] = std::move(archive);
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return map_.size();
  }
  // Atomic because it is raised outside the mutex.
  std::atomic<std::uint64_t> drawings{0};

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const SnapcompactArchive>> map_;
};

ArchiveCache& archive_cache() {
  static ArchiveCache cache;
  return cache;
}

std::optional<SnapcompactArchive> parse_archive(const db::Compaction& row) {
  if (!row.archive_json) return std::nullopt;
  try {
    return snapcompact::archive_from_json(*row.archive_json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<SnapcompactArchive> load_compaction_archive(const db::Compaction& row) {
  auto parsed = parse_archive(row);
  if (!parsed) return std::nullopt;
  // An archive that already has frames, or lacks the provider or text needed to draw them, is
  // returned as parsed.
  if (!parsed->frames.empty() || parsed->provider.empty() || parsed->source_text.empty()) return parsed;
  auto& cache = archive_cache();
  if (auto hit = cache.find(row.id)) return *hit;
  // Two threads that miss together both draw; the later insert replaces an equal archive.
  auto drawn = snapcompact::build_snapcompact_archive(parsed->source_text, parsed->provider);
  cache.drawings.fetch_add(1, std::memory_order_relaxed);
  // Failed drawings are counted but not cached, so the next load tries again.
  if (!drawn) return std::nullopt;
  auto shared = std::make_shared<const SnapcompactArchive>(std::move(*drawn));
  cache.insert(row.id, shared);
  return *shared;
}

std::uint64_t estimate_compaction_tokens(const db::Compaction& row, std::string_view provider_type) {
  if (row.method == "snapcompact") {
    if (auto archive = load_compaction_archive(row)) {
      return snapcompact::estimate_frame_tokens(*archive, snapcompact::provider_family(provider_type)) +
             estimate_compaction_text_tokens(archive->head_text) + estimate_compaction_text_tokens(archive->tail_text);
    }
  }
  return estimate_compaction_text_tokens(row.summary);
}

std::string merge_archive_source(const std::optional<db::Compaction>& previous, std::string_view rendered) {
  if (!previous) return std::string(rendered);
  std::string prior = previous->summary;
  if (previous->method == "snapcompact") {
    // Parsing is enough here, since the source text is stored and no frames are needed.
    if (auto archive = parse_archive(*previous); archive && !archive->source_text.empty())
      prior = std::move(archive->source_text);
  }
  if (prior.empty()) return std::string(rendered);
  prior += "\n\n";
  prior += rendered;
  return prior;
}

ArchiveCacheStats archive_cache_stats() {
  auto& cache = archive_cache();
  return {cache.size(), cache.drawings.load()};
}

}  // namespace qm::chat
