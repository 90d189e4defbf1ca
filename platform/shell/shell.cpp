#include "platform/shell/shell.h"

namespace qm::shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::unique_ptr<Shell> make_shell(ShellConfig config) {
  if (config.headless) return make_headless_shell(std::move(config));
  return make_window_shell(std::move(config));
}

}  // namespace qm::shell
