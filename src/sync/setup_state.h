#pragma once
// Where this device stands with sync, as the setup screens read it.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>


namespace qm::sync {

struct SyncSetupState {
  bool enabled = false;
  bool onboarded = false;
  bool needs_onboarding = false;
  bool needs_passphrase = false;
  bool container_available = false;
  bool group_exists = false;
  bool engine_active = false;
  std::optional<std::string> last_pass_error;
  nlohmann::ordered_json to_json() const;
};

// Writes nothing but the staging folder (made by the path resolution). `engine_active` looks at
// the engine slot (under its lock). Errors: the text of resolve_sync_paths.
std::expected<SyncSetupState, std::string> build_sync_setup_state(const std::function<bool()>& engine_active);

}  // namespace qm::sync
