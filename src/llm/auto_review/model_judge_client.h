#pragma once
// The reviewer model behind the judgment engine's JudgeClient: each call builds a provider
// client and agent for the reviewer's configuration (no tools; the system text as preamble,
// the request's temperature, bound and extra parameters) and streams one answer through the
// same routine as chat turns, then sorts the outcome into reply, transient, rejected, out of
// output budget or cancelled.
//
// The turn creates one per Judged-mode turn (shared by its review session and review tasks);
// the probe and the status command create one for the capability check.

#include <cstdint>
#include <string>
#include <string_view>

#include "agent-core/judgment/review/engine.h"
#include "agent-core/providers/model_choice.h"

namespace qm::auto_review {

using providers::ModelChoice;

class ModelJudgeClient final : public review::JudgeClient {
 public:
  explicit ModelJudgeClient(ModelChoice config) : config_(std::move(config)) {}
  std::string label() const override;  // "{provider type}/{model id}"
  review::JudgeCallResult complete(const review::JudgeRequest& request) override;
  const ModelChoice& config() const { return config_; }

 private:
  ModelChoice config_;
};

// A failure text sorted for the engine: the streaming routine's cut-off notice or
// "finish_reason=length" is OutputBudget; rate limits, overload, server errors, time-outs and
// connection failures are Transient; the rest Rejected. The message is the text unchanged.
review::JudgeCallResult classify_judge_call_error(std::string_view text);

// Keeps a bound a real review had to raise for later reviews with the same reviewer: raises the
// cached eligible entry of the key and logs
// "🛡️ [auto_review] Judge output bound raised to {} tokens for later reviews" when it did.
void raise_judge_bound_for_key(const std::string& judge_key, std::uint32_t bound);

}  // namespace qm::auto_review
