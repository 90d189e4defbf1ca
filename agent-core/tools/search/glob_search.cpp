/*
 * Lists the files a walk finds for a pattern, newest first. Paths the filter refuses are dropped
 * before the metadata reads, so they are not counted in the total either. The threads share an
 * array with one slot per path and an atomic counter that hands out ranges of it; the array keeps
 * its size while they run, and they are joined before it is sorted.
 */
#include "agent-core/tools/search/glob_search.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent-core/tools/search/search_log.h"
#include "platform/log/log.h"
#include "agent-core/tools/search/walk.h"

namespace qm::tools::search {
namespace {

struct Found {
  std::string display;
  // When it cannot be read, the epoch: the file sorts as the oldest.
  std::filesystem::file_time_type modified = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{});
};

// The path below the root: the root's own leading part removed, else the whole path.
std::string display_path(const std::string& path, const std::string& root) {
  if (!path.starts_with(root)) return path;
  std::string_view rest = std::string_view(path).substr(root.size());
  // With root `/a/b`, `/a/b/c.txt` becomes `c.txt`, but `/a/bc/x` only shares the leading letters
  // and is returned whole.
  if (!root.empty() && !root.ends_with('/')) {
    if (!rest.empty() && rest.front() != '/') return path;
    while (rest.starts_with('/')) rest.remove_prefix(1);
  }
  return std::string(rest);
}

}  // namespace

GlobArgs GlobArgs::read_json(json::Record& r) {
  GlobArgs a;
  a.pattern = r.req<std::string>("pattern");
  a.path = r.or_default<std::optional<std::string>>("path");
  return a;
}

std::expected<std::string, std::string> run_glob_search(const file_tools::FileAccess& fs, const std::string& pattern,
                                                        const std::string& root, unsigned threads,
                                                        const SensitiveFilterLoader& sensitive,
                                                        const rt::CancellationToken& cancel) {
  if (!fs.exists(root)) return std::unexpected("Directory not found: " + root);
  WalkRequest req{kGlobMaxDepth, kGlobMaxFiles, {pattern}, {}, cancel};
  const unsigned n = threads ? threads : default_search_threads();
  auto walked = fs.walk(root, req);
  if (!walked) return std::unexpected("Failed to walk directory: " + walked.error());
  // Each name is judged where it really lies: the canonical root joined with the rest.
  SensitiveFilter left_out;
  if (sensitive) left_out = sensitive();
  std::optional<std::string> canonical;
  if (auto c = fs.canonicalize(root); c && left_out) canonical = c->native();
  // For root `/a/link/` resolving to `/real`, the rest of `/a/link/x` is `x`; without the added
  // slash the filter would be given `/realx`.
  if (canonical && root.ends_with('/') && !canonical->ends_with('/')) *canonical += '/';
  std::vector<std::string> paths;
  paths.reserve(walked->size());
  for (auto& p : *walked) {
    std::string path = std::move(p).native();
    if (left_out) {
      std::string test = path;
      if (canonical && path.starts_with(root)) test = *canonical + path.substr(root.size());
      if (left_out(test)) continue;
    }
    paths.push_back(std::move(path));
  }
  const auto* files = &paths;

  // One metadata read per file, spread over the threads.
  std::vector<Found> found(files->size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      // With 600 files the claims start at 0, 256 and 512, the last one ending at 600; a claim of
      // 768 ends the thread.
      const std::size_t start = next.fetch_add(256);
      if (start >= found.size()) return;
      const std::size_t end = std::min(found.size(), start + 256);
      for (std::size_t i = start; i < end; ++i) {
        if (cancel.is_cancelled()) return;
        const std::string& p = (*files)[i];
        if (auto meta = fs.metadata(p); meta && meta->modified) found[i].modified = *meta->modified;
        // The root is cut from the raw bytes first, as lossy decoding could alter them so that the
        // prefix no longer matches.
        found[i].display = file_tools::utf8_lossy(display_path(p, root));
      }
    }
  };
  {
    // This thread works too, hence `n - 1`, and does the whole job if no other is granted. The
    // lease is declared before the pool, so the threads are joined before it is destroyed.
    const ReaderLease lease(found.size() > 2048 && n > 1 ? n - 1 : 0);
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < lease.granted(); ++t) pool.emplace_back(work);
    work();
  }
  // Files with equal times keep the order of the walk, since the threads fill the slots by index.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });

  const std::size_t total = found.size();
  if (total == 0) return std::string("No files found matching the pattern.");
  const bool capped = total >= kGlobListed;
  std::string out;
  // With 1500 files, 1000 are printed while the closing note still says 1500. That note spells out
  // the limit, so it must change together with `kGlobListed`.
  const std::size_t kept = std::min(total, kGlobListed);
  for (std::size_t i = 0; i < kept; ++i) {
    if (i) out += '\n';
    out += found[i].display;
  }
  if (capped) {
    out += fmt::format(
        "\n\n[results capped at 1000 files — narrow the pattern (add a directory level or a more specific extension) or set "
        "path closer to the targets; {} files found, relative to {}]",
        total, root);
  } else {
    out += fmt::format("\n\n({} files found, relative to {})", total, root);
  }
  qm::log::info(kGlobTarget, "🔧 [tool-result] glob: found {} files", total);
  return out;
}

}  // namespace qm::tools::search
