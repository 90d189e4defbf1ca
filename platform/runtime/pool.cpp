#include "platform/runtime/pool.h"
#include "platform/log/log.h"

#include <algorithm>
#include <exception>

namespace qm::rt {

namespace {
constexpr std::string_view kPoolLogTarget = "quillmere_platform::runtime";
}  // namespace

WorkerPool::WorkerPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

std::size_t WorkerPool::queued() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

void WorkerPool::shutdown() {
  std::lock_guard join_lock(join_mu_);
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping and drained
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      qm::log::error(kPoolLogTarget, "worker job failed: {}", e.what());
    } catch (...) {
      qm::log::error(kPoolLogTarget, "worker job failed with an unknown exception");
    }
  }
}

WorkerPool& default_pool() {
  // Never destroyed: jobs may still be posted while static objects are torn down at exit.
  static WorkerPool* pool =
      new WorkerPool(std::max<std::size_t>(4, std::thread::hardware_concurrency()));
  return *pool;
}

void spawn_blocking(std::function<void()> job) { default_pool().post(std::move(job)); }

}  // namespace qm::rt
