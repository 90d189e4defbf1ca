#pragma once
// Log folder commands: the size of the log files, today's files, showing the folder, and the
// total cap with an immediate retention sweep. They look only at the plain log files directly
// in the "logs" folder of the application-data folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::library {

struct LogStorageInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t file_count = 0;
  nlohmann::ordered_json to_json() const;
};

// The application-data folder joined with "logs" (not created), or
// "Cannot resolve app data directory: {}".
std::expected<std::filesystem::path, std::string> resolve_logs_dir();

// The sizes of the log files of a folder, or "Failed to scan logs: {}".
LogStorageInfo log_storage_info_of(const std::filesystem::path& logs_dir);
// Today's back-end file, then the interface's, each only when it is a plain file there (a
// link is never reported, so no path outside the folder reaches the interface).
std::vector<std::string> today_log_paths_in(const std::filesystem::path& logs_dir,
                                            std::string_view date);

LogStorageInfo get_log_storage_info();
std::vector<std::string> get_today_log_paths();
void open_logs_directory();
// Stores the cap (mebibytes, 0 = none), sweeps the folder with it and answers its sizes after
// the sweep. A failed sweep is only a warning.
LogStorageInfo set_log_max_total_mb(state::AppState& st, std::uint64_t max_total_mb);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler get_log_storage_info, get_today_log_paths, open_logs_directory, set_log_max_total_mb;
}  // namespace ipc

}  // namespace qm::commands::library
