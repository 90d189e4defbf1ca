#include <atomic>
#include <filesystem>
#include <mutex>

#include "platform/process/program_module.h"
#include "platform/shell/plugins/dialog_plugin.h"
#include "platform/shell/plugins/window_plugin.h"
#include "platform/shell/url_util.h"
#include "platform/shell/window_module.h"

namespace qm::shell {
namespace {

std::atomic<const WindowModule*> g_module{nullptr};
std::mutex g_load_mutex;

}  // namespace

const WindowModule& window_module() {
  if (const WindowModule* m = g_module.load(std::memory_order_acquire)) return *m;
  std::lock_guard lock(g_load_mutex);
  if (const WindowModule* m = g_module.load(std::memory_order_acquire)) return *m;
  const std::string path = proc::beside_program(kWindowModuleFile).string();
  auto opened = proc::open_module(path, kWindowModuleEntry);
  if (!opened) throw ShellError("cannot load the window module " + path + ": " + opened.error());
  auto entry = reinterpret_cast<WindowModuleEntry>(opened->entry);
  const WindowModule* m = entry ? entry(kWindowModuleAbi, sizeof(ShellConfig)) : nullptr;
  if (!m) {
    proc::close_module(opened->handle);
    throw ShellError("the window module " + path + " belongs to another build of the program");
  }
  // Never closed: GTK and WebKit cannot be unloaded once started.
  g_module.store(m, std::memory_order_release);
  return *m;
}

bool window_module_loaded() { return g_module.load(std::memory_order_acquire) != nullptr; }

std::unique_ptr<Shell> make_window_shell(ShellConfig config) {
  std::string error;
  auto shell = window_module().make_window_shell(std::move(config), error);
  if (!shell) throw ShellError(error);
  return shell;
}

std::unique_ptr<Shell> make_shell(ShellConfig config) {
  if (config.headless) return make_headless_shell(std::move(config));
  return make_window_shell(std::move(config));
}

std::expected<void, std::string> set_clipboard_image(const RgbaImage& image) {
  // Without the module no window, and so no display, exists in this process.
  if (!window_module_loaded()) return std::unexpected(std::string(kNoClipboardDisplay));
  return window_module().set_clipboard_image(image);
}

namespace {

// The module, or null once `reply` has answered why it cannot be opened.
const WindowModule* module_or_answer(const ipc::Reply& reply) {
  try {
    return &window_module();
  } catch (const std::exception& e) {
    reply({false, json_string(e.what())});
    return nullptr;
  }
}

}  // namespace

namespace dialog {

void invoke(Shell& shell, std::string_view command, ipc::Request request, ipc::Reply reply) {
  if (shell.headless()) {
    reply({false, json_string(kNoWindow)});
    return;
  }
  const WindowModule* m = module_or_answer(reply);
  if (!m) return;
  m->dialog_invoke(shell, command, std::move(request), std::move(reply));
}

}  // namespace dialog

namespace window_plugin {

void invoke(Shell& shell, std::string_view command, ipc::Request request, ipc::Reply reply) {
  if (command != "set_theme" && command != "theme") {
    reply({false, json_string("Command " + request.command + " not found")});
    return;
  }
  if (shell.headless()) {
    reply(headless_answer(command, request.body));
    return;
  }
  const WindowModule* m = module_or_answer(reply);
  if (!m) return;
  if (command == "set_theme") {
    auto choice = read_set_theme(request.body);
    if (!choice) {
      reply({false, json_string(choice.error())});
      return;
    }
    m->set_theme(shell, *choice, [reply] { reply({true, "null"}); });
    return;
  }
  if (auto ok = read_theme(request.body); !ok) {
    reply({false, json_string(ok.error())});
    return;
  }
  m->theme(shell, [reply](Theme t) { reply({true, json_string(theme_name(t))}); });
}

}  // namespace window_plugin
}  // namespace qm::shell
