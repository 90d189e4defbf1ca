#pragma once
// Which model reviews, and whether it can. The reviewer is the model the setting
// "auto_review_model_id" names when that resolves, else the conversation's own model; the probe
// asks the process-wide cache whether it is eligible, running the capability check (over a
// ModelJudgeClient, so it takes the road of a real review) when the cache has no answer.
//
// The turn calls both once per turn in auto mode (with its cancellation token) and runs Judged
// with the eligible options; `get_auto_review_status` calls both with a token nothing cancels.

#include <string>

#include "agent-core/judgment/review/probe_cache.h"
#include "platform/runtime/cancel.h"
#include "agent-core/providers/model_choice.h"
#include "src/db/sqlite/db.h"

namespace qm::auto_review {

using providers::ModelChoice;

inline constexpr const char* kAutoReviewModelKey = "auto_review_model_id";

// Read anew on every call; logs "🛡️ [auto_review] classifier: configured {} / {}" when the
// setting resolves.
ModelChoice resolve_auto_review_model(db::Connection& conn, const ModelChoice& conversation_model);

// provider type, model id and base URL; the API key and style are not part of it.
std::string judge_key_for(const ModelChoice& reviewer);

// The cached answer for the reviewer, or the capability check's; every failure is Ineligible.
review::JudgeProbeResult probe_auto_review_judge(const ModelChoice& reviewer, const rt::CancellationToken& cancel);

}  // namespace qm::auto_review
