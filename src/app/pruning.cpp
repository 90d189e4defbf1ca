/*
 * Deletes stored files by age or by conversation, using error codes so that a failed file-system
 * call skips an entry or ends that walk. The two age sweeps share one test of age, take the
 * current time as a parameter and return a count, which the spawned jobs log. Removal for one
 * conversation is separate and ignores age.
 */
#include "src/app/pruning.h"

#include <system_error>
#include "platform/runtime/jobs.h"
#include "src/services/logger.h"

namespace qm::app {
namespace fs = std::filesystem;
namespace {

// Old means strictly older than the maximum age; a time in the future is never old.
bool is_old(fs::file_time_type written, std::chrono::seconds max_age, Clock::time_point now) {
  if (written > now) return false;
  // With a limit of 604800 s, a file written exactly that long ago is kept, and one a second older
  // is removed.
  return now - written > max_age;
}

}  // namespace

std::size_t prune_old_entries(const fs::path& root, std::chrono::seconds max_age,
                              Clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator top(root, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (auto it = top; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& conv = *it;
    std::error_code e;
    // is_directory follows links, so the separate symlink test is what keeps the sweep from
    // entering a linked folder outside the root.
    if (!conv.is_directory(e) || e || conv.is_symlink(e)) continue;
    fs::directory_iterator inner(conv.path(), e);
    if (e) continue;
    for (auto f = inner; f != fs::directory_iterator(); f.increment(e)) {
      if (e) break;
      std::error_code fe;
      // This reads the time of a link's target, so a dangling link gives an error and is kept.
      auto written = f->last_write_time(fe);
      if (fe || !is_old(written, max_age, now)) continue;
      // Removing a sub-folder as a file fails, so folders at this level are never removed.
      if (f->is_directory(fe) && !f->is_symlink(fe)) continue;
      // remove returns false without an error when the file is already gone, so the count holds
      // only what this sweep deleted.
      if (fs::remove(f->path(), fe) && !fe) ++removed;
    }
    std::error_code re;
    fs::remove(conv.path(), re);  // only succeeds when now empty
  }
  return removed;
}

std::size_t prune_file_history(const fs::path& root, std::chrono::seconds max_age,
                               Clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator top(root, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (auto it = top; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    if (it->is_symlink(e)) continue;
    fs::directory_iterator turns(it->path(), e);
    // A plain file at this level cannot be opened as a directory and is skipped here.
    if (e) continue;
    for (auto t = turns; t != fs::directory_iterator(); t.increment(e)) {
      if (e) break;
      std::error_code te;
      if (t->is_symlink(te)) continue;
      // A turn's age comes from its index file, not from the folder; a turn without one gives an
      // error and is kept.
      auto written = fs::last_write_time(t->path() / "index.jsonl", te);
      if (te || !is_old(written, max_age, now)) continue;
      fs::remove_all(t->path(), te);
      // A turn whose removal fails partway is not counted.
      if (!te) ++removed;
    }
    std::error_code re;
    fs::remove(it->path(), re);
  }
  return removed;
}

void remove_conversation_tool_outputs(const fs::path& tool_outputs_dir,
                                      std::string_view conversation_id) {
  // An empty id or "." would name the outputs folder itself, ".." its parent, and "a/b" a deeper
  // path, so these return before remove_all can reach them.
  if (conversation_id.empty() || conversation_id == "." || conversation_id == ".." ||
      conversation_id.find_first_of("/\\:") != std::string_view::npos ||
      conversation_id.find('\0') != std::string_view::npos)
    return;
  fs::path target = tool_outputs_dir / fs::path(std::string(conversation_id));
  std::error_code ec;
  [[maybe_unused]] auto status = fs::symlink_status(target, ec);
  if (ec) return;
  // A symbolic link is removed itself, not what it points to.
  fs::remove_all(target, ec);
  if (ec)
    log::warn(log::kAppTarget, "🧹 [tool_outputs] Could not remove {}: {}", target.string(),
              ec.message());
}

void spawn_tool_output_pruning(const fs::path& tool_outputs_dir) {
  // The job holds its own copy of the path, since the caller's reference may not outlive this
  // call.
  rt::app_jobs().spawn(
      [dir = tool_outputs_dir](const rt::CancellationToken&) {
        auto n = prune_old_entries(dir, kToolOutputMaxAge, Clock::now());
        if (n > 0) log::info(log::kAppTarget, "🧹 [tool_outputs] Swept {} expired file(s)", n);
      },
      "qm-prune-tools");
}

void spawn_file_history_pruning(const fs::path& file_history_dir) {
  rt::app_jobs().spawn(
      [dir = file_history_dir](const rt::CancellationToken&) {
        // Age is measured from the moment the job runs, not from when it was queued.
        auto n = prune_file_history(dir, kFileHistoryMaxAge, Clock::now());
        if (n > 0) log::info(log::kAppTarget, "🧹 [file_history] Expired {} turn backup(s)", n);
      },
      "qm-prune-history");
}

}  // namespace qm::app
