#pragma once

#include <functional>

namespace qm::router {

// Starts `task` on the command executor; nothing waits for it. A task that throws ends only
// itself.
void run_detached(std::function<void()> task);

}  // namespace qm::router
