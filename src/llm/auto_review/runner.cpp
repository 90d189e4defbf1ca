#include "src/llm/auto_review/runner.h"

#include <atomic>

#include "src/services/logger.h"
#include "platform/runtime/jobs.h"

namespace qm::auto_review {
namespace {

constexpr std::string_view kRunnerLogTarget = "quillmere_desktop_lib::auto_review";

using Clock = std::chrono::steady_clock;

rt::Deadline deadline_from(Clock::time_point start, std::chrono::nanoseconds limit) {
  if (limit >= std::chrono::duration_cast<std::chrono::nanoseconds>(rt::kNoDeadline - start)) return rt::kNoDeadline;
  return start + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace

Judgment run_limited_review(const ReviewInputs& in) {
  const auto start = Clock::now();
  const rt::Deadline deadline = deadline_from(start, in.limit);
  rt::CancellationToken review = in.cancel.child();
  rt::OneShot<Judgment> result;
  auto shared = std::make_shared<const ReviewInputs>(in);
  auto job = rt::app_jobs().spawn(
      [shared, review, result](const rt::CancellationToken&) {
        result.set(review::judge_action(shared->client, shared->options, shared->environment, shared->transcript,
                                shared->action, review));
      },
      "qm-review");
  // A group that has shut down starts nothing: the application is exiting.
  if (job.is_cancelled()) result.close();
  // The engine answers cancellation itself; this wait only watches the limit.
  auto got = result.take(rt::CancellationToken(), deadline);
  if (got) return std::move(*got);
  review.cancel();
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  if (got.error() == rt::WaitStatus::Closed)
    return Judgment{review::JudgeOutcome::cancelled(), in.client->label(), elapsed, 1, in.options.max_tokens};
  qm::log::warn(kRunnerLogTarget, "🛡️ [auto_review] Review of {} exceeded {}", in.label, review::format_duration(in.limit));
  return Judgment{review::JudgeOutcome::failed(review::JudgeFailureKind::CallFailed, std::string(kReviewTimeoutMessage)),
                  in.client->label(), elapsed, 2, in.options.max_tokens};
}

struct ReviewTask::State {
  rt::CancellationToken cancel;
  rt::OneShot<Judgment> result;
  std::atomic<bool> aborted{false};
};

ReviewTask ReviewTask::start(ReviewInputs inputs) {
  ReviewTask task;
  task.s_ = std::make_shared<State>();
  task.s_->cancel = inputs.cancel.child();
  inputs.cancel = task.s_->cancel;
  auto state = task.s_;
  auto token = rt::app_jobs().spawn(
      [state, in = std::move(inputs)](const rt::CancellationToken&) {
        Judgment j = run_limited_review(in);
        if (state->aborted.load()) {
          state->result.close();
          return;
        }
        state->result.set(std::move(j));
      },
      "qm-review-task");
  if (token.is_cancelled()) task.s_->result.close();
  return task;
}

std::optional<Judgment> ReviewTask::wait() const {
  if (!s_) return std::nullopt;
  auto got = s_->result.wait(rt::CancellationToken());
  if (!got || s_->aborted.load()) return std::nullopt;
  return *got;
}

void ReviewTask::abort() const {
  if (!s_) return;
  s_->aborted.store(true);
  s_->cancel.cancel();
  s_->result.close();
}

}  // namespace qm::auto_review
