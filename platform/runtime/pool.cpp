#include "platform/runtime/pool.h"
#include "platform/log/log.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>

#include "platform/process/cpus.h"
#include "platform/runtime/jobs.h"

namespace qm::rt {

namespace {
constexpr std::string_view kPoolLogTarget = "quillmere_platform::runtime";

// The executor whose worker the current thread is, if any.
thread_local const Executor* t_current = nullptr;

void join_threads(std::vector<std::thread>& threads) {
  for (auto& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
}

// The executors that are never destroyed; at exit each stops its workers from ending, and joins
// those that did.
std::mutex& lasting_mu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::vector<Executor*>& lasting_executors() {
  static auto* list = new std::vector<Executor*>();
  return *list;
}
void register_lasting(Executor* ex) {
  static std::once_flag at_exit;
  std::call_once(at_exit, [] {
    std::atexit([] {
      std::vector<Executor*> list;
      {
        std::lock_guard lock(lasting_mu());
        list = lasting_executors();
      }
      for (Executor* e : list) e->keep_workers();
    });
  });
  std::lock_guard lock(lasting_mu());
  lasting_executors().push_back(ex);
}
void unregister_lasting(Executor* ex) {
  std::lock_guard lock(lasting_mu());
  std::erase(lasting_executors(), ex);
}
}  // namespace

Executor::Executor(std::string name, std::size_t max_threads, Options options)
    : name_(std::move(name)),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      keep_idle_(options.keep_idle),
      nice_(options.nice),
      lasting_(options.lasting),
      token_(options.parent.child()) {
  if (lasting_) register_lasting(this);
}

Executor::~Executor() {
  if (lasting_) unregister_lasting(this);
  shutdown();
}

bool Executor::post(std::function<void()> job) {
  bool reap;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    // A worker is started when the queue holds more jobs than there are idle workers to take
    // them (one that was just woken still counts as idle until it takes its job).
    if (jobs_.size() > idle_ && workers_.size() < max_threads_) start_worker();
    reap = !retired_.empty();
  }
  cv_.notify_one();
  if (reap) join_retired();
  return true;
}

void Executor::start_worker() {
  const std::size_t id = next_id_++;
  workers_.emplace(id, std::thread([this, id] { run(id); }));
}

void Executor::run(std::size_t id) {
  std::string short_name = name_.substr(0, 15);
  pthread_setname_np(pthread_self(), short_name.c_str());
  // The nice value is the thread's own on Linux; raising it needs no privilege.
  if (nice_ != 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice_);
  t_current = this;
  std::unique_lock lock(mu_);
  auto has_work = [&] { return stopping_ || !jobs_.empty(); };
  for (;;) {
    if (jobs_.empty() && !stopping_) {
      ++idle_;
      bool woken = true;
      if (keep_workers_)
        cv_.wait(lock, has_work);
      else
        woken = cv_.wait_for(lock, keep_idle_, has_work);
      --idle_;
      // Idle for a while: this worker ends; a later job starts another. Once the workers are
      // kept (exit has begun), it waits on.
      if (!woken && !keep_workers_) break;
      continue;
    }
    if (jobs_.empty()) break;  // stopping and drained
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      qm::log::error(kPoolLogTarget, "{} job failed: {}", name_, e.what());
    } catch (...) {
      qm::log::error(kPoolLogTarget, "{} job failed with an unknown exception", name_);
    }
    job = nullptr;  // what the job holds goes before the executor counts it as ended
    lock.lock();
    --busy_;
    if (busy_ == 0 && jobs_.empty()) idle_cv_.notify_all();
  }
  // The worker hands its own thread over to be joined and touches the executor no more once
  // the lock is released.
  auto it = workers_.find(id);
  retired_.push_back(std::move(it->second));
  workers_.erase(it);
  ended_cv_.notify_all();
}

