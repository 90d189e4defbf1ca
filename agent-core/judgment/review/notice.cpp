/*
 * Shapes the results of a review for the event sink, the log and the run-anyway list. The payload
 * and the run-anyway arm both take their subject from tool_call_subject, so the same tool and
 * arguments give the same subject in both. The functions keep no state.
 */
#include "agent-core/judgment/review/notice.h"

#include <fmt/format.h>

#include "agent-core/judgment/permission/classifier.h"
#include "agent-core/judgment/review/engine.h"

namespace qm::review {

nlohmann::ordered_json auto_review_decided_payload(const ReviewNotice& n) {
  using OJ = nlohmann::ordered_json;
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? OJ(*s) : OJ(nullptr); };
  // An ordered object keeps insertion order, so the ascending key order rests on the order of
  // these statements; a new key has to go in at its alphabetical place.
  OJ out = OJ::object();
  out["conversation_id"] = n.conversation_id;
  out["decision_id"] = text_or_null(n.decision_id);
  out["duration_ms"] = n.duration ? OJ(whole_millis(*n.duration)) : OJ(nullptr);
  out["kind"] = permission::to_text(n.kind);
  // The rationale, risk level and authorization all hang on the one verdict, so they are null
  // together, as for a notice without a review.
  out["rationale"] = n.verdict ? OJ(n.verdict->rationale) : OJ(nullptr);
  out["risk_level"] = n.verdict ? OJ(permission::to_text(n.verdict->risk_level)) : OJ(nullptr);
  out["subject"] = permission::tool_call_subject(n.tool_name, n.arguments);
  out["suggest_mode_switch"] = n.suggest_mode_switch;
  out["tool_call_id"] = text_or_null(n.tool_call_id);
  out["tool_name"] = n.tool_name;
  out["user_authorization"] = n.verdict ? OJ(permission::to_text(n.verdict->user_authorization)) : OJ(nullptr);
  return out;
}

std::string review_reason_text(const JudgeVerdict& verdict, std::string_view summary) {
  return fmt::format("auto-review: {} risk, {} authorization; {}", permission::to_text(verdict.risk_level),
                     permission::to_text(verdict.user_authorization), summary);
}

// With 1,500 ms, 2 attempts and label "p/m" this gives "1.5s, 2 attempt(s), p/m", which can serve
// as the summary of review_reason_text.
std::string review_timing_text(std::chrono::nanoseconds elapsed, std::uint32_t attempts, std::string_view label) {
  return fmt::format("{:.1f}s, {} attempt(s), {}", std::chrono::duration<double>(elapsed).count(), attempts, label);
}

RunAnywayArm run_anyway_arm_for(const std::string& conversation_id, const std::string& tool_name,
                                const nlohmann::json& arguments, bool unsandboxed) {
  return RunAnywayArm{conversation_id, tool_name, permission::tool_call_subject(tool_name, arguments), arguments, unsandboxed};
}

}  // namespace qm::review
