/*
 * Turns a finished Judgment, or a sandbox refusal, into a decision-log row, and a Judgment into
 * the text the agent reads. decision_from_judgment reuses judgment_notice for failed reviews, so
 * the log then holds the same words the agent got. Both row builders stamp a fresh id, the current
 * time and the ruleset version, and leave overridden_at unset.
 */
#include "agent-core/judgment/review/outcome_records.h"

#include <chrono>

#include "agent-core/judgment/review/system_prompt.h"
#include "platform/ids/uuid.h"

namespace qm::review {
namespace {

// These words are stored in the log and are the ones marker_kind_for_outcome is documented to
// read: "allow", not the "allowed" of a notice. Changing one here would lose its marker.
std::string outcome_text(JudgeOutcome::Kind kind) {
  switch (kind) {
    case JudgeOutcome::Kind::Allow: return "allow";
    case JudgeOutcome::Kind::Deny: return "deny";
    case JudgeOutcome::Kind::Failed: return "failed";
    case JudgeOutcome::Kind::Cancelled: return "cancelled";
  }
  return "cancelled";
}

}  // namespace

std::int64_t now_epoch_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

// Relies on the pairing the JudgeOutcome factories set up: Deny carries a verdict and Failed
// carries a failure. Both are dereferenced unchecked, so an outcome assembled by hand must keep to
// it.
std::optional<std::string> judgment_notice(const Judgment& judgment) {
  const auto& o = judgment.outcome;
  switch (o.kind) {
    case JudgeOutcome::Kind::Allow:
      return std::nullopt;
    case JudgeOutcome::Kind::Deny:
      return blocked_action_notice(*o.verdict);
    case JudgeOutcome::Kind::Failed:
      return "Auto-review could not judge this action (" + o.failure->message +
             "). This is a review failure, not a determination that the action is unsafe. A retry was already "
             "attempted; do not bypass the review. Ask the user, or continue with a different approach.";
    case JudgeOutcome::Kind::Cancelled:
      return std::string("Auto-review was cancelled.");
  }
  return std::nullopt;
}

DecisionRecord decision_from_judgment(const std::string& conversation_id, const std::optional<std::string>& tool_call_id,
                                      const ActionFacts& action, const Judgment& judgment,
                                      std::optional<std::string> jail_delta) {
  const auto& o = judgment.outcome;
  DecisionRecord r;
  r.id = uuid_v7();
  r.created_at = now_epoch_millis();
  r.conversation_id = conversation_id;
  r.tool_call_id = tool_call_id;
  r.tool = action.tool;
  r.action = render_review_evidence(action);
  r.source = action.review_category.value_or("");
  // Only Allow and Deny carry a verdict; for a failed or cancelled review the risk and
  // authorization columns stay empty.
  if (o.verdict) {
    r.risk_level = std::string(permission::to_text(o.verdict->risk_level));
    r.user_authorization = std::string(permission::to_text(o.verdict->user_authorization));
    r.rationale = o.verdict->rationale;
  }
  r.outcome = outcome_text(o.kind);
  switch (o.kind) {
    case JudgeOutcome::Kind::Allow:
    case JudgeOutcome::Kind::Deny:
      // Any second call counts as "retry", including one made only to raise the output bound: a
      // reply cut off at 256 tokens and a verdict at 2048 give attempts 2.
      r.outcome_source = judgment.attempts > 1 ? "retry" : "judgment";
      break;
    case JudgeOutcome::Kind::Failed:
      r.outcome_source = "review_failure";
      // There is no verdict to quote here, so the rationale column takes the failure notice.
      r.rationale = judgment_notice(judgment);
      break;
    case JudgeOutcome::Kind::Cancelled:
      r.outcome_source = "cancelled";
      break;
  }
  r.duration_ms = whole_millis(judgment.elapsed);
  r.model = judgment.model;
  r.ruleset_version = std::string(JUDGE_RULESET_VERSION);
  r.jail_delta = std::move(jail_delta);
  return r;
}

// No reviewer judged this command, so risk, authorization and jail_delta stay empty and the
// duration is 0; the model is whatever the caller passes.
DecisionRecord decision_from_jail_denial(const std::string& conversation_id,
                                         const std::optional<std::string>& tool_call_id, const std::string& command,
                                         const std::string& rationale, const std::string& model) {
  DecisionRecord r;
  r.id = uuid_v7();
  r.created_at = now_epoch_millis();
  r.conversation_id = conversation_id;
  r.tool_call_id = tool_call_id;
  r.tool = "bash";
  nlohmann::ordered_json action = nlohmann::ordered_json::object();
  action["command"] = command;
  // The replace handler swaps invalid UTF-8 in the command for the replacement character instead
  // of throwing, so odd bytes in a command still yield a row. The arguments before it are dump()'s
  // defaults and keep the text compact.
  r.action = escape_angle_brackets(action.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  r.source = "sandbox";
  r.outcome = "jail_denied";
  r.outcome_source = "sandbox";
  r.rationale = rationale;
  r.duration_ms = 0;
  r.model = model;
  r.ruleset_version = std::string(JUDGE_RULESET_VERSION);
  return r;
}

}  // namespace qm::review
