#pragma once
// Code under test that starts background work does it as jobs of the application's group, which
// the program shuts down at exit but a test program does not. A test that started such jobs
// waits here for them to end and joins their threads, so that none is left running, or ended
// but unjoined, when the test program exits.

#include <chrono>

#include "platform/runtime/jobs.h"

namespace qm::test {

// True when every job of the application's group ended within `limit`; the ended ones are
// joined either way.
inline bool wait_for_app_jobs(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return rt::app_jobs().wait_idle(rt::deadline_in(limit));
}

}  // namespace qm::test
