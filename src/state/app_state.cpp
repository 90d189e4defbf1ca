/*
 * Keeps the process-wide app handle and permission file paths, each set once under a mutex and
 * handed out as copies, and checks a conversation for a running generation. Until the matching
 * store or init call has run, the getters return null or no path.
 */
#include "src/state/app_state.h"

#include <mutex>

namespace qm::state {
namespace {

std::mutex& handle_mu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<AppHandle>& handle_cell() {
  static std::shared_ptr<AppHandle> cell;
  return cell;
}

// One mutex guards all three paths, so a reader never sees them half set.
struct PathCells {
  std::mutex mu;
  std::optional<std::filesystem::path> grants, environment, decisions;
};
PathCells& path_cells() {
  static PathCells cells;
  return cells;
}

// `m` picks the cell; the copy is made before the lock is released.
std::optional<std::filesystem::path> read_cell(std::optional<std::filesystem::path> PathCells::*m) {
  auto& c = path_cells();
  std::lock_guard lock(c.mu);
  return c.*m;
}

}  // namespace

std::expected<void, std::string> ensure_no_active_generation(const AppState& state,
                                                             std::string_view conversation_id) {
  // Without a registry nothing counts as running.
  if (!state.active_generations) return {};
  return state.active_generations->ensure_none(conversation_id);
}

void store_app_handle(std::shared_ptr<AppHandle> handle) {
  std::lock_guard lock(handle_mu());
  // A null handle leaves the cell empty, so a later one can still be stored.
  if (!handle_cell()) handle_cell() = std::move(handle);
}

std::shared_ptr<AppHandle> global_app_handle() {
  std::lock_guard lock(handle_mu());
  return handle_cell();
}

void init_permission_file_paths(const std::filesystem::path& app_data_dir) {
  auto& c = path_cells();
  std::lock_guard lock(c.mu);
  if (!c.grants) c.grants = app_data_dir / "permission_grants.db";
  if (!c.environment) c.environment = app_data_dir / "bash_environment.json";
  if (!c.decisions) c.decisions = app_data_dir / "auto_review_decisions.db";
}

std::optional<std::filesystem::path> permission_grants_path() { return read_cell(&PathCells::grants); }
std::optional<std::filesystem::path> bash_environment_path() {
  return read_cell(&PathCells::environment);
}
std::optional<std::filesystem::path> auto_review_decisions_path() {
  return read_cell(&PathCells::decisions);
}

}  // namespace qm::state
