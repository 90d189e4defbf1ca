/*
 * Judges a turn's tool calls with a model, using a review started ahead when one still fits.
 * start_step_reviews launches reviews once a model turn's calls are known; review() later claims
 * the matching one or runs a new one, then logs the decision, counts it and converts it for the
 * gate. Transcripts are rebuilt from the history and the actions recorded so far, so the order of
 * record_gate_action calls affects whether an early review can be claimed. Each group of changing
 * state has its own mutex, and no two are held together.
 */
#include "src/llm/permission/judged_session.h"

#include "agent-core/judgment/review/outcome_records.h"
#include "agent-core/judgment/review/review_streaks.h"
#include "agent-core/judgment/review/run_anyway.h"
#include "src/services/logger.h"
#include "src/llm/auto_review/decision_log.h"
#include "src/llm/auto_review/model_judge_client.h"
#include "src/llm/permission/gate.h"

namespace qm::permission {

using nlohmann::json;

namespace {
constexpr std::string_view kJudgedReviewTarget = "quillmere_desktop_lib::auto_review";

JudgmentOutcome outcome_of(review::JudgeOutcome::Kind kind) {
  switch (kind) {
    case review::JudgeOutcome::Kind::Allow: return JudgmentOutcome::Allow;
    case review::JudgeOutcome::Kind::Deny: return JudgmentOutcome::Deny;
    case review::JudgeOutcome::Kind::Failed: return JudgmentOutcome::Failed;
    case review::JudgeOutcome::Kind::Cancelled: break;
  }
  return JudgmentOutcome::Cancelled;
}
}  // namespace

JudgedReviewSession::JudgedReviewSession(Config config) : config_(std::move(config)) {}

// Aborts the early reviews that no call claimed, since nothing is left to wait for them.
JudgedReviewSession::~JudgedReviewSession() {
  std::lock_guard guard(prestarted_mu_);
  for (auto& p : prestarted_) p.task.abort();
}

review::JudgeOptions JudgedReviewSession::options() const {
  std::lock_guard guard(options_mu_);
  return config_.options;
}

// Joins the history, the recorded actions and extra, in that order. Only the actions need the
// lock: the history is not changed after construction, and the transcript is built from the local
// copy once the lock is released.
review::ReviewTranscript JudgedReviewSession::snapshot_transcript(const std::vector<review::TranscriptItem>& extra) const {
  std::vector<review::TranscriptItem> items = config_.history;
  {
    std::lock_guard guard(actions_mu_);
    items.insert(items.end(), actions_.begin(), actions_.end());
  }
  items.insert(items.end(), extra.begin(), extra.end());
  return review::build_review_transcript(items, kTranscriptItemLimit, kTranscriptBudget);
}

// Finds an early review by tool and arguments, then accepts it only if its other inputs are still
// current. Removing the entry under the lock gives two identical calls one review each, and
// waiting happens after the lock is released so that other calls are not held up.
std::optional<review::Judgment> JudgedReviewSession::take_prestarted(const std::string& tool, const json& arguments,
                                                                     const ActionFacts& facts,
                                                                     const review::ReviewTranscript& transcript,
                                                                     const review::JudgeOptions& options) {
  std::optional<Prestarted> found;
  {
    std::lock_guard guard(prestarted_mu_);
    for (auto it = prestarted_.begin(); it != prestarted_.end(); ++it) {
      if (it->tool == tool && it->arguments == arguments) {
        found = std::move(*it);
        prestarted_.erase(it);
        break;
      }
    }
  }
  if (!found) return std::nullopt;
  // Suppose a model turn holds calls A and B. B was judged with A before it, so the actions
  // recorded by now must build that same transcript, or the early review is dropped. A changed
  // name list or a raised max_tokens since the start also shows up here.
  if (!(found->facts == facts && found->transcript == transcript && found->environment == environment() &&
        found->options == options)) {
    found->task.abort();
    return std::nullopt;
  }
  return found->task.wait();
}

ReviewResult JudgedReviewSession::review(const std::string& conversation_id,
                                         const std::optional<std::string>& tool_call_id, const std::string& tool,
                                         const json& arguments, const ActionFacts& facts,
                                         const std::optional<std::string>& jail_delta,
                                         std::chrono::nanoseconds time_limit, const rt::CancellationToken& cancel) {
  // The call under review is not in its own transcript, as in start_step_reviews. Recording it
  // before this point would add it and could keep the early review from matching.
  review::ReviewTranscript transcript = snapshot_transcript({});
  review::JudgeOptions options = this->options();

  std::optional<review::Judgment> judgment = take_prestarted(tool, arguments, facts, transcript, options);
  if (judgment) {
    qm::log::debug(kJudgedReviewTarget, "🛡️ [auto_review] Using the review started with the model turn for {} {}", tool,
                   summarize_tool_arguments(tool, arguments));
  } else {
    // The review ends with the turn's session or with the call's own cancellation.
    rt::CancellationToken review_token = config_.cancel.child();
    auto link = cancel.on_cancel([review_token] { review_token.cancel(); });
    auto_review::ReviewInputs inputs{config_.client, options, environment(), transcript, facts, review_token,
                                     time_limit, tool + " " + summarize_tool_arguments(tool, arguments)};
    judgment = auto_review::run_limited_review(inputs);
  }

  // A bound one review had to raise holds for the rest of the turn and for later turns with
  // the same reviewer.
  bool raised = false;
  {
    // The bound only goes up. From 1000, a review that needed 4000 sets 4000, and one finishing
    // later with 2000 changes nothing and leaves raised false.
    std::lock_guard guard(options_mu_);
    if (judgment->max_tokens > config_.options.max_tokens) {
      config_.options.max_tokens = judgment->max_tokens;
      raised = true;
    }
  }
  if (raised && config_.judge_key) auto_review::raise_judge_bound_for_key(*config_.judge_key, judgment->max_tokens);

  review::DecisionRecord record =
      review::decision_from_judgment(conversation_id, tool_call_id, facts, *judgment, jail_delta);
  // Logging and counting happen when a review is claimed, not when it starts, so an early review
  // that was thrown away appears in neither.
  if (config_.decision_log) auto_review::write_decision_in_background(*config_.decision_log, record);
  bool suggest = review::record_review_outcome(conversation_id, judgment->outcome.kind);

  ReviewResult result;
  result.outcome = outcome_of(judgment->outcome.kind);
  if (judgment->outcome.verdict) {
    const auto& v = *judgment->outcome.verdict;
    result.verdict = ReviewVerdict{v.risk_level, v.user_authorization, v.rationale};
  }
  result.agent_text = review::judgment_notice(*judgment).value_or("");
  result.decision_id = record.id;
  result.duration = judgment->elapsed;
  result.attempts = judgment->attempts;
  result.model_label = judgment->model;
  if (judgment->outcome.failure) result.failure_kind = std::string(review::failure_kind_name(judgment->outcome.failure->kind));
  result.suggest_mode_switch = suggest;
  return result;
}

std::optional<RunAnywayArm> JudgedReviewSession::take_run_anyway_arm(const std::string& conversation_id,
                                                                     const std::string& tool, const json& arguments) {
  auto arm = review::take_run_anyway_arm(conversation_id, tool, arguments);
  if (!arm) return std::nullopt;
  return RunAnywayArm{arm->unsandboxed};
}

void JudgedReviewSession::register_run_anyway_candidate(const std::string& decision_id,
                                                        const std::string& conversation_id, const std::string& tool,
                                                        const json& arguments, bool unsandboxed) {
  review::push_run_anyway_candidate(decision_id,
                                    review::RunAnywayArm{conversation_id, tool, tool_call_subject(tool, arguments),
                                                         arguments, unsandboxed, config_.owner});
}

// Keyed by the command text, by which record_jail_denial looks up the call. Running the same text
// again replaces the entry, so a denial is tied to the latest call.
void JudgedReviewSession::remember_bash_command(const std::string& command,
                                                const std::optional<std::string>& tool_call_id, const json& arguments) {
  std::lock_guard guard(bash_mu_);
  bash_commands_[command] = {tool_call_id, arguments};
}

void JudgedReviewSession::record_gate_action(const std::string& tool, const json& arguments) {
  std::lock_guard guard(actions_mu_);
  actions_.push_back(review::TranscriptToolInput{tool, arguments});
}

// Starts a review for each call with facts, then replaces the previous step's set. With calls A, B
// and C where only B lacks facts, A is judged with neither of the others before it and C with both
// A and B.
void JudgedReviewSession::start_step_reviews(const std::vector<StepCall>& calls) {
  review::JudgeOptions options = this->options();
  std::vector<review::TranscriptItem> batch;
  std::vector<Prestarted> started;
  for (const auto& call : calls) {
    if (call.facts) {
      // The transcript of the n-th call holds the calls of this model turn before it.
      review::ReviewTranscript transcript = snapshot_transcript(batch);
      // A call's own time limit reaches only review(), so early reviews run with a fixed 600
      // seconds. Each gets its own child token, so cancelling the session reaches them all.
      auto_review::ReviewInputs inputs{config_.client, options, environment(), transcript, *call.facts,
                                  config_.cancel.child(), std::chrono::seconds(600),
                                       call.tool + " " + summarize_tool_arguments(call.tool, call.arguments)};
      started.push_back(Prestarted{call.tool, call.arguments, *call.facts, transcript, environment(), options,
                                   auto_review::ReviewTask::start(std::move(inputs))});
    }
    batch.push_back(review::TranscriptToolInput{call.tool, call.arguments});
  }
  if (!started.empty())
    qm::log::debug(kJudgedReviewTarget, "🛡️ [auto_review] Started {} review(s) with the model turn", started.size());
  std::lock_guard guard(prestarted_mu_);
  // Leftovers of the previous step are aborted before the new set takes their place, as no call
  // can claim them afterwards.
  for (auto& p : prestarted_) p.task.abort();
  prestarted_ = std::move(started);
}

// tool_call_id and arguments are both input and output: a remembered command overwrites them, an
// unknown one leaves the caller's values. The id is returned even when no decision log is
// configured.
std::optional<std::string> JudgedReviewSession::record_jail_denial(const std::string& conversation_id,
                                                                   const bash_tool::SandboxEscalationRequest& report,
                                                                   std::optional<std::string>& tool_call_id,
                                                                   json& arguments) {
  {
    std::lock_guard guard(bash_mu_);
    auto it = bash_commands_.find(report.command);
    if (it != bash_commands_.end()) {
      tool_call_id = it->second.first;
      arguments = it->second.second;
    }
  }
  auto record = review::decision_from_jail_denial(conversation_id, tool_call_id, report.command, report.line,
                                                  config_.client ? config_.client->label() : std::string());
  if (config_.decision_log) auto_review::write_decision_in_background(*config_.decision_log, record);
  return record.id;
}

}  // namespace qm::permission

namespace qm::permission {

// Early reviews started with a different list fail the environment comparison in take_prestarted,
// so their calls are judged again under the new names.
void JudgedReviewSession::set_gate_name_list(std::vector<std::string> names) {
  std::lock_guard lock(environment_mu_);
  config_.environment.authorized_mcp_servers = std::move(names);
}

review::ReviewEnvironment JudgedReviewSession::environment() const {
  std::lock_guard lock(environment_mu_);
  return config_.environment;
}

}  // namespace qm::permission
