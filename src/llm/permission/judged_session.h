#pragma once
// The review session of a turn in the Judged mode: the automatic reviewer's engine, its
// time-limited runner, decision log, run-anyway lists and streak counts, behind the gate's
// ReviewSession seam. It keeps the turn's transcript inputs (the conversation before the turn,
// then every tool input the gate decided), the bash commands it saw, and the reviews started
// as soon as a model turn produced its calls.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/judgment/review/engine.h"
#include "src/llm/auto_review/runner.h"
#include "src/llm/permission/review_session.h"

namespace qm::permission {

inline constexpr std::size_t kTranscriptItemLimit = 10;
inline constexpr std::size_t kTranscriptBudget = 8000;

class JudgedReviewSession final : public ReviewSession {
 public:
  struct Config {
    std::shared_ptr<review::JudgeClient> client;
    review::JudgeOptions options;
    review::ReviewEnvironment environment;
    std::vector<review::TranscriptItem> history;  // the conversation before this turn, oldest first
    std::optional<std::filesystem::path> decision_log;
    rt::CancellationToken cancel;          // a child of the turn's token
    std::optional<std::string> judge_key;  // the reviewer's key in the probe cache
    std::uint64_t owner = 0;               // the turn: the run-anyway offers it makes carry it
  };
  explicit JudgedReviewSession(Config config);
  ~JudgedReviewSession() override;

  ReviewResult review(const std::string& conversation_id, const std::optional<std::string>& tool_call_id,
                      const std::string& tool, const nlohmann::json& arguments, const ActionFacts& facts,
                      const std::optional<std::string>& jail_delta, std::chrono::nanoseconds time_limit,
                      const rt::CancellationToken& cancel) override;
  std::optional<RunAnywayArm> take_run_anyway_arm(const std::string& conversation_id, const std::string& tool,
                                                  const nlohmann::json& arguments) override;
  void register_run_anyway_candidate(const std::string& decision_id, const std::string& conversation_id,
                                     const std::string& tool, const nlohmann::json& arguments,
                                     bool unsandboxed) override;
  void remember_bash_command(const std::string& command, const std::optional<std::string>& tool_call_id,
                             const nlohmann::json& arguments) override;
  void record_gate_action(const std::string& tool, const nlohmann::json& arguments) override;
  void start_step_reviews(const std::vector<StepCall>& calls) override;
  void set_gate_name_list(std::vector<std::string> names) override;
  review::ReviewEnvironment environment() const;
  std::optional<std::string> record_jail_denial(const std::string& conversation_id, const bash_tool::SandboxEscalationRequest& report,
                                                std::optional<std::string>& tool_call_id,
                                                nlohmann::json& arguments) override;

  // The review transcript with `extra` tool inputs after the turn's own.
  review::ReviewTranscript snapshot_transcript(const std::vector<review::TranscriptItem>& extra) const;
  review::JudgeOptions options() const;

 private:
  struct Prestarted {
    std::string tool;
    nlohmann::json arguments;
    ActionFacts facts;
    review::ReviewTranscript transcript;
    review::ReviewEnvironment environment;
    review::JudgeOptions options;
    auto_review::ReviewTask task;
  };
  std::optional<review::Judgment> take_prestarted(const std::string& tool, const nlohmann::json& arguments,
                                                  const ActionFacts& facts, const review::ReviewTranscript& transcript,
                                                  const review::JudgeOptions& options);

  Config config_;
  mutable std::mutex environment_mu_;  // guards config_.environment
  mutable std::mutex options_mu_;
  mutable std::mutex actions_mu_;
  std::vector<review::TranscriptItem> actions_;
  std::mutex bash_mu_;
  std::map<std::string, std::pair<std::optional<std::string>, nlohmann::json>> bash_commands_;
  std::mutex prestarted_mu_;
  std::vector<Prestarted> prestarted_;
};

}  // namespace qm::permission
