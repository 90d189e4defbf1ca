#pragma once
// The gate's side of the automatic reviewer: what a turn in the Judged mode hands the reviewer
// and what it gets back. The reviewer (its engine, time-limited runner, decision log and
// run-anyway lists) implements this; the gate keeps the decision order, the escapes, the
// notices and the texts for the model.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/permission/classifier.h"
#include "agent-core/judgment/permission/vocabulary.h"
#include "platform/runtime/cancel.h"

namespace qm::permission {

enum class JudgmentOutcome : std::uint8_t { Allow, Deny, Failed, Cancelled };

struct ReviewVerdict {
  RiskLevel risk_level = RiskLevel::High;
  UserAuthorization user_authorization = UserAuthorization::Unknown;
  std::string rationale;
};

// What one review of one call came to.
struct ReviewResult {
  JudgmentOutcome outcome = JudgmentOutcome::Failed;
  std::optional<ReviewVerdict> verdict;  // present for Allow and Deny
  std::string agent_text;                // the model's text for a refusal
  std::optional<std::string> decision_id;
  std::chrono::nanoseconds duration{0};
  unsigned attempts = 0;
  std::string model_label;           // "provider/model"
  std::string failure_kind;          // "unavailable", "unparseable", "truncated" for Failed
  bool suggest_mode_switch = false;  // from the per-conversation streak of refusals
};

// One call of a finished step (model call); `facts` only when it needs a review.
struct StepCall {
  std::string tool;
  nlohmann::json arguments;
  std::optional<ActionFacts> facts;
};

struct RunAnywayArm {
  bool unsandboxed = false;
};

class ReviewSession {
 public:
  virtual ~ReviewSession() = default;

  // Runs (or takes the pre-started) review of one call, writes its decision record and counts
  // its streak. Must end within `time_limit` or when `cancel` fires; never allows on failure.
  virtual ReviewResult review(const std::string& conversation_id, const std::optional<std::string>& tool_call_id,
                              const std::string& tool, const nlohmann::json& arguments, const ActionFacts& facts,
                              const std::optional<std::string>& jail_delta, std::chrono::nanoseconds time_limit,
                              const rt::CancellationToken& cancel) = 0;

  // The user's "run anyway" for exactly this call, consumed when taken.
  virtual std::optional<RunAnywayArm> take_run_anyway_arm(const std::string& conversation_id, const std::string& tool,
                                                          const nlohmann::json& arguments) {
    (void)conversation_id, (void)tool, (void)arguments;
    return std::nullopt;
  }
  virtual void register_run_anyway_candidate(const std::string& decision_id, const std::string& conversation_id,
                                             const std::string& tool, const nlohmann::json& arguments,
                                             bool unsandboxed) {
    (void)decision_id, (void)conversation_id, (void)tool, (void)arguments, (void)unsandboxed;
  }

  // Bookkeeping of the turn.
  virtual void remember_bash_command(const std::string& command, const std::optional<std::string>& tool_call_id,
                                     const nlohmann::json& arguments) {
    (void)command, (void)tool_call_id, (void)arguments;
  }
  virtual void record_gate_action(const std::string& tool, const nlohmann::json& arguments) {
    (void)tool, (void)arguments;
  }
  virtual void start_step_reviews(const std::vector<StepCall>& calls) { (void)calls; }
  // The MCP servers the turn connected (sorted, each once), named to the reviewer.
  virtual void set_gate_name_list(std::vector<std::string> names) { (void)names; }

  // The sandbox blocked a command: records a "jail_denied" decision and returns its id.
  virtual std::optional<std::string> record_jail_denial(const std::string& conversation_id,
                                                        const bash_tool::SandboxEscalationRequest& report,
                                                        std::optional<std::string>& tool_call_id,
                                                        nlohmann::json& arguments) = 0;
};

}  // namespace qm::permission

