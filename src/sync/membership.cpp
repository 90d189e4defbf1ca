/*
 * Creates a sync group's key, recovers it with a passphrase, and takes a device out of a group.
 * Failed unlocks are counted in the sync settings: unlock_with_passphrase writes the count and
 * check_unlock_lockout reads it. Both ways to gain a key end in save_crypto_state; stopping with
 * deletion removes that file again and resets the settings. The last two functions turn errors
 * into pairs of code and message.
 */
#include "src/sync/membership.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>

#include "agent-core/sync_crypto/formats.h"
#include "platform/log/log.h"
#include "src/db/catalog/histories.h"
#include "src/sync/key_state.h"
#include "src/sync/paths.h"
#include "src/sync/settings.h"
#include "src/sync_slot/artifact.h"

namespace qm::sync {

namespace fs = std::filesystem;
namespace sc = qm::sync_crypto;

namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // The sign of b tells which way it overflowed: subtracting a negative runs past the maximum, so
  // 0 minus the smallest value gives the largest; subtracting a positive runs past the minimum.
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Held throughout unlock_with_passphrase. check_unlock_lockout must not take it, since it is
// called with the lock held and std::mutex is not recursive.
std::mutex& unlock_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::int64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

SyncResult<sc::SyncCryptoState> bootstrap_sync_group(const fs::path& app_data_dir, std::string_view passphrase,
                                                     const sc::KdfCosts& costs) {
  // unlock_with_passphrase trims in the same way; if the two differed, a passphrase typed with
  // outer spaces could fail to open its own group.
  const std::string trimmed = catalog::trim_unicode_space(passphrase);
  auto state = sc::new_passphrase_slot_with(trimmed, costs);
  if (!state) return std::unexpected(SyncError::from(state.error()));
  if (auto saved = save_crypto_state(app_data_dir, *state); !saved) return std::unexpected(SyncError::msg(saved.error()));
  log::info(kSyncStateLogTarget, "Sync group bootstrapped (content key v1)");
  return *state;
}

UnlockLockout check_unlock_lockout(const fs::path& app_data_dir, std::int64_t now) {
  const SyncSettings s = load_sync_settings(app_data_dir);
  if (s.unlock_attempts < kMaxUnlockAttempts) return {};
  // With five failures and a window begun at 1000, a call at 1250 finds 250 seconds elapsed and
  // 350 left; at 1600 the lock-out is over, though the stored count is still 5.
  const std::int64_t elapsed = saturating_sub(now, s.unlock_window_start);
  if (elapsed >= kUnlockWindowSecs) return {};
  return {true, saturating_sub(kUnlockWindowSecs, elapsed)};
}

SyncResult<sc::SyncCryptoState> unlock_with_passphrase(const fs::path& app_data_dir, const fs::path& container_dir,
                                                       std::string_view passphrase, std::int64_t now) {
  std::lock_guard serial(unlock_mutex());
  if (auto lockout = check_unlock_lockout(app_data_dir, now); lockout.locked) {
    return std::unexpected(SyncError::msg("Too many wrong passphrase attempts — try again in " +
                                          std::to_string(lockout.remaining_secs) + " seconds"));
  }
  // A header that cannot be read returns here, before the passphrase is tried, so it costs no
  // attempt.
  auto header = sc::read_artifact_header(container_dir / kArtifactFileName);
  if (!header) return std::unexpected(SyncError::from(header.error()).context("read the cloud artifact header"));

  const std::string trimmed = catalog::trim_unicode_space(passphrase);
  auto state = sc::unwrap_artifact_slot(*header, trimmed, /*sticky_flag=*/true);
  if (!state) {
    auto counted = update_sync_settings(app_data_dir, [now](SyncSettings& s) {
      if (saturating_sub(now, s.unlock_window_start) < kUnlockWindowSecs) {
        // A count of zero has no window running, so the first failure starts one; later failures
        // leave the start alone and do not extend the window.
        if (s.unlock_attempts == 0) s.unlock_window_start = now;
        ++s.unlock_attempts;
      } else {
        s.unlock_attempts = 1;
        s.unlock_window_start = now;
      }
      return true;
    });
    if (!counted) log::warn(kSyncStateLogTarget, "Failed to record the unlock attempt: {}", counted.error());
    return std::unexpected(SyncError::from(state.error()));
  }

  // Saved before the latch is cleared: load_crypto_state reports Missing while the latch is set,
  // so a failure between the two steps leaves the device asking for the passphrase, not unlatched
  // without its key.
  if (auto saved = save_crypto_state(app_data_dir, *state); !saved) return std::unexpected(SyncError::msg(saved.error()));
  auto cleared = update_sync_settings(app_data_dir, [](SyncSettings& s) {
    s.needs_unlock = false;
    return true;
  });
  if (!cleared) return std::unexpected(SyncError::msg(cleared.error()));
  (void)update_sync_settings(app_data_dir, [](SyncSettings& s) {
    // The result of this reset is ignored: the key is saved and the latch cleared by now, so the
    // unlock stands.
    if (s.unlock_attempts == 0 && s.unlock_window_start == 0) return false;
    s.unlock_attempts = 0;
    s.unlock_window_start = 0;
    return true;
  });
  log::info(kSyncStateLogTarget, "Sync content key unlocked via passphrase");
  return *state;
}

SyncResult<std::string> stop_sync_publishing(const fs::path& app_data_dir, const std::optional<fs::path>& container_dir,
                                             bool delete_cloud_data) {
  // Without a container even a delete request only turns publishing off: the key state and the
  // other settings stay.
  if (!delete_cloud_data || !container_dir) {
    auto saved = update_sync_settings(app_data_dir, [](SyncSettings& s) {
      s.enabled = false;
      return true;
    });
    if (!saved) return std::unexpected(SyncError::msg(saved.error()));
    return std::string(delete_cloud_data ? "Stopped publishing (no cloud container was present)."
                                         : "Stopped publishing. Your other devices keep syncing.");
  }
  int removed = 0;
  std::error_code ec;
  const fs::path artifact = *container_dir / kArtifactFileName;
  // Only the snapshot file itself: a folder of that name is no snapshot and stays.
  if (fs::symlink_status(artifact, ec).type() == fs::file_type::directory) {
  } else if (fs::remove(artifact, ec)) {
    removed = 1;
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    log::warn(kSyncStateLogTarget, "Failed to remove the cloud snapshot: {}", ec.message());
  }
  const fs::path blobs = *container_dir / "blobs";
  // A link named "blobs" is not the blob store: only a real folder is removed.
  if (fs::symlink_status(blobs, ec).type() == fs::file_type::directory) {
    fs::remove_all(blobs, ec);
    if (ec) log::warn(kSyncStateLogTarget, "Failed to remove the cloud blob store: {}", ec.message());
  }
  fs::remove(key_state_path(app_data_dir), ec);
  // The latch and the attempt count go with the rest, so neither carries over to a group joined
  // later.
  auto saved = update_sync_settings(app_data_dir, [](SyncSettings& s) {
    s.enabled = false;
    s.onboarded = false;
    s.needs_unlock = false;
    s.declined_count = 0;
    s.last_pass_error.reset();
    s.unlock_attempts = 0;
    s.unlock_window_start = 0;
    return true;
  });
  if (!saved) return std::unexpected(SyncError::msg(saved.error()));
  return "Stopped publishing and deleted the cloud snapshot and blob store (" + std::to_string(removed) +
         " snapshot file(s)).";
}

SyncCommandError sync_failed_error(std::string_view context, std::string_view message) {
  return {"failed", std::string(context) + ": " + std::string(message)};
}

SyncCommandError sync_command_error_from_unlock(const SyncError& e) {
  using K = sc::ErrorKind;
  // During an unlock, Auth is reported as a wrong passphrase too. Other kinds, and errors with no
  // crypto part, fall through to "failed" with their full text.
  if (e.crypto) {
    switch (e.crypto->kind) {
      case K::WrongPassphrase:
      case K::Auth:
        return {"wrongPassphrase", "wrong passphrase"};
      case K::Corrupt:
      case K::UnsupportedFormat:
        return {"corruptData", e.message()};
      default:
        break;
    }
  }
  return sync_failed_error("Unlock failed", e.full());
}

}  // namespace qm::sync
