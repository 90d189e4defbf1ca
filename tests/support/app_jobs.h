#pragma once
// Code under test that starts background work does it as jobs of the application's group, which
// the program shuts down at exit but a test program does not. A test that started such jobs
// waits here for them to end and joins their threads, so that none is left running, or ended
// but unjoined, when the test program exits.
//
// Some jobs live as long as the process once started (the watcher of exit signals). When one
// program runs many tests, such a job started by an earlier test is still running: the wait
// is for the group to come back to the number of jobs that ran when the current test began.

#include <chrono>
#include <cstddef>

#include "platform/runtime/jobs.h"
#include "platform/runtime/pool.h"

namespace qm::test {

// The number of the application's jobs that were running when the current test began.
std::size_t app_jobs_at_test_start();

// True when the application's jobs came back to their number at the start of the test within
// `limit`, after the executors' jobs (which may start such jobs) have ended; the ended ones are
// joined either way.
inline bool wait_for_app_jobs(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const rt::Deadline deadline = rt::deadline_in(limit);
  bool idle = true;
  for (rt::Executor* ex : {&rt::turn_executor(), &rt::background_executor(), &rt::tool_executor(),
                           &rt::search_executor()})
    idle = ex->wait_idle(deadline) && idle;
  return rt::app_jobs().wait_idle(deadline, app_jobs_at_test_start()) && idle;
}

}  // namespace qm::test
