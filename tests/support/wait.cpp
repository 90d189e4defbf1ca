/*
 * Polls a condition against a steady-clock deadline, which changes to the wall clock cannot move.
 */
#include "tests/support/wait.h"

#include <thread>

namespace qm::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  // Catches a condition that came true during the last sleep; with a zero limit this is the sole
  // check.
  return done();
}

}  // namespace qm::test
