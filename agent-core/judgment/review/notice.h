#pragma once
// The "auto-review-decided" notice the gate emits for every call the reviewer decided, every
// call run through "run anyway" and every command the sandbox blocked in the Judged mode; the
// reason text the gate logs for a reviewed call; and the run-anyway candidate of a refused call.
//
// The gate builds the payload here and emits it through its own event sink:
//   sink.emit(kAutoReviewDecidedEvent, auto_review_decided_payload({...}));

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/permission/vocabulary.h"
#include "agent-core/judgment/review/run_anyway.h"
#include "agent-core/judgment/review/verdict.h"

namespace qm::review {

inline constexpr std::string_view kAutoReviewDecidedEvent = "auto-review-decided";

struct ReviewNotice {
  std::string conversation_id;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> decision_id;
  permission::ReviewNoticeKind kind = permission::ReviewNoticeKind::Allowed;
  std::string tool_name;
  nlohmann::json arguments;
  std::optional<JudgeVerdict> verdict;
  std::optional<std::chrono::nanoseconds> duration;
  bool suggest_mode_switch = false;
};

// The payload: its eleven keys in ascending order; verdict fields, duration and ids null when
// absent; `subject` from tool_call_subject.
nlohmann::ordered_json auto_review_decided_payload(const ReviewNotice& notice);

// "auto-review: {risk} risk, {authorization} authorization; {summary}"
std::string review_reason_text(const JudgeVerdict& verdict, std::string_view summary);

// "{seconds with one decimal}s, {attempts} attempt(s), {label}" of a review, the summary the
// gate's reasons and failure line carry.
std::string review_timing_text(std::chrono::nanoseconds elapsed, std::uint32_t attempts, std::string_view label);

// The candidate arm of a refused call (the gate pushes it with push_run_anyway_candidate).
RunAnywayArm run_anyway_arm_for(const std::string& conversation_id, const std::string& tool_name,
                                const nlohmann::json& arguments, bool unsandboxed);

}  // namespace qm::review
