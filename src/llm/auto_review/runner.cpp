#include "src/llm/auto_review/runner.h"

#include <atomic>

#include "src/services/logger.h"
#include "platform/runtime/pool.h"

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
  // The limit is a deadline on the review's token: the engine ends its wait for the reviewer
  // model when it comes, as it does on a stop, and the review is then told apart as timed out.
  const rt::CancellationToken review = in.cancel.child(deadline_from(start, in.limit));
  Judgment judgment =
      review::judge_action(in.client, in.options, in.environment, in.transcript, in.action, review);
  if (judgment.outcome.kind != review::JudgeOutcome::Kind::Cancelled || in.cancel.is_cancelled() ||
      !review.timed_out())
    return judgment;
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  qm::log::warn(kRunnerLogTarget, "🛡️ [auto_review] Review of {} exceeded {}", in.label, review::format_duration(in.limit));
  return Judgment{review::JudgeOutcome::failed(review::JudgeFailureKind::CallFailed, std::string(kReviewTimeoutMessage)),
                  in.client->label(), elapsed, 2, in.options.max_tokens};
}

struct ReviewTask::State {
  rt::CancellationToken cancel;
  rt::Pending<std::optional<Judgment>> run;
  std::atomic<bool> aborted{false};
};

ReviewTask ReviewTask::start(ReviewInputs inputs) {
  ReviewTask task;
  task.s_ = std::make_shared<State>();
  task.s_->cancel = inputs.cancel.child();
  inputs.cancel = task.s_->cancel;
  // The state is held weakly, so that a task nobody keeps any more can be let go.
  std::weak_ptr<State> weak = task.s_;
  task.s_->run = rt::background_executor().submit([weak, in = std::move(inputs)]() -> std::optional<Judgment> {
    if (auto state = weak.lock(); !state || state->aborted.load()) return std::nullopt;
    Judgment j = run_limited_review(in);
    if (auto state = weak.lock(); !state || state->aborted.load()) return std::nullopt;
    return j;
  });
  return task;
}

std::optional<Judgment> ReviewTask::wait() const {
  if (!s_) return std::nullopt;
  // A review no worker has taken yet runs here: the caller would wait for it anyway.
  std::optional<Judgment> got;
  try {
    got = s_->run.get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (s_->aborted.load()) return std::nullopt;
  return got;
}

void ReviewTask::abort() const {
  if (!s_) return;
  s_->aborted.store(true);
  s_->cancel.cancel();
  s_->run.drop();
}

}  // namespace qm::auto_review
