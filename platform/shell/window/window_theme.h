#pragma once
// The window module's side of the window plug-in (platform/shell/plugins/window_plugin.h).

#include <functional>
#include <optional>

#include "platform/shell/plugins/window_plugin.h"

namespace qm::shell {
class Shell;
}

namespace qm::shell::window_plugin {

// Both run their work on the main thread and call back from there.
void set_window_theme(Shell& shell, std::optional<Theme> choice, std::function<void()> done);
void window_theme(Shell& shell, std::function<void(Theme)> answer);
// The window's theme now: the page's choice, or else the desktop's (main thread only).
Theme current_theme();
// Follows the desktop's colour scheme from its settings portal, when a session bus is there
// (main thread, once, after GTK has started).
void watch_portal_scheme();

}  // namespace qm::shell::window_plugin
