#pragma once
// The key-pair commands at the IPC boundary.

#include <nlohmann/json.hpp>

#include "src/router/call.h"

namespace qm::commands {

nlohmann::ordered_json generate_keypair(router::Call& call);
nlohmann::ordered_json import_keypair(router::Call& call);
nlohmann::ordered_json export_keypair(router::Call& call);

}  // namespace qm::commands
