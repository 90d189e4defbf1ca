#pragma once
// Hidden fetch windows inside the window module (see WindowModule::open_hidden_view).

#include <cstdint>
#include <functional>
#include <string>

#include "platform/shell/shell.h"

namespace qm::shell {

// `shell` must be the module's window shell; any other does nothing (on_failure says so).
void hidden_view_open(Shell& shell, std::uint64_t id, const std::string& url, const std::string& address,
                      const std::string& proxy, std::function<void(std::string)> on_failure);
void hidden_view_close(Shell& shell, std::uint64_t id);

}  // namespace qm::shell
