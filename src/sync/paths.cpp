/*
 * Builds the sync paths from the two storage resolvers, stopping at the first that fails, and
 * looks up the cloud container separately, where absence is an empty result and not an error.
 */
#include "src/sync/paths.h"

#include <cstdlib>
#include <system_error>

#include "src/services/storage.h"

namespace qm::sync {

namespace fs = std::filesystem;

std::expected<SyncPaths, std::string> resolve_sync_paths() {
  auto data = services::resolve_app_data_dir();
  if (!data) return std::unexpected(data.error());
  auto local = services::resolve_app_local_data_dir();
  if (!local) return std::unexpected(local.error());
  SyncPaths out{*data, *data / "data.db", *local / "sync-stage"};
  std::error_code ec;
  fs::create_directories(out.stage_dir, ec);
  if (ec) return std::unexpected(ec.message());
  return out;
}

std::optional<fs::path> resolve_icloud_container() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  fs::path container = fs::path(home) / "Library" / "Mobile Documents" / "iCloud~app~quillmere";
  std::error_code ec;
  // A missing folder or a failed lookup also shows in the returned type, so ec needs no test of
  // its own.
  if (fs::symlink_status(container, ec).type() != fs::file_type::directory) return std::nullopt;
  return container;
}

}  // namespace qm::sync
