#pragma once
// Per-conversation counts of refused reviews, process-wide and in memory, that tell the gate
// when to suggest another permission mode: once per conversation, the first time three
// refusals or failures come in a row or twenty in total.
//
// The gate calls record_review_outcome after every review; its answer becomes the notice's
// `suggest_mode_switch`. Deleting a conversation forgets its streak.

#include <string>

#include "agent-core/judgment/review/engine.h"

namespace qm::review {

// Allow resets the run; Deny and Failed count; Cancelled changes nothing. True exactly once per
// conversation.
bool record_review_outcome(const std::string& conversation_id, JudgeOutcome::Kind outcome);
void forget_review_streak(const std::string& conversation_id);

}  // namespace qm::review
