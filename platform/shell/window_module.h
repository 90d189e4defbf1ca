#pragma once
// The window bridge lives in a module of its own, libquillmere-window.so beside the program,
// opened the first time a window is made (or a dialog shown while one is open). A headless
// run therefore never loads GTK and WebKit, whose ~190 libraries cost most of a headless start
// in the dynamic loader. This header is the whole contract between the program and the module;
// both are built from the same tree, and the entry refuses a module of another build.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/clipboard.h"
#include "platform/shell/ipc.h"
#include "platform/shell/plugins/window_plugin.h"
#include "platform/shell/shell.h"

namespace qm::shell {

inline constexpr int kWindowModuleAbi = 4;
inline constexpr const char* kWindowModuleFile = "libquillmere-window.so";
inline constexpr const char* kWindowModuleEntry = "quillmere_window_module";

// What the module offers. No function lets an exception out: failures come back as values.
struct WindowModule {
  // The window shell, or null with `error` set (no display, for one).
  std::unique_ptr<Shell> (*make_window_shell)(ShellConfig&& config, std::string& error);
  std::expected<void, std::string> (*set_clipboard_image)(const RgbaImage& image);
  // The dialog plug-in (answers through `reply`).
  void (*dialog_invoke)(Shell& shell, std::string_view command, ipc::Request request,
                        ipc::Reply reply);
  // The theme of the window "main" (platform/shell/plugins/window_plugin.h): `done` and
  // `answer` run on the main thread once the choice is applied or read.
  void (*set_theme)(Shell& shell, std::optional<window_plugin::Theme> choice,
                    std::function<void()> done);
  void (*theme)(Shell& shell, std::function<void(window_plugin::Theme)> answer);
  // A hidden fetch window `id` on a fetch web context of its own, whose every connection goes
  // through the HTTP proxy `proxy`: loads `url` and, once loaded, posts the page's HTML to
  // `address` from a script world of its own. A load that
  // fails calls `on_failure` with the cause (on the main thread). Both return at once (the work
  // runs on the main thread); closing an unknown or closed id does nothing.
  void (*open_hidden_view)(Shell& shell, std::uint64_t id, const std::string& url,
                           const std::string& address, const std::string& proxy,
                           std::function<void(std::string)> on_failure);
  void (*close_hidden_view)(Shell& shell, std::uint64_t id);
};

// The module's entry: the table, or null when `abi` or the size of ShellConfig differ from
// the module's own (a module left over from another build).
using WindowModuleEntry = const WindowModule* (*)(int abi, std::size_t shell_config_size);

// Opens the module on first use (from the program's own folder). Throws ShellError naming the
// file and the loader's reason when it cannot.
const WindowModule& window_module();
// True once the module is open, i.e. once a window may exist in this process.
bool window_module_loaded();

}  // namespace qm::shell
