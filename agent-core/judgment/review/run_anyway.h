#pragma once
// "Run anyway": the two process-wide lists that carry the user's choice to run a call the
// reviewer denied or could not judge. Not persisted; a restart forgets them.
//
// - candidates (newest 256): the gate pushes one after a denied or failed review, and after a
//   sandbox block in the Judged mode, under the decision id of its log row;
// - arms: `auto_review_run_anyway` turns a candidate into an arm between turns; the gate takes
//   the arm when the agent makes the same call again (take_run_anyway_arm), and the end of the
//   turn's stream clears the conversation's arms (clear_run_anyway_arms). Deleting a
//   conversation calls forget_conversation_review_state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::review {

inline constexpr std::size_t kMaxRunAnywayCandidates = 256;

struct RunAnywayArm {
  std::string conversation_id;
  std::string tool_name;
  std::string subject;  // tool_call_subject of the call
  nlohmann::json arguments;
  bool unsandboxed = false;  // the command must also run outside the sandbox
  std::uint64_t owner = 0;   // the turn whose review offered it (0: none named)
  bool operator==(const RunAnywayArm&) const = default;
};

struct RunAnywayCandidate {
  std::string decision_id;
  RunAnywayArm arm;
};

void push_run_anyway_candidate(std::string decision_id, RunAnywayArm arm);
// The candidate of this decision and conversation, moved to the arms; none when there is none
// (already armed, pushed out, forgotten).
std::optional<RunAnywayCandidate> arm_run_anyway(const std::string& conversation_id, const std::string& decision_id);
// The first matching arm, removed. A "bash" arm matches on "command" and "workdir" alone;
// any other tool needs equal arguments.
std::optional<RunAnywayArm> take_run_anyway_arm(const std::string& conversation_id, const std::string& tool_name,
                                                const nlohmann::json& arguments);
void clear_run_anyway_arms(const std::string& conversation_id);
// The arms of the conversation that the turn `owner` offered; a later turn's stay.
void clear_run_anyway_arms(const std::string& conversation_id, std::uint64_t owner);
// Arms, candidates and review streak of the conversation.
void forget_conversation_review_state(const std::string& conversation_id);

}  // namespace qm::review
