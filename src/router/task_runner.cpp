#include "src/router/task_runner.h"

#include "platform/runtime/pool.h"

namespace qm::router {

void run_detached(std::function<void()> task) {
  // A task that throws ends only itself; the executor goes on with the next job.
  rt::command_executor().post([task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  });
}

}  // namespace qm::router
