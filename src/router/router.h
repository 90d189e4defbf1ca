#pragma once
// The IPC command router: matches a command name exactly, reads its arguments, runs its handler
// (on the command executor, or synchronously for the few synchronous commands) and answers exactly
// once through `reply`.

#include "platform/shell/ipc.h"
#include "src/state/managed.h"

namespace qm::router {

// Answers a name outside the command table with "Command {name} not found".
void route_command(AppHandle& app, ipc::Request request, ipc::Reply reply);

// The router proper: false (and no answer) when the name is not a command; true when the call
// was handed to its command, which answers it exactly once.
bool try_route_command(AppHandle& app, ipc::Request request, ipc::Reply reply);

}  // namespace qm::router
