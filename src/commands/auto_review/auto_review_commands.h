#pragma once
// The reviewer's commands: the markers of a conversation's recorded decisions, "run anyway" for
// a denied or unjudged call, and whether auto mode will really be judged for a model or
// conversation (and why not).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/review/outcome_records.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::auto_review {

// {"decisionId", "toolCallId", "kind", "riskLevel", "userAuthorization", "rationale",
// "durationMs", "overridden"} of a decision; none for outcomes without a marker ("cancelled").
std::optional<nlohmann::ordered_json> marker_from_decision(const review::DecisionRecord& record);

nlohmann::ordered_json list_auto_review_markers(const std::string& conversation_id);
// {"toolName", "subject", "unsandboxed"} of the armed call.
nlohmann::ordered_json auto_review_run_anyway(const state::AppState& st, const std::string& conversation_id,
                                              const std::string& decision_id);
// {"resolution", "reason", "cause", "judge"}
nlohmann::ordered_json get_auto_review_status(state::AppState& st, const std::optional<std::string>& model_db_id,
                                              const std::optional<std::string>& conversation_id, bool recheck);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler list_auto_review_markers, auto_review_run_anyway, get_auto_review_status;
}  // namespace ipc

}  // namespace qm::commands::auto_review
