#pragma once
// The two callbacks that tie the window and the end of the run to the rest of the system: the
// focus listener (window "main" focus changes trigger sync) and the exit handler (every shell
// session is killed, then one last sync pass runs).

#include <functional>
#include <string_view>

#include "src/state/managed.h"

namespace qm::app {

// Acts only for the window labelled "main"; does nothing before the scheduler's handle is
// registered.
void on_window_focus(const AppHandle& app, std::string_view window_label, bool focused);

// The last sync pass; blocks for at most 20 s. Empty: the application's own exit pass.
using ExitSyncPass = std::function<void(const AppHandle&)>;

// Runs once when the event loop has ended. AppState must be registered by then; its absence
// is a programming error (std::logic_error).
void on_app_exit(const AppHandle& app, const ExitSyncPass& exit_sync = {});

}  // namespace qm::app
