#pragma once
// The one IPC handler the shell calls for every command of the page: "plugin:..." names pass
// the command-access authority and then go to the shell's plug-ins; every other name goes to
// the command router.

#include <functional>
#include <memory>

#include "platform/shell/ipc.h"
#include "src/context/access.h"
#include "src/state/managed.h"

namespace qm::app {

// Runs a plug-in command that has passed the access check, with the scope it was granted.
using PluginDispatch =
    std::function<void(const context::AccessGrant& grant, ipc::Request request, ipc::Reply reply)>;

ipc::Handler make_ipc_handler(std::shared_ptr<AppHandle> app,
                              std::shared_ptr<const context::CommandAccessAuthority> authority,
                              PluginDispatch plugins);

}  // namespace qm::app
