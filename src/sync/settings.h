#pragma once
// The device's sync settings ("sync-settings.json" in the application-data folder).
//
// Every read-modify-write goes through update_sync_settings, which holds one process-wide lock
// around the load, the change and the save, so two callers never lose each other's change.
// The file is replaced through a temporary file and a rename: a reader sees the old or the new
// content, never a torn one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm::sync {

struct SyncSettings {
  bool enabled = false;
  bool onboarded = false;
  std::uint32_t declined_count = 0;
  bool needs_unlock = false;
  std::optional<std::string> last_pass_error;
  std::uint32_t unlock_attempts = 0;
  std::int64_t unlock_window_start = 0;
  bool operator==(const SyncSettings&) const = default;
};

// The file's exact text: seven members in this order, two-space indent, no final newline.
std::string serialize_sync_settings(const SyncSettings& s);
// Any order, unknown keys ignored, missing keys default; a duplicate key, a wrong type, an out
// of range number or trailing content gives none.
std::optional<SyncSettings> parse_sync_settings(std::string_view text);

// The lock that serialises every change of the settings file in this process.
std::mutex& sync_settings_mutex();

// Never fails: an absent or unreadable file gives the defaults. Takes the lock.
SyncSettings load_sync_settings(const std::filesystem::path& app_data_dir);
// Errors: "write {path}: {os error}". Takes the lock.
std::expected<void, std::string> save_sync_settings(const std::filesystem::path& app_data_dir,
                                                    const SyncSettings& s);
// Load, change and save as one step under the lock. `change` answers false to skip the save.
std::expected<SyncSettings, std::string> update_sync_settings(
    const std::filesystem::path& app_data_dir, const std::function<bool(SyncSettings&)>& change);

// The small read-modify-write helpers of the sync pass. Failures are logged at WARN under
// kSyncStateLogTarget and not passed on.
inline constexpr std::string_view kSyncStateLogTarget = "quillmere_desktop_lib::sync_crypto_state";
inline constexpr std::size_t kMaxPassErrorChars = 300;
// Sets last_pass_error to null; writes nothing when it already is.
void clear_sync_pass_error(const std::filesystem::path& app_data_dir);
// Stores the first 300 characters (code points, not bytes) of `message`, even when unchanged.
void record_sync_pass_error(const std::filesystem::path& app_data_dir, std::string_view message);
// Deletes the key-state file (any error ignored) and sets needs_unlock.
void set_needs_unlock_latch(const std::filesystem::path& app_data_dir);

// Writes `bytes` to `target` through a fresh temporary file in the same folder and a rename.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                      std::string_view bytes);

}  // namespace qm::sync
