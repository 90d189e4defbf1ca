#include "platform/process/spawning_thread.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qm::proc {
namespace {

thread_local bool t_on_spawning_thread = false;
// Set once the thread has been joined at exit: later work runs on its caller.
std::atomic<bool> g_joined{false};

class SpawningThread {
 public:
  SpawningThread() {
    // The new thread inherits the creating thread's mask: block everything around its start
    // so that not even its first instruction takes a signal meant for another thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this] { loop(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  ~SpawningThread() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    g_joined.store(true);
  }

  // False once the thread has stopped (then the caller runs the work itself).
  bool run(const std::function<void()>& work) {
    Task task{&work};
    std::unique_lock lock(mu_);
    if (stopping_) return false;
    queue_.push_back(&task);
    wake_.notify_all();
    done_.wait(lock, [&] { return task.done; });
    return true;
  }

 private:
  struct Task {
    const std::function<void()>* work;
    bool done = false;
  };

  void loop() {
    t_on_spawning_thread = true;
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Work queued before the stop still runs: its callers are waiting for it.
      if (queue_.empty()) return;
      Task* task = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*task->work)();
      lock.lock();
      task->done = true;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::deque<Task*> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void run_on_spawning_thread(const std::function<void()>& work) {
  if (t_on_spawning_thread) {
    work();
    return;
  }
  if (g_joined.load()) {
    work();
    return;
  }
  static SpawningThread thread;
  if (!thread.run(work)) work();
}

bool on_spawning_thread() { return t_on_spawning_thread; }

}  // namespace qm::proc
