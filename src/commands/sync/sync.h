#pragma once
// The sync commands: the setup state, onboarding, joining, unlocking, enabling, declining and
// disabling, and the passes the interface asks for at once (sync_now, force_sync_publish).

#include <nlohmann/json.hpp>

#include "src/commands/call.h"

namespace qm::commands::sync::ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler get_sync_setup_state, start_sync_onboarding, complete_sync_onboarding, decline_sync_onboarding,
    enable_sync, disable_sync, try_join_sync, unlock_sync, sync_now, force_sync_publish;
}  // namespace qm::commands::sync::ipc
