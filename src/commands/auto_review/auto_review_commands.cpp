/*
 * Turns stored review decisions into JSON markers, arms a refused call to be run after all, and
 * reports whether a model's calls would be judged or asked about. The functions in the outer
 * namespace do the work on plain arguments; those in `ipc` only read the call's arguments and pass
 * them on. The decision log's path is optional: without it listing gives an empty array and
 * run-anyway skips the log entry. Failures the user should see leave as CommandError.
 */
#include "src/commands/auto_review/auto_review_commands.h"

#include "agent-core/judgment/permission/vocabulary.h"
#include "agent-core/judgment/review/run_anyway.h"
#include "src/chat/title.h"
#include "src/commands/common.h"
#include "src/services/logger.h"
#include "src/db/catalog/model_choice.h"
#include "src/llm/auto_review/decision_log.h"
#include "src/llm/auto_review/reviewer_model.h"

namespace qm::commands::auto_review {
namespace {

using nlohmann::ordered_json;
using commands::CommandError;

constexpr std::string_view kAutoReviewCommandsLogTarget = "quillmere_desktop_lib::auto_review";

// Both branches are wrapped in ordered_json because the conditional operator needs one common
// type; an empty optional becomes JSON null, so the key stays present in the object.
template <class T>
ordered_json or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

// The outcome alone decides whether there is a marker and of which kind; the kind then decides
// which fields are blanked.
std::optional<ordered_json> marker_from_decision(const review::DecisionRecord& r) {
  auto kind = permission::marker_kind_for_outcome(r.outcome);
  if (!kind) return std::nullopt;
  ordered_json m = ordered_json::object();
  m["decisionId"] = r.id;
  m["toolCallId"] = or_null(r.tool_call_id);
  m["kind"] = permission::to_text(*kind);
  m["riskLevel"] = or_null(r.risk_level);
  m["userAuthorization"] = or_null(r.user_authorization);
  // A Failed marker carries null here even when the record holds a rationale.
  m["rationale"] = *kind == permission::ReviewNoticeKind::Failed ? ordered_json(nullptr) : or_null(r.rationale);
  // Null for JailDenied, whatever duration the record holds; for other kinds a duration of 0 is
  // still written as 0.
  m["durationMs"] = *kind == permission::ReviewNoticeKind::JailDenied ? ordered_json(nullptr) : ordered_json(r.duration_ms);
  // Only the presence of the override time is passed on, not the time itself.
  m["overridden"] = r.overridden_at.has_value();
  return m;
}

// Keeps the order in which the log returns its rows. Records without a marker are dropped, so
// three records of which one was cancelled give two markers.
ordered_json list_auto_review_markers(const std::string& conversation_id) {
  ordered_json out = ordered_json::array();
  auto path = state::auto_review_decisions_path();
  if (!path) return out;
  std::vector<review::DecisionRecord> rows;
  try {
    rows = qm::auto_review::list_decisions(*path, conversation_id);
  } catch (const std::exception& e) {
    // Rethrown as CommandError so that the log's own message becomes the answer's text.
    throw CommandError(e.what());
  }
  for (const auto& r : rows)
    if (auto m = marker_from_decision(r)) out.push_back(std::move(*m));
  return out;
}

ordered_json auto_review_run_anyway(const state::AppState& st, const std::string& conversation_id,
                                    const std::string& decision_id) {
  // Checked before arming, so a conversation that is still generating is refused with nothing
  // armed or marked.
  if (auto ok = state::ensure_no_active_generation(st, conversation_id); !ok) throw CommandError(ok.error());
  // Arming comes before the override is logged: a decision that can no longer be armed throws
  // below and is never marked as overridden.
  auto candidate = review::arm_run_anyway(conversation_id, decision_id);
  if (!candidate) throw CommandError("This action can no longer be run from here");
  if (auto path = state::auto_review_decisions_path()) {
    try {
      qm::auto_review::mark_decision_overridden(*path, decision_id);
    } catch (const std::exception& e) {
      // The call is already armed at this point, so a failed log write is only a warning and the
      // command still succeeds. The marker then keeps showing the decision as not overridden.
      qm::log::warn(kAutoReviewCommandsLogTarget, "🛡️ [auto_review] Override not logged: {}", e.what());
    }
  }
  const auto& arm = candidate->arm;
  qm::log::info(kAutoReviewCommandsLogTarget, "🛡️ [auto_review] Run-anyway armed for {} {}", arm.tool_name, arm.subject);
  ordered_json out = ordered_json::object();
  out["toolName"] = arm.tool_name;
  out["subject"] = arm.subject;
  out["unsandboxed"] = arm.unsandboxed;
  return out;
}

// Works in three steps: find the model asked about, resolve the reviewer for it, then probe that
// reviewer. An ineligible reviewer is a normal answer ("ask" with reason and cause), not an error;
// only a model that can't be determined throws.
ordered_json get_auto_review_status(state::AppState& st, const std::optional<std::string>& model_db_id,
                                    const std::optional<std::string>& conversation_id, bool recheck) {
  qm::providers::ModelChoice asked;
  {
    // The block ends the connection handle's life once the choice is loaded; the reviewer lookup
    // takes its own, and none is held here during the probe.
    auto conn = synced(st);
    // The model id wins when both are given; the conversation is then not looked at.
    if (model_db_id) {
      auto choice = catalog::load_model_choice(*conn, *model_db_id);
      if (!choice)
        throw CommandError(choice.error() == catalog::ModelChoiceGap::Model ? "Model not found" : "Provider not found");
      asked = std::move(*choice);
    } else if (conversation_id) {
      auto resolved = qm::chat::resolve_conversation_model(*conn, *conversation_id);
      if (!resolved) throw CommandError(resolved.error());
      asked = std::move(*resolved);
    } else {
      throw CommandError("A model or conversation is required");
    }
  }
  qm::providers::ModelChoice reviewer;
  {
    auto conn = synced(st);
    reviewer = qm::auto_review::resolve_auto_review_model(*conn, asked);
  }
  // Has to come before the probe: it drops the cached entry under this reviewer's key, leaving
  // entries of other reviewers alone.
  if (recheck) review::judge_probe_cache().remove(qm::auto_review::judge_key_for(reviewer));
  auto result = qm::auto_review::probe_auto_review_judge(reviewer, rt::CancellationToken());
  ordered_json out = ordered_json::object();
  out["resolution"] = result.eligible ? "judged" : "ask";
  out["reason"] = result.eligible ? ordered_json(nullptr) : ordered_json(result.message);
  out["cause"] = result.eligible ? ordered_json(nullptr) : ordered_json(review::cause_name(result.cause));
  out["judge"] = reviewer.label();
  return out;
}

namespace ipc {

ordered_json list_auto_review_markers(commands::Call& call) {
  // The qualification is needed: inside `ipc` the plain name finds the handler itself, which hides
  // the outer function.
  return auto_review::list_auto_review_markers(call.arg<std::string>("conversationId"));
}

ordered_json auto_review_run_anyway(commands::Call& call) {
  auto conversation_id = call.arg<std::string>("conversationId");
  auto decision_id = call.arg<std::string>("decisionId");
  return auto_review::auto_review_run_anyway(app_state(call), conversation_id, decision_id);
}

ordered_json get_auto_review_status(commands::Call& call) {
  auto model_db_id = call.opt_arg<std::string>("modelDbId");
  auto conversation_id = call.opt_arg<std::string>("conversationId");
  // An absent or null flag counts as false, so the cached entry is kept.
  bool recheck = call.opt_arg<bool>("recheck").value_or(false);
  return auto_review::get_auto_review_status(app_state(call), model_db_id, conversation_id, recheck);
}

}  // namespace ipc
}  // namespace qm::commands::auto_review
