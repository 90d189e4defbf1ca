#include "src/router/router.h"

#include <nlohmann/json.hpp>

namespace qm::router {

// Placeholder until the command table lands: every name is unknown.
void route_command(AppHandle&, ipc::Request request, ipc::Reply reply) {
  reply({false, nlohmann::json("Command " + request.command + " not found").dump()});
}

}  // namespace qm::router
