#pragma once
// The sync commands.

#include <nlohmann/json.hpp>

#include "src/commands/call.h"

namespace qm::commands::sync::ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler get_sync_setup_state;
}  // namespace qm::commands::sync::ipc
