#pragma once
// Builds the application context on a short-lived thread with an 8 MiB stack and joins it
// before anything else goes on. A build that fails ends the process with status 101.

#include <cstddef>
#include <functional>

#include "src/context/app_context.h"

namespace qm::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

context::ApplicationContext build_context_on_thread(
    const std::function<context::ApplicationContext()>& build = context::build_app_context);

}  // namespace qm::app
