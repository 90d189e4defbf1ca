#pragma once
// Executors: sets of worker threads, one per purpose, that run short jobs in the order they
// were posted. Each purpose has its own, so that work of one kind never waits behind another:
//   command_executor()    IPC commands (and the bridges' requests); many workers, so that a
//                         slow command never holds up a stop;
//   tool_executor()       the tool calls of a model step, bounded;
//   search_executor()     the grep and glob searches that those calls wait for, bounded, on
//                         workers of a lower priority;
//   background_executor() background work: titles, the reviewer, decision-log writes;
//   turn_executor()       chat turns: long-lived jobs, so it has no bound (a turn never waits
//                         for another) and keeps its workers a while for the next turn.
// Workers start as jobs come, up to the executor's bound, and end after a while without work.
// A thread cannot join itself, so an ended worker is listed and joined by the next post, by
// shutdown() or by keep_workers(); no worker thread is ever detached.
//
// No job blocks a thread of its own executor waiting for another job of it: a job that needs
// another job of its executor submits it and takes its value with Pending::get(), which runs
// the job on the waiting thread when no worker has taken it yet. Other long-lived work gets its
// own thread through spawn() or a JobGroup instead, so that it never holds a bounded worker.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/runtime/cancel.h"

namespace qm::rt {

template <class T>
class Pending;

class Executor {
 public:
  struct Options {
    std::chrono::milliseconds keep_idle{std::chrono::seconds(10)};  // an idle worker ends after it
    CancellationToken parent;  // the executor's token is a child of it; shutdown() cancels it
    // The workers' nice value (0: the process's own): work that may take every core for a
    // while yields to the threads that answer the user. Threads a job starts inherit it.
    int nice = 0;
    // Never destroyed (the process's executors): at exit keep_workers() is called for it, so
    // that no worker ends after the last join. Only for executors made before exit begins.
    bool lasting = false;
  };
  // At most `max_threads` workers (at least one).
  Executor(std::string name, std::size_t max_threads, Options options);
  Executor(std::string name, std::size_t max_threads) : Executor(std::move(name), max_threads, Options{}) {}
  ~Executor();  // shutdown() without a deadline
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues a job; false when the executor is shut down. A job that throws is logged and the
  // worker goes on with the next job.
  bool post(std::function<void()> job);

  // Queues `fn` and returns its handle (see Pending). A job refused by a shut-down executor
  // still runs when its handle's get() or run_here() is called.
  template <class F>
  auto submit(F fn) -> Pending<std::invoke_result_t<F&>>;

  // Cancels the token, refuses new jobs, and waits until the workers have run those already
  // queued and ended, or the deadline has passed; the threads of ended workers are joined. True
  // when every worker ended. Workers still running after a false return end once their jobs do
  // and are joined by a later shutdown() (the destructor's, which has no deadline). Idempotent;
  // must not be called from one of this executor's own jobs.
  bool shutdown(Deadline deadline = kNoDeadline);
  // Waits until no job is queued or running, or the deadline has passed; true when idle. Jobs
  // may still be posted meanwhile, so this is for callers that know no more will (tests).
  bool wait_idle(Deadline deadline) const;

  // True on one of this executor's workers.
  bool runs_here() const;
  const std::string& name() const { return name_; }
  const CancellationToken& token() const { return token_; }
  std::size_t max_threads() const { return max_threads_; }
  std::size_t threads() const;  // workers alive now
  std::size_t queued() const;
  std::size_t running() const;  // jobs being run now

  // Joins the threads of workers that have ended.
  void join_retired();
  // From now on no worker ends for want of work (an idle one waits for the next job however
  // long that takes), and the threads of those that already ended are joined. At exit nothing
  // joins a thread any more, so a worker that ended after that would be left unjoined; one that
  // is alive is not: the process ends it. Jobs are still taken and run as before.
  void keep_workers();

 private:
  void start_worker();  // with mu_ held
  void run(std::size_t id);

  const std::string name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_idle_;
  const int nice_;
  const bool lasting_;
  const CancellationToken token_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  mutable std::condition_variable idle_cv_;
  std::condition_variable ended_cv_;  // a worker ended
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  bool keep_workers_ = false;
  std::size_t idle_ = 0;  // workers waiting for a job
  std::size_t busy_ = 0;  // workers running a job
  std::size_t next_id_ = 0;
  std::map<std::size_t, std::thread> workers_;
  // Workers that ended (for want of work, or at shutdown), to be joined.
  std::vector<std::thread> retired_;
  // Held while threads taken from retired_ are joined, so that whoever finds retired_ empty
  // under it knows every ended worker has been joined (none is still being joined elsewhere).
  // Taken before mu_, never while mu_ is held.
  std::mutex join_mu_;
};

// A job submitted to an executor. Copies share the job.
template <class T>
class Pending {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  Pending() = default;

