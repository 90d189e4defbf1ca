#pragma once
// Settings commands: the key/value settings of the synced database and the back end's log
// level.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::library {

// The stored value, none when no row has the key. Secret settings come back masked.
std::optional<std::string> get_setting(state::AppState& st, const std::string& key);
// Stores the value as it comes; the running log level and the log cap are not touched.
void set_setting(state::AppState& st, const std::string& key, const std::string& value);
// Switches the running filter at once, then keeps the level under "log_level_rust". A level
// the logger refuses is neither applied nor stored.
void set_log_level(state::AppState& st, const std::string& level);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler get_setting, set_setting, set_log_level;
}  // namespace ipc

}  // namespace qm::commands::library
