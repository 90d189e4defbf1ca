#include "platform/runtime/jobs.h"
#include "platform/log/log.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/task.h"

namespace qm::rt {

namespace {
constexpr std::string_view kJobsLogTarget = "quillmere_platform::runtime";
// How long the exit of a process whose own exit did not stop the application's jobs (a test
// program, a tool) waits for them once cancelled.
constexpr auto kExitJobsWait = std::chrono::seconds(5);
}  // namespace

struct JobGroup::State {
  CancellationToken token;
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  std::size_t next_id = 0;
  std::map<std::size_t, std::thread> live;
  // Threads whose job has ended; joined by the next spawn(), by shutdown() or by a wait, since a
  // thread cannot join itself.
  std::vector<std::thread> ended;
  // Held while threads taken from `ended` are joined, so that whoever finds it empty under this
  // lock knows that every ended job's thread has been joined. Taken before mu, never under it.
  std::mutex join_mu;

  void job_ended(std::size_t id) {
    std::lock_guard lock(mu);
    auto it = live.find(id);
    ended.push_back(std::move(it->second));
    live.erase(it);
    cv.notify_all();
  }
};

namespace {

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
}

}  // namespace

JobGroup::JobGroup() : s_(std::make_shared<State>()) {}

JobGroup::~JobGroup() { shutdown(kNoDeadline); }

const CancellationToken& JobGroup::token() const { return s_->token; }

CancellationToken JobGroup::spawn(std::function<void(const CancellationToken&)> fn, std::string name) {
  CancellationToken job = s_->token.child();
  bool reap;
  {
    std::lock_guard lock(s_->mu);
    reap = !s_->ended.empty();
    if (s_->closed) {
      job.cancel();
    } else {
      std::size_t id = s_->next_id++;
      // Started under the lock, so the job cannot report its end before it is listed.
      std::string short_name = name.substr(0, 15);
      auto [at, added] = s_->live.emplace(id, std::thread([s = s_, id, fn = std::move(fn), job, short_name] {
        try {
          fn(job);
        } catch (const std::exception& e) {
          qm::log::error(kJobsLogTarget, "job {} failed: {}", short_name, e.what());
        } catch (...) {
          qm::log::error(kJobsLogTarget, "job {} failed with an unknown exception", short_name);
        }
        s->job_ended(id);
      }));
      // Named from here, before spawn returns: whoever looks at the process's threads once the
      // caller has gone on (a test waiting for a named job, a debugger) finds the job by its
      // name from the start. The thread cannot have been joined yet: joining takes this lock.
      if (added) pthread_setname_np(at->second.native_handle(), short_name.c_str());
    }
  }
  if (reap) join_ended();
  return job;
}

CancellationToken JobGroup::every(std::chrono::steady_clock::duration period,
                                  std::function<bool(const CancellationToken&)> tick,
                                  bool immediately, std::string name) {
  if (period <= Clock::duration::zero()) throw std::invalid_argument("interval period must be positive");
  return spawn(
      [period, tick = std::move(tick), immediately](const CancellationToken& token) {
        detail::run_every(period, tick, immediately, token);
      },
      std::move(name));
}

bool JobGroup::shutdown(Deadline deadline) {
  s_->token.cancel();
  bool all_ended;
  {
    std::unique_lock lock(s_->mu);
    s_->closed = true;
    auto done = [&] { return s_->live.empty(); };
    if (deadline == kNoDeadline) {
      s_->cv.wait(lock, done);
      all_ended = true;
    } else {
      all_ended = s_->cv.wait_until(lock, deadline, done);
    }
  }
  join_ended();
  return all_ended;
}

bool JobGroup::wait_idle(Deadline deadline, std::size_t at_most) {
  bool idle;
  {
    std::unique_lock lock(s_->mu);
    idle = s_->cv.wait_until(lock, deadline, [&] { return s_->live.size() <= at_most; });
  }
  join_ended();
  return idle;
}

std::size_t JobGroup::running() const {
  std::lock_guard lock(s_->mu);
  return s_->live.size();
}

void JobGroup::join_ended() {
  std::lock_guard join_lock(s_->join_mu);
  std::vector<std::thread> reap;
  {
    std::lock_guard lock(s_->mu);
    reap.swap(s_->ended);
  }
  join_all(reap);
}

JobGroup& app_jobs() {
  static JobGroup* group = [] {
    auto* g = new JobGroup();
    // A job that ended after the last join would be left unjoined: the exit cancels the jobs
    // and waits for them, as the program's own exit does. When that has already run (the
    // token is cancelled), it waited its bound; what ended since is joined without waiting.
    std::atexit([] {
      JobGroup& jobs = app_jobs();
      if (!jobs.token().is_cancelled())
        jobs.shutdown(deadline_in(kExitJobsWait));
      else
        jobs.join_ended();
    });
    return g;
  }();
  return *group;
}

}  // namespace qm::rt
