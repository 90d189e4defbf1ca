/*
 * Measures, lists, shows and caps the log files in the "logs" folder. The functions that take a
 * folder do the work on any path given; the commands around them resolve the real folder first,
 * and the two that report on files flush the logger before that. Failures of the services arrive
 * as `std::expected` and are thrown here as CommandError, except for a failed retention sweep,
 * which is only logged.
 */
#include "src/commands/library/logs.h"

#include <sys/stat.h>

#include <limits>

#include "platform/shell/plugins/opener.h"
#include "src/commands/library/common.h"
#include "src/services/daily_log_file.h"
#include "src/services/log_files.h"
#include "src/services/log_settings.h"
#include "src/services/logger.h"
#include "src/services/storage.h"
#include "src/db/catalog/settings.h"

namespace qm::commands::library {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFrontendLogPrefix = "quillmere-frontend-";

// Bridges the two error styles: `resolve_logs_dir` returns its error, while the commands below
// throw it.
fs::path logs_dir_or_throw() {
  auto dir = resolve_logs_dir();
  if (!dir) throw commands::CommandError(dir.error());
  return *dir;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  // `lstat` does not follow a symbolic link, so a link to a regular file fails S_ISREG. A missing
  // file fails the call itself and counts as not plain.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Mebibytes to bytes; a count too large for 64 bits is no cap in practice, so it saturates.
std::uint64_t cap_bytes(std::uint64_t mebibytes) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing the limit avoids the overflow that multiplying first would cause. With 1,048,576
  // bytes to the mebibyte, 17,592,186,044,415 still multiplies exactly; one more would be 2^64 and
  // saturates.
  if (mebibytes > kMax / services::kBytesPerMebibyte) return kMax;
  return mebibytes * services::kBytesPerMebibyte;
}

}  // namespace

nlohmann::ordered_json LogStorageInfo::to_json() const {
  nlohmann::ordered_json j;
  j["total_bytes"] = total_bytes;
  j["file_count"] = file_count;
  return j;
}

std::expected<fs::path, std::string> resolve_logs_dir() {
  auto app_data = services::resolve_app_data_dir();
  if (!app_data) return std::unexpected("Cannot resolve app data directory: " + app_data.error());
  return *app_data / "logs";
}

LogStorageInfo log_storage_info_of(const fs::path& logs_dir) {
  auto files = services::list_log_files(logs_dir);
  if (!files) throw commands::CommandError("Failed to scan logs: " + files.error());
  LogStorageInfo info;
  for (const auto& f : *files) info.total_bytes += f.size;
  // An empty folder answers zero for both numbers; only a failed scan throws.
  info.file_count = files->size();
  return info;
}

std::vector<std::string> today_log_paths_in(const fs::path& logs_dir, std::string_view date) {
  std::vector<std::string> out;
  // For a date text D the interface's file is "quillmere-frontend-D.log", while the back end's has
  // a dot before D and no extension. The order here is the order of the answer.
  const fs::path candidates[] = {
      logs_dir / (std::string(log::kBackendLogPrefix) + "." + std::string(date)),
      logs_dir / (std::string(kFrontendLogPrefix) + std::string(date) + ".log"),
  };
  for (const auto& p : candidates)
    if (is_plain_file(p)) out.push_back(p.string());
  return out;
}

// The back end's file is written beside the threads that log: the records said before the
// command are in it before it is measured or handed over.
LogStorageInfo get_log_storage_info() {
  log::flush();
  return log_storage_info_of(logs_dir_or_throw());
}

std::vector<std::string> get_today_log_paths() {
  log::flush();
  return today_log_paths_in(logs_dir_or_throw(), log::local_date_today());
}

void open_logs_directory() {
  const fs::path dir = logs_dir_or_throw();
  std::error_code ec;
  // An existing folder is no error, so this also serves a first run without logs. The `error_code`
  // form keeps a failure from leaving as a filesystem exception.
  fs::create_directories(dir, ec);
  if (ec) throw commands::CommandError("Failed to create logs directory: " + ec.message());
  if (auto opened = shell::opener::open_folder(shell::opener::Config{}, dir.string()); !opened)
    throw commands::CommandError("Failed to open logs directory: " + opened.error());
}

LogStorageInfo set_log_max_total_mb(state::AppState& st, std::uint64_t max_total_mb) {
  // The cap is stored before the folder is resolved or swept, so a failure in either leaves the
  // new cap in force.
  catalog::write_setting(*synced(st), std::string(services::kLogMaxTotalMbSettingKey),
                         std::to_string(max_total_mb));
  const fs::path dir = logs_dir_or_throw();
  auto swept = services::enforce_log_total_cap(dir, cap_bytes(max_total_mb));
  // Oversized files are trimmed only after the total cap was enforced without error; either
  // failure ends in the one warning below.
  if (swept) {
    if (auto trimmed = services::trim_oversized_log_files(dir); !trimmed) swept = std::unexpected(trimmed.error());
  }
  if (!swept) log::warn(log::kLogsCommandsTarget, "Log retention sweep failed: {}", swept.error());
  return log_storage_info_of(dir);
}

namespace ipc {

ordered_json get_log_storage_info(commands::Call&) { return library::get_log_storage_info().to_json(); }

ordered_json get_today_log_paths(commands::Call&) {
  ordered_json out = ordered_json::array();
  for (auto& p : library::get_today_log_paths()) out.push_back(std::move(p));
  return out;
}

ordered_json open_logs_directory(commands::Call&) {
  library::open_logs_directory();
  return nullptr;
}

ordered_json set_log_max_total_mb(commands::Call& call) {
  auto& st = app_state(call);
  auto mb = call.arg<std::uint64_t>("maxTotalMb");
  return library::set_log_max_total_mb(st, mb).to_json();
}

}  // namespace ipc
}  // namespace qm::commands::library
