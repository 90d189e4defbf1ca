#pragma once
// The two stored settings that shape the logs (the back end's level and the folder's size cap)
// and the retention passes run at start-up and every 60 seconds.
//
// The settings are read through a `SettingReader`, which the application binds to the main
// database pool; this keeps the logging core free of the database layer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace qm::services {

// The settings key shared with the settings commands that write it.
inline constexpr std::string_view kLogLevelSettingKey = "log_level_rust";
inline constexpr std::string_view kLogMaxTotalMbSettingKey = "log_max_total_mb";
inline constexpr std::uint64_t kDefaultLogMaxTotalMb = 50;
inline constexpr std::uint64_t kBytesPerMebibyte = 1048576;

// Reads one setting: its text, none when absent, or an error text.
using SettingReader =
    std::function<std::expected<std::optional<std::string>, std::string>(std::string_view key)>;
using AppDataResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

// An unsigned decimal in 64 bits with at most one leading "+"; none for anything else.
std::optional<std::uint64_t> parse_log_max_total_mb(std::string_view text);

// The cap in bytes: the stored mebibytes (50 when absent, unreadable or unusable) times
// 1,048,576, saturating at the largest 64-bit value instead of wrapping round.
std::uint64_t read_log_cap_bytes(const SettingReader& read_setting);

// Start-up: applies the stored level ("info" when none is stored). Only logs.
void apply_stored_log_level(const SettingReader& read_setting);

// Start-up: one retention pass over app_data_dir/"logs" with the stored cap. Only logs.
void apply_stored_log_cap(const SettingReader& read_setting,
                          const std::filesystem::path& app_data_dir);

// The background retention task: sleeps `interval`, then runs one pass with the cap read
// afresh, for as long as `stop` is not requested. A pass whose folder cannot be resolved is
// skipped silently; a failed pass logs one warning.
void trim_logs_periodically(const SettingReader& read_setting,
                            const AppDataResolver& resolve_app_data_dir, std::stop_token stop,
                            std::chrono::milliseconds interval = std::chrono::seconds(60));

}  // namespace qm::services