  // Runs the job on this thread when no worker has taken it yet; true when it did.
  bool run_here() const {
    if (!s_ || !s_->claim()) return false;
    s_->run();
    return true;
  }

  // Drops the job when no worker has taken it yet; true when it will never run.
  bool drop() const {
    if (!s_) return false;
    std::lock_guard lock(s_->mu);
    if (s_->phase != Phase::Queued) return false;
    s_->phase = Phase::Dropped;
    s_->fn = nullptr;
    s_->cv.notify_all();
    return true;
  }

  bool done() const {
    if (!s_) return false;
    std::lock_guard lock(s_->mu);
    return s_->phase == Phase::Done;
  }

  // Waits for a worker to end the job, without running it here. A value that is ready wins
  // over the token and the deadline; a dropped job, or one that no worker will take (its
  // executor was shut down), gives Closed. An exception of the job is thrown here.
  std::expected<Value, WaitStatus> wait(const CancellationToken& token = CancellationToken(),
                                        Deadline deadline = kNoDeadline) const {
    std::unique_lock lock(s_->mu);
    std::stop_token st = token.stop_token();
    auto ended = [&] {
      return s_->phase == Phase::Done || s_->phase == Phase::Dropped || (s_->phase == Phase::Queued && s_->refused);
    };
    if (deadline == kNoDeadline)
      s_->cv.wait(lock, st, ended);
    else
      s_->cv.wait_until(lock, st, deadline, ended);
    if (s_->phase == Phase::Done) {
      if (s_->error) std::rethrow_exception(s_->error);
      return *s_->value;
    }
    if (ended()) return std::unexpected(WaitStatus::Closed);
    if (st.stop_requested()) return std::unexpected(WaitStatus::Cancelled);
    return std::unexpected(WaitStatus::TimedOut);
  }

  // The job's value: run here when no worker has taken it yet, else waited for. This is how
  // a job waits for another job of its own executor without holding a worker that the other
  // one needs. Throws the job's exception, or std::runtime_error for a dropped job.
  Value get() const {
    run_here();
    auto v = wait();
    if (!v) throw std::runtime_error("the job was dropped");
    return std::move(*v);
  }

 private:
  friend class Executor;
  enum class Phase { Queued, Running, Done, Dropped };
  struct State {
    std::mutex mu;
    std::condition_variable_any cv;
    Phase phase = Phase::Queued;
    bool refused = false;
    std::function<T()> fn;
    std::optional<Value> value;
    std::exception_ptr error;

    bool claim() {
      std::lock_guard lock(mu);
      if (phase != Phase::Queued) return false;
      phase = Phase::Running;
      return true;
    }
    // After a successful claim().
    void run() {
      std::optional<Value> v;
      std::exception_ptr e;
      try {
        if constexpr (std::is_void_v<T>) {
          fn();
          v.emplace();
        } else {
          v.emplace(fn());
        }
      } catch (...) {
        e = std::current_exception();
      }
      std::function<T()> done_fn;
      {
        std::lock_guard lock(mu);
        value = std::move(v);
        error = e;
        phase = Phase::Done;
        done_fn.swap(fn);  // released outside the lock
      }
      cv.notify_all();
    }
  };
  explicit Pending(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

template <class F>
auto Executor::submit(F fn) -> Pending<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  auto state = std::make_shared<typename Pending<T>::State>();
  state->fn = std::move(fn);
  if (!post([state] {
        if (state->claim()) state->run();
      })) {
    std::lock_guard lock(state->mu);
    state->refused = true;
  }
  return Pending<T>(std::move(state));
}

// The executors of the process. Never destroyed: jobs may still be posted while static objects
// are torn down at exit.
Executor& command_executor();
Executor& tool_executor();
Executor& search_executor();
Executor& background_executor();
// Its token is a child of the application's token: exit cancels the turns.
Executor& turn_executor();

// Runs a short job of an IPC bridge (a command, an asset) on the command executor.
void spawn_blocking(std::function<void()> job);

}  // namespace qm::rt
