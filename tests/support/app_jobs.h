#pragma once
// Code under test that starts background work does it as jobs of the application's group, which
// the program shuts down at exit but a test program does not. A test that started such jobs
// waits here for them to end and joins their threads, so that none is left running, or ended
// but unjoined, when the test program exits.

#include <chrono>
#include <thread>

#include "platform/runtime/jobs.h"

namespace qm::test {

// True when every job of the application's group ended within `limit`; the ended ones are
// joined either way.
inline bool wait_for_app_jobs(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (rt::app_jobs().running() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ended = rt::app_jobs().running() == 0;
  rt::app_jobs().join_ended();
  return ended;
}

}  // namespace qm::test
