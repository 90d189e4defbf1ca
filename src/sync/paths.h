#pragma once
// Where sync keeps its files: the application-data folder (settings and key state beside
// "data.db"), the machine-local staging folder, and the cloud container folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qm::sync {

struct SyncPaths {
  std::filesystem::path app_data_dir;
  std::filesystem::path db_path;
  std::filesystem::path stage_dir;
};

inline constexpr const char* kSettingsFileName = "sync-settings.json";
inline constexpr const char* kKeyStateFileName = "sync-ck-chain.bin";

// Resolves the three paths and creates the staging folder (with its parents) on every call.
// Errors are the resolver's or the operating system's text, without a prefix.
std::expected<SyncPaths, std::string> resolve_sync_paths();

// HOME + "Library/Mobile Documents/iCloud~app~quillmere" when it is a directory. The last
// component must be a directory itself, not a link to one; "Library/Mobile Documents" may be a
// link (that is how a user points the container at a cloud drive's folder).
std::optional<std::filesystem::path> resolve_icloud_container();

inline std::filesystem::path settings_path(const std::filesystem::path& app_data_dir) {
  return app_data_dir / kSettingsFileName;
}
inline std::filesystem::path key_state_path(const std::filesystem::path& app_data_dir) {
  return app_data_dir / kKeyStateFileName;
}

}  // namespace qm::sync
