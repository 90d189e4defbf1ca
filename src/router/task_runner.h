#pragma once

#include <functional>

namespace qm::router {

// Starts `task` detached on the shared worker pool; nothing waits for it. A task that throws
// ends only itself.
void run_detached(std::function<void()> task);

}  // namespace qm::router
