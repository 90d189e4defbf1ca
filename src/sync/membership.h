#pragma once
// A device's membership in a sync group: creating a group, recovering its content key from the
// cloud artifact with the passphrase (under a limit on failed attempts), and stopping, with or
// without deleting the group's data in the container.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/sync/error.h"
#include "agent-core/sync_crypto/keys.h"

namespace qm::sync {

inline constexpr std::uint32_t kMaxUnlockAttempts = 5;
inline constexpr std::int64_t kUnlockWindowSecs = 600;

// Unix time in whole seconds; 0 for a clock before 1970.
std::int64_t unix_now();

// Trims the passphrase, makes a content key with a passphrase slot of `costs` and saves it as
// the key state. Changes no settings and writes nothing into the container.
SyncResult<sync_crypto::SyncCryptoState> bootstrap_sync_group(
    const std::filesystem::path& app_data_dir, std::string_view passphrase,
    const sync_crypto::KdfCosts& costs = sync_crypto::kDefaultCosts);

struct UnlockLockout {
  bool locked = false;
  std::int64_t remaining_secs = 0;
};
UnlockLockout check_unlock_lockout(const std::filesystem::path& app_data_dir, std::int64_t now = unix_now());

// The lock-out test, the unwrap and the count of a failure are one step under one process-wide
// lock, so unlocks that run at the same time never try more passphrases than the limit allows.
// On success: the key state saved, the latch cleared, the attempt fields reset.
SyncResult<sync_crypto::SyncCryptoState> unlock_with_passphrase(const std::filesystem::path& app_data_dir,
                                                                const std::filesystem::path& container_dir,
                                                                std::string_view passphrase,
                                                                std::int64_t now = unix_now());

// One of the three result sentences, or the settings save error.
SyncResult<std::string> stop_sync_publishing(const std::filesystem::path& app_data_dir,
                                             const std::optional<std::filesystem::path>& container_dir,
                                             bool delete_cloud_data);

// The {code, message} error of unlock_sync: "wrongPassphrase", "corruptData" or "failed".
struct SyncCommandError {
  std::string code;
  std::string message;
};
SyncCommandError sync_command_error_from_unlock(const SyncError& e);
SyncCommandError sync_failed_error(std::string_view context, std::string_view message);

}  // namespace qm::sync
