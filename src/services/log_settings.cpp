/*
 * Reads the stored log level and size cap and applies them, once at start-up and then through a
 * periodic loop. The start-up cap and the loop share read_log_cap_bytes and retention_pass, so
 * both treat settings and files alike. Failures become log warnings or fall back to defaults
 * instead of reaching the caller.
 */
#include "src/services/log_settings.h"

#include <condition_variable>
#include <limits>
#include <mutex>

#include "src/services/log_files.h"
#include "src/services/logger.h"

namespace qm::services {
namespace fs = std::filesystem;

std::optional<std::uint64_t> parse_log_max_total_mb(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161 a digit of 5 gives
    // exactly the 64-bit maximum, while 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t read_log_cap_bytes(const SettingReader& read_setting) {
  std::uint64_t mb = kDefaultLogMaxTotalMb;
  auto stored = read_setting(kLogMaxTotalMbSettingKey);
  // A failed read and an absent setting both keep the default of 50, which makes 52428800 bytes. A
  // stored "0" is valid and turns the cap off.
  if (stored && *stored) {
    if (auto parsed = parse_log_max_total_mb(**stored)) mb = *parsed;
  }
  // A count of 2^44 MiB or more has no byte count in 64 bits; such a cap means "no limit
  // worth enforcing", so it saturates rather than wrapping to a small, destructive cap.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (mb > kMax / kBytesPerMebibyte) return kMax;
  return mb * kBytesPerMebibyte;
}

void apply_stored_log_level(const SettingReader& read_setting) {
  auto stored = read_setting(kLogLevelSettingKey);
  if (!stored) {
    log::warn(log::kAppTarget, "Failed to load log level from database: {}", stored.error());
    // The level in force stays unchanged when the setting cannot be read; "info" is only for an
    // absent one.
    return;
  }
  std::string level = stored->value_or("info");
  if (auto r = log::apply_log_level(level); !r) {
    log::warn(log::kAppTarget, "Failed to set log level from database: {}", r.error());
    return;
  }
  log::info(log::kAppTarget, "Log level set to: {}", level);
}

namespace {

// One pass of both rules; the bytes freed, or the error of the first failing rule.
std::expected<std::uint64_t, std::string> retention_pass(const fs::path& folder,
                                                         std::uint64_t cap) {
  // The cap runs first and sees files at full size: a day-old 70 MiB file may be deleted, while
  // one written today is too young and is left for the trim. If the cap rule fails, the trim is
  // not run.
  auto freed_by_cap = enforce_log_total_cap(folder, cap);
  if (!freed_by_cap) return std::unexpected(freed_by_cap.error());
  auto freed_by_trim = trim_oversized_log_files(folder);
  if (!freed_by_trim) return std::unexpected(freed_by_trim.error());
  return *freed_by_cap + *freed_by_trim;
}

}  // namespace

void apply_stored_log_cap(const SettingReader& read_setting, const fs::path& app_data_dir) {
  std::uint64_t cap = read_log_cap_bytes(read_setting);
  auto freed = retention_pass(app_data_dir / "logs", cap);
  if (!freed) {
    log::warn(log::kAppTarget, "Log retention sweep failed: {}", freed.error());
    return;
  }
  if (*freed > 0) log::info(log::kAppTarget, "Log retention freed {} bytes", *freed);
}

void trim_logs_periodically(const SettingReader& read_setting,
                            const AppDataResolver& resolve_app_data_dir, std::stop_token stop,
                            std::chrono::milliseconds interval) {
  // Nothing notifies this pair; it exists so that the wait can end early on a stop request.
  // condition_variable_any is used because its waits accept a stop token.
  std::mutex mu;
  std::condition_variable_any cv;
  while (true) {
    {
      std::unique_lock lock(mu);
      // The predicate is constantly false, so the wait returns false both on timeout and on stop,
      // and the token must be asked which it was. A stop during a pass takes effect after that
      // pass.
      if (cv.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested())
        return;
    }
    std::uint64_t cap = read_log_cap_bytes(read_setting);
    auto dir = resolve_app_data_dir();
    // Goes back to the wait, so an unresolved folder is tried again only after another interval.
    if (!dir) continue;
    if (auto freed = retention_pass(*dir / "logs", cap); !freed)
      log::warn(log::kAppTarget, "Log retention sweep failed: {}", freed.error());
  }
}

}  // namespace qm::services
