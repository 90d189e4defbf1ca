#pragma once
// The window plug-in's theme commands. The native frame of the window "main" follows the
// interface's own light/dark choice; the headless bridge has no frame and accepts the choice
// without doing anything.
//
//   set_theme {label?: "main", value: "light" | "dark" | null}  -> null
//             (null: the desktop's own theme again)
//   theme     {label?: "main"}                                   -> "light" | "dark"
// Any other window command answers "Command plugin:window|<name> not found".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/ipc.h"

namespace qm::shell {
class Shell;
}

namespace qm::shell::window_plugin {

enum class Theme { light, dark };

// Reads the body of `set_theme`: the chosen theme, or nullopt for the desktop's own. Fails with
// a message for another value or another window's label.
std::expected<std::optional<Theme>, std::string> read_set_theme(std::string_view body);
// Reads the body of `theme`: fails only for another window's label.
std::expected<void, std::string> read_theme(std::string_view body);

inline const char* theme_name(Theme t) { return t == Theme::dark ? "dark" : "light"; }

// The headless bridge's answer to `set_theme` or `theme`: the choice is checked and accepted,
// and the frame it does not have reads as light.
ipc::Response headless_answer(std::string_view command, std::string_view body);

// Answers through `reply`; in a window run on the main thread, in the window module (defined
// beside the module's loader).
void invoke(Shell& shell, std::string_view command, ipc::Request request, ipc::Reply reply);

}  // namespace qm::shell::window_plugin
