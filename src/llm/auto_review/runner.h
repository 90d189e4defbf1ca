#pragma once
// A review under an overall time limit: run_limited_review runs judge_action and turns a review
// that overruns the limit into an ordinary failed Judgment ("the review did not finish in
// time", 2 attempts), so the gate handles a time-out like any other failed review. Cancellation
// of the review's token is left to the engine, which answers Cancelled.
//
// The gate runs it inline when a call reaches it, and through ReviewTask for the reviews it
// starts as soon as a model turn has produced its calls (it keeps the task in its list of
// pre-started reviews, later waits for it or aborts it).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/judgment/review/engine.h"
#include "platform/runtime/cancel.h"
#include "platform/runtime/oneshot.h"

namespace qm::auto_review {

using review::ActionFacts;
using review::JudgeClient;
using review::JudgeOptions;
using review::Judgment;
using review::ReviewEnvironment;
using review::ReviewTranscript;

inline constexpr std::string_view kReviewTimeoutMessage = "the review did not finish in time";

// The inputs of one run, owned by it.
struct ReviewInputs {
  std::shared_ptr<JudgeClient> client;
  JudgeOptions options;
  ReviewEnvironment environment;
  ReviewTranscript transcript;
  ActionFacts action;  // the classifier's facts, with the review category and warning
  rt::CancellationToken cancel;              // the review's token
  std::chrono::nanoseconds limit{std::chrono::seconds(600)};  // the gate passes 600 s
  std::string label;  // tool name, a blank and the redacted argument summary (for the log)
};

// Blocks until the review ends or the limit passes; then logs the WARN line
// "🛡️ [auto_review] Review of {label} exceeded {limit}" and answers the time-out Judgment.
Judgment run_limited_review(const ReviewInputs& inputs);

// A review running on its own job. Copies share the run.
class ReviewTask {
 public:
  static ReviewTask start(ReviewInputs inputs);

  // The Judgment; none when the task was aborted (or could not start).
  std::optional<Judgment> wait() const;
  // Stops the review; an aborted review logs nothing and yields nothing.
  void abort() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace qm::auto_review
