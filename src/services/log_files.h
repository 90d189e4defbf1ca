#pragma once
// The log folder's retention rules: the total cap (delete the oldest day-old files until the
// folder fits) and the size rule (cut any file above 64 MiB down to its last 1 MiB, in place).
// Log files are the plain files directly in the folder whose names begin with
// "quillmere-backend" or "quillmere-frontend"; nothing else is counted or touched.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::services {

inline constexpr std::uint64_t kLogTrimThreshold = 67108864;  // 64 MiB: trimmed when above
inline constexpr std::uint64_t kLogKeptTail = 1048576;        // 1 MiB kept by a trim
inline constexpr std::int64_t kLogMinAgeSeconds = 86400;      // younger files are never deleted

struct LogFileEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// The log files in listing order; the whole listing fails on the first unreadable entry.
std::expected<std::vector<LogFileEntry>, std::string> list_log_files(
    const std::filesystem::path& folder);

// Cuts every log file above 64 MiB to its last 1 MiB. The same file (same inode) is shortened
// in place while the logger's append handle stays valid, and the logger's own writes wait
// meanwhile, so no record is lost. Gives the bytes freed, or the first error.
std::expected<std::uint64_t, std::string> trim_oversized_log_files(
    const std::filesystem::path& folder);

// Deletes the oldest day-old log files while the folder exceeds `cap_bytes` (0: no cap).
// Fails only when the folder cannot be listed; a failed deletion is logged and skipped.
std::expected<std::uint64_t, std::string> enforce_log_total_cap(
    const std::filesystem::path& folder, std::uint64_t cap_bytes);

}  // namespace qm::services