bool Executor::shutdown(Deadline deadline) {
  token_.cancel();
  bool all_ended;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    // None starts any more and every one ends once the queue is drained.
    auto ended = [&] { return workers_.empty(); };
    if (deadline == kNoDeadline) {
      ended_cv_.wait(lock, ended);
      all_ended = true;
    } else {
      all_ended = ended_cv_.wait_until(lock, deadline, ended);
    }
  }
  join_retired();
  return all_ended;
}

bool Executor::wait_idle(Deadline deadline) const {
  std::unique_lock lock(mu_);
  return idle_cv_.wait_until(lock, deadline, [&] { return busy_ == 0 && jobs_.empty(); });
}

bool Executor::runs_here() const { return t_current == this; }

void Executor::join_retired() {
  std::lock_guard join_lock(join_mu_);
  std::vector<std::thread> reap;
  {
    std::lock_guard lock(mu_);
    reap.swap(retired_);
  }
  join_threads(reap);
}

void Executor::keep_workers() {
  {
    std::lock_guard lock(mu_);
    keep_workers_ = true;
  }
  join_retired();
}

std::size_t Executor::threads() const {
  std::lock_guard lock(mu_);
  return workers_.size();
}

std::size_t Executor::queued() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

std::size_t Executor::running() const {
  std::lock_guard lock(mu_);
  return busy_;
}

namespace {
// The CPUs this process may run on, not the machine's: on two allowed cores of a large machine,
// workers sized by the machine would only wait for each other.
std::size_t cores() { return proc::usable_cpu_count(); }

// One of the process's executors: never destroyed, as jobs may still be posted while static
// objects are torn down at exit; from then on its workers are kept (see keep_workers()).
Executor* process_executor(std::string name, std::size_t max_threads, Executor::Options options = {}) {
  options.lasting = true;
  return new Executor(std::move(name), max_threads, std::move(options));
}
}  // namespace

Executor& command_executor() {
  // Commands are short, but a few wait on the network or the disk: enough workers that a stop
  // or a list never waits for them.
  static Executor* ex = process_executor("qm-command", std::max<std::size_t>(64, 4 * cores()));
  return *ex;
}

Executor& tool_executor() {
  static Executor* ex = process_executor("qm-tool", std::max<std::size_t>(4, cores()));
  return *ex;
}

Executor& search_executor() {
  // Each search reads on a few threads of its own, which may fill every core for seconds: they
  // run below the commands and the turns, so a stop or a list is answered at once.
  static Executor* ex = [] {
    Executor::Options o;
    o.nice = 10;
    return process_executor("qm-search", std::max<std::size_t>(2, cores()), std::move(o));
  }();
  return *ex;
}

Executor& background_executor() {
  static Executor* ex = [] {
    Executor::Options o;
    o.parent = app_jobs().token();
    return process_executor("qm-background", std::max<std::size_t>(4, cores()), std::move(o));
  }();
  return *ex;
}

Executor& turn_executor() {
  // A turn streams for seconds or minutes: a bound would make the next conversation's turn wait
  // for one to end. A worker outlives its turn long enough to start the user's next one, which
  // then pays no thread start.
  static Executor* ex = [] {
    Executor::Options o;
    o.parent = app_jobs().token();
    o.keep_idle = std::chrono::minutes(2);
    return process_executor("qm-chat-turn", std::numeric_limits<std::size_t>::max(), std::move(o));
  }();
  return *ex;
}

namespace {
// Made as the program starts, before any exit handler can run (a lasting executor made during
// exit would not be kept), and sized by the CPUs allowed then.
[[maybe_unused]] const bool g_made_at_start = [] {
  for (Executor* ex : {&command_executor(), &tool_executor(), &search_executor(), &background_executor(),
                        &turn_executor()}) (void)ex;
  return true;
}();
}  // namespace

void spawn_blocking(std::function<void()> job) { command_executor().post(std::move(job)); }

}  // namespace qm::rt
