#include "src/router/task_runner.h"

#include <thread>

namespace qm::router {

void run_detached(std::function<void()> task) {
  std::thread([task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  }).detach();
}

}  // namespace qm::router
