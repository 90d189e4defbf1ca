#pragma once
// A group of background jobs under one token: every job gets a child of the group's token, and
// shutdown() cancels the token and waits, up to a deadline, for every job to end. The
// application's group (app_jobs()) is where every background job of the program starts
// (pruning, log trims, signal watching, plug-in children, the seed's probe), so that exit can
// stop them all at once.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/cancel.h"

namespace qm::rt {

class JobGroup {
 public:
  JobGroup();
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;
  // Cancels and waits for every job without a deadline.
  ~JobGroup();

  // The group's token: cancelled by shutdown(), parent of every job's token.
  const CancellationToken& token() const;

  // Starts `fn` on a thread of its own with a child of the group's token and returns that
  // token (cancel it to stop this job alone). After shutdown() nothing starts and the
  // returned token is already cancelled. An exception escaping `fn` is logged; the job
  // counts as ended.
  CancellationToken spawn(std::function<void(const CancellationToken&)> fn,
                          std::string name = "qm-job");

  // Calls `tick` every `period` as a job of this group (see rt::every for the schedule).
  CancellationToken every(std::chrono::steady_clock::duration period,
                          std::function<bool(const CancellationToken&)> tick,
                          bool immediately = false, std::string name = "qm-interval");

  // Cancels the token, refuses new jobs and waits until every job has ended or the deadline
  // has passed. True when all ended (their threads are then joined). Jobs still running after
  // a false return keep running; only the destructor waits for them.
  bool shutdown(Deadline deadline);

  // Waits, without cancelling anything, until no more than `at_most` jobs are running (by
  // default none) or the deadline has passed; true when that is reached. The ended jobs'
  // threads are joined either way. New jobs may still start, so this is for callers that know
  // no more will (a test after its code under test).
  bool wait_idle(Deadline deadline, std::size_t at_most = 0);

  // Jobs started and not yet ended.
  std::size_t running() const;

  // Joins the threads of jobs that have ended, without touching the running ones.
  void join_ended();

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// The application's group; its token is the application token. Never destroyed: exit shuts it
// down and then ends the process. A process that ends without that (a test program, a tool)
// has it shut down at exit with a bound of a few seconds, so that no job's thread ends after the
// last join and is left behind unjoined; a job that outlives the bound is left running.
JobGroup& app_jobs();

}  // namespace qm::rt
