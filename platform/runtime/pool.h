#pragma once
// A fixed set of worker threads running short jobs in the order they were posted (IPC commands,
// small background jobs). Long-lived work gets its own thread through spawn() instead, so that
// it never holds a worker.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::rt {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; false when the pool is shut down. A job that throws is reported on standard
  // error and the worker goes on with the next job.
  bool post(std::function<void()> job);
  // Refuses new jobs, runs those already queued, and joins the workers. Idempotent; must not
  // be called from one of this pool's own jobs.
  void shutdown();
  std::size_t size() const { return workers_.size(); }
  std::size_t queued() const;

 private:
  void run();
  mutable std::mutex mu_;
  std::mutex join_mu_;  // two shutdown() calls must not join the same threads
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The process-wide pool: as many workers as the machine has cores, at least 4.
WorkerPool& default_pool();
// Runs a short job on the default pool.
void spawn_blocking(std::function<void()> job);

}  // namespace qm::rt
