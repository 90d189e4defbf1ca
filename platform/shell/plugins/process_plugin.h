#pragma once
// The process plug-in: end the program or start it anew. Both go through the shell, so the
// exit handler runs as on a window close; a restart then re-executes /proc/self/exe with the
// same arguments.

#include <string_view>

#include "platform/shell/ipc.h"

namespace qm::shell {
class Shell;
}

namespace qm::shell::process {

// "exit" {"code": N} or "restart" {}. Answers null before the event loop ends.
ipc::Response invoke(Shell& shell, std::string_view command, const ipc::Request& request);

}  // namespace qm::shell::process
