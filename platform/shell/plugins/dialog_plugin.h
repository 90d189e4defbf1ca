#pragma once
// The dialog plug-in: native GTK message, confirmation and file dialogs, shown modally on the
// main thread. Without a window (the headless bridge) every command fails with a clear error.
//
//   message {message, title?, kind?: "info"|"warning"|"error", okButtonLabel?} -> null
//   ask / confirm {message, title?, kind?, okButtonLabel?, cancelButtonLabel?} -> bool
//   open {title?, defaultPath?, directory?, multiple?, filters?: [{name, extensions}]}
//        -> path | [paths] | null
//   save {title?, defaultPath?, filters?} -> path | null

#include <string_view>

#include "platform/shell/ipc.h"

namespace qm::shell {
class Shell;
}

namespace qm::shell::dialog {

inline constexpr const char* kNoWindow = "dialogs need the application window; none is open";

// Answers through `reply` once the user has closed the dialog.
void invoke(Shell& shell, std::string_view command, ipc::Request request, ipc::Reply reply);

}  // namespace qm::shell::dialog
