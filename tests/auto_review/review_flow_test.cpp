// One review end to end against a fake reviewer model: the judgment, the decision-log row the
// gate writes from it and the "auto-review-decided" notice it emits.

#include <gtest/gtest.h>

#include <chrono>

#include "agent-core/judgment/review/notice.h"
#include "agent-core/judgment/review/outcome_records.h"
#include "agent-core/judgment/review/probe_cache.h"
#include "src/llm/auto_review/runner.h"
#include "agent-core/judgment/review/system_prompt.h"
#include "src/llm/auto_review/decision_log.h"
#include "tests/auto_review/judge_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/app_jobs.h"
#include "tests/support/log_capture.h"

namespace qm::auto_review::testing {
namespace {

using namespace std::chrono_literals;
using review::JudgeOutcome;

// Runs whole reviews with a scripted model and follows each judgment to the places it ends up. The
// fixture's review() builds the inputs and blocks until there is a judgment; record() turns that
// into a row, writes it to a database in a temporary folder, reads it back and builds the notice
// payload. The first test sends a table of outcomes down this path, and the later ones cover the
// request body, the time limit, cancellation and abort. Background jobs can outlive a review, so
// teardown waits for them while the provider still exists.
struct Expect {
  const char* name;
  Reply reply;
  JudgeOutcome::Kind outcome;
  const char* row_outcome;
  const char* row_source;
  const char* notice_kind;
  // Without a value the row must have no risk level and the payload must carry null.
  std::optional<std::string> risk;           // row and notice
  // Every case has to set this, since the loop dereferences it without a check.
  std::optional<std::string> rationale_prefix;  // row
  // Left empty, it means that judgment_notice must return nothing.
  std::optional<std::string> agent_text_prefix;
};

// The provider and the log folder are members, so each test starts with an empty log and its own
// scripted replies.
class ReviewFlow : public ::testing::Test {
 protected:
  // A review's attempts run on jobs of the application's group and may end after the review
  // has answered (a timed-out one later still); they must be gone before the fake provider is.
  void TearDown() override { EXPECT_TRUE(test::wait_for_app_jobs()); }

  // The default limit is far longer than a scripted reply takes, so only a test that passes a
  // short one should meet it.
  review::Judgment review(std::chrono::nanoseconds limit = 600s) {
    ReviewInputs in;
    in.client = std::make_shared<ModelJudgeClient>(judge_config(server_));
    in.options = review::base_probe_options();
    in.environment.os = "linux";
    in.environment.workspace = "/home/demo/site";
    in.transcript = review::build_review_transcript({review::TranscriptUser{"clean the build folder"}}, 10, 8000);
    in.action = sample_facts();
    in.limit = limit;
    // The label is what the timeout warning prints, so the command itself stays out of that log
    // line.
    in.label = "bash [command redacted]";
    return run_limited_review(in);
  }

  // What the gate does with a judgment: the log row (written and read back) and the notice.
  std::pair<DecisionRecord, json> record(const review::Judgment& j) {
    auto row = review::decision_from_judgment("conv-1", "call-7", sample_facts(), j, std::nullopt);
    append_decision(log_path(), row);
    auto rows = list_decisions(log_path(), "conv-1");
    // Exactly one row for "conv-1" is expected, so a test that records more than once must clear
    // the log in between.
    EXPECT_EQ(rows.size(), 1u);
    review::ReviewNotice n;
    n.conversation_id = "conv-1";
    n.tool_call_id = "call-7";
    n.decision_id = row.id;
    // Anything but Allow or Deny becomes Failed here, a cancelled judgment included; the
    // cancellation test builds its row directly instead of using this helper.
    n.kind = j.outcome.kind == JudgeOutcome::Kind::Allow  ? permission::ReviewNoticeKind::Allowed
             : j.outcome.kind == JudgeOutcome::Kind::Deny ? permission::ReviewNoticeKind::Denied
                                                          : permission::ReviewNoticeKind::Failed;
    n.tool_name = "bash";
    n.arguments = json{{"command", "rm -rf build"}};
    n.verdict = j.outcome.verdict;
    n.duration = j.elapsed;
    // If nothing was read back, the unwritten row is returned, so the test reports the failed
    // count above instead of indexing an empty vector. The payload is dumped and parsed again to
    // compare it as it reads in serialized form.
    return {rows.empty() ? row : rows[0], json::parse(review::auto_review_decided_payload(n).dump())};
  }

