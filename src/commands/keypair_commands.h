#pragma once
// The key-pair commands at the IPC boundary.

#include <nlohmann/json.hpp>

#include "src/commands/call.h"

namespace qm::commands {

nlohmann::ordered_json generate_keypair(commands::Call& call);
nlohmann::ordered_json import_keypair(commands::Call& call);
nlohmann::ordered_json export_keypair(commands::Call& call);

}  // namespace qm::commands
