#pragma once
// What a review leaves behind besides the gate's own decision: the text the agent gets for a
// call that was not allowed, and the row of the decision log. Also the row for a bash command
// the sandbox refused while the reviewer was in charge. Pure: nothing here touches storage; the
// gate hands the record to the decision log's writer (src/llm/auto_review/decision_log.h).

#include <cstdint>
#include <optional>
#include <string>

#include "agent-core/judgment/review/engine.h"

namespace qm::review {

// One row of the decision log, one field per column in table order.
struct DecisionRecord {
  std::string id;               // UUID v7
  std::int64_t created_at = 0;  // ms since the Unix epoch
  std::string conversation_id;
  std::optional<std::string> tool_call_id;
  std::string tool;
  std::string action;  // the evidence JSON, angle brackets escaped
  std::string source;  // the review category's name, "sandbox", or empty
  std::optional<std::string> risk_level;
  std::optional<std::string> user_authorization;
  std::string outcome;         // "allow", "deny", "failed", "cancelled", "jail_denied"
  std::string outcome_source;  // "judgment", "retry", "review_failure", "cancelled", "sandbox", "human_override"
  std::optional<std::string> rationale;
  std::int64_t duration_ms = 0;
  std::string model;
  std::string ruleset_version;
  std::optional<std::string> jail_delta;
  std::optional<std::int64_t> overridden_at;
  bool operator==(const DecisionRecord&) const = default;
};

// Milliseconds since the Unix epoch, 0 for a clock before it.
std::int64_t now_epoch_millis();

// The text for the agent: none for Allow; the blocked-action notice for Deny; the review-failure
// notice for Failed; "Auto-review was cancelled." for Cancelled.
std::optional<std::string> judgment_notice(const Judgment& judgment);

// The log row of a review. The action is the evidence of the call's facts; the source is the
// review category's name.
DecisionRecord decision_from_judgment(const std::string& conversation_id, const std::optional<std::string>& tool_call_id,
                                      const ActionFacts& action, const Judgment& judgment,
                                      std::optional<std::string> jail_delta);

// The log row of a bash command the sandbox refused.
DecisionRecord decision_from_jail_denial(const std::string& conversation_id,
                                         const std::optional<std::string>& tool_call_id, const std::string& command,
                                         const std::string& rationale, const std::string& model);

}  // namespace qm::review
