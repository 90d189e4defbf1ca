#pragma once
// One review of one tool call: ask the reviewer model, through an abstract judge client,
// whether the action may run, and turn whatever comes back into a Judgment. A transient failure
// (or an attempt that runs past its time limit) is retried once; a reply cut off at the output
// bound is retried once with 2048 tokens; cancellation wins at every step. Never fails: every
// problem is an outcome. At most three model calls per review.
//
// The gate calls it through run_limited_review (runner.h), which adds the overall time limit;
// the capability check (probe_cache.h) runs it on a built-in sample case.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/review/review_prompt.h"
#include "agent-core/judgment/review/verdict.h"
#include "platform/runtime/cancel.h"

namespace qm::review {

inline constexpr std::uint32_t RAISED_MAX_TOKENS = 2048;

struct JudgeOptions {
  std::optional<double> temperature;  // absent: the request carries none
  std::chrono::nanoseconds attempt_timeout{std::chrono::seconds(60)};
  std::optional<nlohmann::json> extra;  // extra provider request parameters, passed through
  std::uint32_t max_tokens = 256;       // output bound of the first attempt
  bool operator==(const JudgeOptions&) const = default;
};

// What one attempt hands the client. The texts and `extra` are borrowed: the engine keeps them
// alive until complete() has returned.
struct JudgeRequest {
  std::string_view system;
  std::string_view user;
  std::optional<double> temperature;
  std::uint32_t max_tokens = 0;
  const nlohmann::json* extra = nullptr;
  rt::CancellationToken cancel;  // a child of the review's token
};

struct JudgeCallResult {
  enum class Kind : std::uint8_t { Reply, Transient, Rejected, OutputBudget, Cancelled };
  Kind kind = Kind::Cancelled;
  std::string text;  // the reply text, or the failure message (empty for Cancelled)

  static JudgeCallResult reply(std::string t) { return {Kind::Reply, std::move(t)}; }
  static JudgeCallResult transient(std::string m) { return {Kind::Transient, std::move(m)}; }
  static JudgeCallResult rejected(std::string m) { return {Kind::Rejected, std::move(m)}; }
  static JudgeCallResult output_budget(std::string m) { return {Kind::OutputBudget, std::move(m)}; }
  static JudgeCallResult cancelled() { return {Kind::Cancelled, {}}; }
};

// The reviewer model as the engine sees it.
class JudgeClient {
 public:
  virtual ~JudgeClient() = default;
  // The provider type and the model id joined by "/".
  virtual std::string label() const = 0;
  // One model call, on the reviewing thread; blocks until it ends. Must return soon after
  // `request.cancel` fires (a stop of the review, the exit, or the attempt's time limit): the
  // review waits for the call.
  virtual JudgeCallResult complete(const JudgeRequest& request) = 0;
};

enum class JudgeFailureKind : std::uint8_t { CallFailed = 0, NoVerdict = 1, OutputBound = 2 };
// "unavailable", "unparseable", "truncated" (the gate's log names)
std::string_view failure_kind_name(JudgeFailureKind kind);

struct JudgeFailure {
  JudgeFailureKind kind = JudgeFailureKind::CallFailed;
  std::string message;
  bool operator==(const JudgeFailure&) const = default;
};

struct JudgeOutcome {
  enum class Kind : std::uint8_t { Allow = 0, Deny = 1, Failed = 2, Cancelled = 3 };
  Kind kind = Kind::Cancelled;
  std::optional<JudgeVerdict> verdict;  // Allow and Deny
  std::optional<JudgeFailure> failure;  // Failed
  bool operator==(const JudgeOutcome&) const = default;

  static JudgeOutcome from_verdict(JudgeVerdict v);
  static JudgeOutcome failed(JudgeFailureKind kind, std::string message);
  static JudgeOutcome cancelled() { return {}; }
};

struct Judgment {
  JudgeOutcome outcome;
  std::string model;  // the client's label
  std::chrono::nanoseconds elapsed{0};
  std::uint32_t attempts = 0;
  std::uint32_t max_tokens = 0;  // the bound in force at the end
};

// Blocks for the whole review. The user message is built once and reused by every attempt.
Judgment judge_action(const std::shared_ptr<JudgeClient>& client, const JudgeOptions& options,
                      const ReviewEnvironment& environment, const ReviewTranscript& transcript,
                      const ActionFacts& action, const rt::CancellationToken& cancel);

// A duration as the reviewer's texts write it: "60s", "1.5s", "250ms", "1.5µs", "12ns".
std::string format_duration(std::chrono::nanoseconds d);
// Whole milliseconds, rounded down.
std::int64_t whole_millis(std::chrono::nanoseconds d);

}  // namespace qm::review
