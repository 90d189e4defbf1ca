// The entry of the window module (libquillmere-window.so): the one exported symbol. The
// program opens the module through platform/shell/window_loader.cpp.

#include "platform/shell/plugins/dialog_plugin.h"
#include "platform/shell/window/window_theme.h"
#include "platform/shell/window/wvf_view.h"
#include "platform/shell/window_module.h"

namespace qm::shell {
namespace {

// Exceptions end here: the caller gets a null pointer and the reason in `error`.
std::unique_ptr<Shell> make_window(ShellConfig&& config, std::string& error) {
  try {
    return make_window_shell(std::move(config));
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "cannot make the window";
  }
  return nullptr;
}

std::expected<void, std::string> clipboard_image(const RgbaImage& image) {
  try {
    return set_clipboard_image(image);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void dialog_invoke(Shell& shell, std::string_view command, ipc::Request request, ipc::Reply reply) {
  dialog::invoke(shell, command, std::move(request), std::move(reply));
}

// The work is queued for the main thread, so a page that fails to load is reported later through
// `on_failure`, after this call has returned.
void open_hidden(Shell& shell, std::uint64_t id, const std::string& url, const std::string& address,
                 const std::string& proxy, std::function<void(std::string)> on_failure) {
  try {
    hidden_view_open(shell, id, url, address, proxy, std::move(on_failure));
  } catch (...) {
  }
}

// Queued like the opening, so a close sent after an open from the same thread also runs after it.
// An unknown id is ignored.
void close_hidden(Shell& shell, std::uint64_t id) {
  try {
    hidden_view_close(shell, id);
  } catch (...) {
  }
}

// The entries are positional and must keep the order of WindowModule's members.
constexpr WindowModule kModule{&make_window, &clipboard_image, &dialog_invoke,
                             &window_plugin::set_window_theme,
                             &window_plugin::window_theme, &open_hidden, &close_hidden};

}  // namespace
}  // namespace qm::shell

// C linkage keeps the symbol's name unmangled, so it can be looked up as written.
extern "C" __attribute__((visibility("default"))) const qm::shell::WindowModule*
quillmere_window_module(int abi, std::size_t shell_config_size) {
  // ShellConfig crosses the module boundary by reference, so both sides must agree on its size as
  // well as on the ABI number.
  if (abi != qm::shell::kWindowModuleAbi || shell_config_size != sizeof(qm::shell::ShellConfig))
    return nullptr;
  return &qm::shell::kModule;
}
