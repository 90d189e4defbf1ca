/*
 * Collects sync facts from the settings file, the iCloud container and the engine probe into one
 * value, and renders it as JSON. The paths are resolved first because the settings and the key
 * state are both looked up under the app data folder. Only a failure there is returned as an
 * error; a missing container just leaves its flags false.
 */
#include "src/sync/setup_state.h"

#include <system_error>
#include <variant>

#include "src/sync/key_state.h"
#include "src/sync/paths.h"
#include "src/sync/settings.h"
#include "src/sync_slot/artifact.h"

namespace qm::sync {

nlohmann::ordered_json SyncSetupState::to_json() const {
  nlohmann::ordered_json j;
  j["enabled"] = enabled;
  j["onboarded"] = onboarded;
  j["needs_onboarding"] = needs_onboarding;
  j["needs_passphrase"] = needs_passphrase;
  j["container_available"] = container_available;
  j["group_exists"] = group_exists;
  j["engine_active"] = engine_active;
  j["last_pass_error"] = last_pass_error ? nlohmann::ordered_json(*last_pass_error) : nullptr;
  return j;
}

std::expected<SyncSetupState, std::string> build_sync_setup_state(const std::function<bool()>& engine_active) {
  auto paths = resolve_sync_paths();
  if (!paths) return std::unexpected(paths.error());
  SyncSettings settings = load_sync_settings(paths->app_data_dir);
  auto container = resolve_icloud_container();

  SyncSetupState out;
  std::error_code ec;
  // With the error code overload, a file that cannot be examined counts as no group instead of
  // throwing.
  if (container && std::filesystem::is_regular_file(*container / kArtifactFileName, ec)) {
    out.group_exists = true;
    auto load = load_crypto_state(paths->app_data_dir, *container, settings);
    const auto* missing = std::get_if<KeyStateMissing>(&load);
    out.needs_passphrase = missing != nullptr && missing->artifact_present;
  }
  out.engine_active = engine_active();
  out.enabled = settings.enabled;
  out.onboarded = settings.onboarded;
  // With declined_count 0 or 1 a device that is not onboarded is still asked; at 2 the asking
  // stops.
  out.needs_onboarding = !settings.onboarded && settings.declined_count < 2;
  out.container_available = container.has_value();
  out.last_pass_error = std::move(settings.last_pass_error);
  return out;
}

}  // namespace qm::sync
