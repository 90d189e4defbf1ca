#include "src/sync_scheduler/exit_pass.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <variant>

#include "platform/log/log.h"
#include "platform/runtime/jobs.h"
#include "platform/runtime/oneshot.h"

namespace qm::sync_scheduler {

namespace {

using namespace std::chrono_literals;

// The exit pass runs after exit has cancelled the application's token, so its job cannot be
// one of the application's group (it would start cancelled). It gets a group of its own, never
// destroyed, whose token only the exit pass's limit cancels.
rt::JobGroup& exit_jobs() {
  static auto* group = new rt::JobGroup();
  return *group;
}

struct JobFailed {
  std::string text;
};
// Nothing (no engine ran), the pass's report, or the job's own failure.
using ExitResult = std::variant<std::monostate, PassReport, JobFailed>;

// Takes the slot's lock, waiting for another holder (a scheduler or command pass) to finish,
// but gives up when the token ends. True when it holds the lock.
bool lock_slot(state::SyncEngineSlot& slot, std::unique_lock<std::mutex>& lock, const rt::CancellationToken& token) {
  for (;;) {
    lock = std::unique_lock(slot.mu, std::try_to_lock);
    if (lock.owns_lock()) return true;
    if (!rt::sleep_for(10ms, token)) return false;
  }
}

ExitResult exit_job(state::SyncEngineSlot& slot, const PassFunctions& pass, const rt::CancellationToken& token) {
  {
    std::unique_lock<std::mutex> lock;
    if (!lock_slot(slot, lock, token)) return JobFailed{"cancelled"};
    if (exit_hang_hook_enabled()) {
      // The hung engine cycle of the tests: the lock is held until the job is stopped.
      rt::sleep_until(rt::kNoDeadline, token);
      return JobFailed{"cancelled"};
    }
    if (slot.poisoned || !slot.engine) return std::monostate{};
  }
  if (!pass.run_pass) return std::monostate{};
  PassReport report = pass.run_pass(true, token);
  if (report.kind == PassReport::Kind::Nothing) return std::monostate{};
  return report;
}

// "20s" for the limit of the program; tests give shorter ones.
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

}  // namespace

bool exit_hang_hook_enabled() { return std::getenv("QUILLMERE_TEST_SYNC_EXIT_HANG") != nullptr; }

void run_exit_sync_pass(std::shared_ptr<state::SyncEngineSlot> slot, const PassFunctions& pass,
                        std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
  if (!slot) return;
  const rt::Deadline limit_at = rt::deadline_in(limit);
  rt::OneShot<ExitResult> done;
  const rt::CancellationToken job = exit_jobs().spawn(
      // The caller cancels the job's token at the limit, after it has stopped waiting, so a
      // job stopped there never reports as failed.
      [slot, pass, done](const rt::CancellationToken& token) {
        ExitResult result;
        try {
          result = exit_job(*slot, pass, token);
        } catch (const std::exception& e) {
          result = JobFailed{e.what()};
        } catch (...) {
          result = JobFailed{"unknown failure"};
        }
        done.set(std::move(result));
      },
      "qm-sync-exit");

  auto got = done.wait(rt::CancellationToken(), limit_at);
  if (!got) {
    log::warn(kSchedulerTarget, "Exit sync pass exceeded {}", limit_text(limit));
    job.cancel();
    if (!exit_jobs().wait_idle(rt::deadline_in(grace)))
      log::warn(kSchedulerTarget, "Exit sync job still running after {} ms", grace.count());
    return;
  }
  // The job has handed its result over and is ending; its thread is joined here.
  exit_jobs().wait_idle(rt::deadline_in(grace));
  if (auto* failed = std::get_if<JobFailed>(&*got)) {
    log::warn(kSchedulerTarget, "Exit sync task failed: {}", failed->text);
    return;
  }
  auto* report = std::get_if<PassReport>(&*got);
  if (!report) return;
  switch (report->kind) {
    case PassReport::Kind::Failed:
      log::warn(kSchedulerTarget, "Exit sync pass failed: {}", report->error_chain);
      break;
    case PassReport::Kind::Outcome:
      log::info(kSchedulerTarget, "Exit sync pass: {}", report->outcome.outcome);
      break;
    case PassReport::Kind::LimitReached:
      log::warn(kSchedulerTarget, "Exit sync pass exceeded {}", limit_text(limit));
      break;
    case PassReport::Kind::Nothing:
      break;
  }
}

}  // namespace qm::sync_scheduler
