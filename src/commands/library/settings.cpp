/*
 * Reads and writes settings in the synced database and switches the log level, with `ipc` handlers
 * that translate between call arguments, these functions and JSON.
 */
#include "src/commands/library/settings.h"

#include "src/commands/library/common.h"
#include "src/services/log_settings.h"
#include "src/services/logger.h"
#include "src/db/catalog/settings.h"

namespace qm::commands::library {

std::optional<std::string> get_setting(state::AppState& st, const std::string& key) {
  // Goes through the reader meant for the interface, which does the masking; this value is for
  // display, not for use as a credential.
  return catalog::read_setting_for_interface(*synced(st), key);
}

void set_setting(state::AppState& st, const std::string& key, const std::string& value) {
  catalog::write_setting(*synced(st), key, value);
}

void set_log_level(state::AppState& st, const std::string& level) {
  // Applying comes first because it is also the validity check: a refused level throws before the
  // write. If the write fails instead, the running level has already changed.
  if (auto applied = log::apply_log_level(level); !applied) throw commands::CommandError(applied.error());
  catalog::write_setting(*synced(st), std::string(services::kLogLevelSettingKey), level);
}

namespace ipc {

ordered_json get_setting(commands::Call& call) {
  auto& st = app_state(call);
  auto value = library::get_setting(st, call.arg<std::string>("key"));
  // Both branches are wrapped because a string and nullptr have no common type. A stored empty
  // string stays "" and is thus distinct from a missing key, which is null.
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json set_setting(commands::Call& call) {
  auto& st = app_state(call);
  auto key = call.arg<std::string>("key");
  auto value = call.arg<std::string>("value");
  library::set_setting(st, key, value);
  return nullptr;
}

ordered_json set_log_level(commands::Call& call) {
  auto& st = app_state(call);
  library::set_log_level(st, call.arg<std::string>("level"));
  return nullptr;
}

}  // namespace ipc
}  // namespace qm::commands::library
