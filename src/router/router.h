#pragma once
// The IPC command router: matches a command name exactly, reads its arguments, runs its handler
// (on the worker pool, or synchronously for the few synchronous commands) and answers exactly
// once through `reply`.

#include "platform/shell/ipc.h"
#include "src/state/managed.h"

namespace qm::router {

void route_command(AppHandle& app, ipc::Request request, ipc::Reply reply);

}  // namespace qm::router