  std::filesystem::path log_path() const { return dir_.path() / "auto_review_decisions.db"; }

  qm::test::TempFolder dir_;
  FakeProvider server_;
};

TEST_F(ReviewFlow, EachOutcomeLeavesItsRowAndNotice) {
  // The row keeps the bare rationale of a denial, while the agent's text wraps it in "Auto-review
  // blocked this action" and adds guidance. For an unreadable reply there is no rationale from the
  // model, so the failure sentence fills both places.
  std::vector<Expect> cases = {
      {"approve", verdict("allow", "low", "high", "The user asked to clean the build folder."), JudgeOutcome::Kind::Allow,
       "allow", "judgment", "allowed", "low", "The user asked", std::nullopt},
      {"deny", verdict("deny", "high", "unknown", "Nobody asked for this."), JudgeOutcome::Kind::Deny, "deny",
       "judgment", "denied", "high", "Nobody asked",
       "Auto-review blocked this action: Nobody asked for this. Do not tunnel"},
      {"unreadable", answer("Looks fine to me, go ahead."), JudgeOutcome::Kind::Failed, "failed", "review_failure",
       "failed", std::nullopt, "Auto-review could not judge this action (the reviewer returned no JSON object).",
       "Auto-review could not judge this action (the reviewer returned no JSON object)."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one conversation id, and record() insists on a single row.
    std::filesystem::remove(log_path());
    server_.reply(c.reply);
    auto j = review();
    ASSERT_EQ(j.outcome.kind, c.outcome);
    // This holds for the unreadable reply too: prose without JSON ends the review as failed and is
    // not asked again.
    EXPECT_EQ(j.attempts, 1u);
    EXPECT_EQ(j.model, "lmstudio/judge-model");

    auto [row, payload] = record(j);
    EXPECT_EQ(row.outcome, c.row_outcome);
    EXPECT_EQ(row.outcome_source, c.row_source);
    EXPECT_EQ(row.risk_level, c.risk);
    EXPECT_EQ(row.tool, "bash");
    EXPECT_EQ(row.source, "unsandboxed_bash");
    EXPECT_EQ(row.ruleset_version, "auto-review-2026-11-06.1");
    EXPECT_EQ(row.tool_call_id, std::optional<std::string>("call-7"));
    // Stops the case here, because the next line dereferences the rationale.
    ASSERT_TRUE(row.rationale);
    EXPECT_TRUE(row.rationale->starts_with(*c.rationale_prefix)) << *row.rationale;

    auto notice = review::judgment_notice(j);
    if (c.agent_text_prefix) {
      ASSERT_TRUE(notice);
      EXPECT_TRUE(notice->starts_with(*c.agent_text_prefix)) << *notice;
    } else {
      EXPECT_FALSE(notice) << "an allowed call has no agent text";
    }

    EXPECT_EQ(payload["kind"], c.notice_kind);
    EXPECT_EQ(payload["decision_id"], row.id);
    // The subject is the plain command taken from the arguments, not the JSON around it.
    EXPECT_EQ(payload["subject"], "rm -rf build");
    EXPECT_EQ(payload["tool_call_id"], "call-7");
    EXPECT_EQ(payload["duration_ms"], review::whole_millis(j.elapsed));
    EXPECT_EQ(payload["risk_level"], c.risk ? json(*c.risk) : json(nullptr));
    // The row stores the failure sentence as its rationale, but the payload keeps null there: that
    // field is only for what the model itself said.
    if (c.outcome == JudgeOutcome::Kind::Failed) {
      EXPECT_TRUE(payload["rationale"].is_null());
      EXPECT_TRUE(payload["user_authorization"].is_null());
    }
  }
}

TEST_F(ReviewFlow, EveryCallCarriesTheRuleSetAndTheBoundAsSystemMessageAndLimit) {
  server_.reply(verdict("allow", "low", "high", "ok"));
  review();
  auto body = json::parse(server_.last_request().body);
  // The lines below index messages 0 and 1, so a shorter list must end the test first.
  ASSERT_GE(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], std::string(review::JUDGE_SYSTEM_PROMPT));
  // The OpenAI format allows content as a plain string or as a list of parts; either form is
  // accepted and the text is taken from the first part.
  const std::string user = body["messages"][1]["content"].is_string() ? body["messages"][1]["content"].get<std::string>()
                                                                       : body["messages"][1]["content"][0]["text"].get<std::string>();
  EXPECT_TRUE(user.starts_with("<environment>\nos: linux\nworkspace: /home/demo/site\n")) << user;
  EXPECT_NE(user.find("why review: unsandboxed_bash\nevidence: {\"tool\":\"bash\""), std::string::npos) << user;
  EXPECT_TRUE(user.ends_with("\n</action>\nRespond with the JSON object only."));
  // The bound may travel under either name, depending on the request format. If both are absent
  // the value is 0 and the check fails.
  EXPECT_EQ(body.value("max_tokens", body.value("max_completion_tokens", 0)), 256);
  EXPECT_EQ(body["temperature"], 0.0);
}

TEST_F(ReviewFlow, AJudgeThatNeverAnswersEndsAtTheLimitAsAFailedReview) {
  server_.reply(silence());
  // The capture has to exist before the review starts, or the warning would be missed.
  test::LogCapture capture;
  auto started = std::chrono::steady_clock::now();
  auto j = review(300ms);
  bool warned = false;
  for (const auto& line : capture.take())
    warned |= line.level == qm::log::Level::Warn &&
              line.message == "🛡️ [auto_review] Review of bash [command redacted] exceeded 300ms";
  EXPECT_TRUE(warned);
  // A loose bound for slow machines, still far below the default of 600 seconds, so passing it
  // shows that the 300ms limit ended the review.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  ASSERT_EQ(j.outcome.kind, JudgeOutcome::Kind::Failed);
  EXPECT_EQ(j.outcome.failure->kind, review::JudgeFailureKind::CallFailed);
  EXPECT_EQ(j.outcome.failure->message, "the review did not finish in time");
  // Two attempts are counted, in line with the sentence "A retry was already attempted" in the row
  // below.
  EXPECT_EQ(j.attempts, 2u);
  // Running out of time does not raise the output bound; it stays at the base value.
  EXPECT_EQ(j.max_tokens, 256u);

  auto [row, payload] = record(j);
  EXPECT_EQ(row.outcome, "failed");
  EXPECT_EQ(row.outcome_source, "review_failure");
  EXPECT_EQ(*row.rationale,
            "Auto-review could not judge this action (the review did not finish in time). This is a review failure, "
            "not a determination that the action is unsafe. A retry was already attempted; do not bypass the review. "
            "Ask the user, or continue with a different approach.");
  // The duration covers the whole wait, so it cannot be shorter than the limit.
  EXPECT_GE(row.duration_ms, 300);
  EXPECT_EQ(payload["kind"], "failed");
  EXPECT_TRUE(payload["rationale"].is_null());
  EXPECT_FALSE(payload["duration_ms"].is_null());
}

TEST_F(ReviewFlow, CancellingTheTurnEndsAReviewThatWaitsOnTheModel) {
  server_.reply(silence());
  rt::CancellationToken turn;
  ReviewInputs in;
  in.client = std::make_shared<ModelJudgeClient>(judge_config(server_));
  in.options = review::base_probe_options();
  in.action = sample_facts();
  // Copies of a token share their state, so cancelling turn later reaches the review through this
  // copy.
  in.cancel = turn;
  auto task = ReviewTask::start(in);
  // Waits until the provider holds the request open, so the cancellation hits a call in progress
  // and not a review that has yet to send one.
  ASSERT_TRUE(server_.wait_for_stall(10s));
  turn.cancel();
  auto j = task.wait();
  // A cancelled review still delivers a judgment, unlike the aborted one in the next test.
  ASSERT_TRUE(j);
  EXPECT_EQ(j->outcome.kind, JudgeOutcome::Kind::Cancelled);
  EXPECT_EQ(review::judgment_notice(*j), "Auto-review was cancelled.");
  auto row = review::decision_from_judgment("c", std::nullopt, sample_facts(), *j, std::nullopt);
  EXPECT_EQ(row.outcome, "cancelled");
  // The agent is told about the cancellation, but the row records only the outcome, since nothing
  // was judged.
  EXPECT_FALSE(row.rationale);
}

TEST_F(ReviewFlow, AnAbortedTaskYieldsNothing) {
  server_.reply(silence());
  ReviewInputs in;
  in.client = std::make_shared<ModelJudgeClient>(judge_config(server_));
  in.options = review::base_probe_options();
  in.action = sample_facts();
  auto task = ReviewTask::start(in);
  // Comes right after the start without waiting for a stall, so the request may or may not have
  // gone out; wait() must return empty in both cases.
  task.abort();
  EXPECT_FALSE(task.wait());
}

}  // namespace
}  // namespace qm::auto_review::testing
