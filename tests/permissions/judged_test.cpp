// The Judged mode: the gate hands a call that needs a check to the reviewer, a refusal reaches
// the model as the reviewer's notice, a review without a verdict never lets the call through,
// and "run anyway" lets exactly the next identical call run.
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/review/run_anyway.h"
#include "src/llm/permission/gate.h"
#include "src/llm/permission/judged_session.h"
#include "tests/permissions/temp_home.h"

namespace qm::permission_test {
namespace {

using namespace qm::permission;
using nlohmann::json;

class ScriptedJudge final : public review::JudgeClient {
 public:
  explicit ScriptedJudge(review::JudgeCallResult answer) : answer_(std::move(answer)) {}
  std::string label() const override { return "fake/judge"; }
  review::JudgeCallResult complete(const review::JudgeRequest&) override {
    ++calls;
    return answer_;
  }
  std::atomic<int> calls{0};

 private:
  review::JudgeCallResult answer_;
};

struct Judged {
  TempHome home;
  std::shared_ptr<ScriptedJudge> judge;
  std::vector<std::pair<std::string, json>> events;
  std::shared_ptr<PermissionGate> gate;

  explicit Judged(review::JudgeCallResult answer, const std::string& conversation)
      : judge(std::make_shared<ScriptedJudge>(std::move(answer))) {
    JudgedReviewSession::Config c;
    c.client = judge;
    c.environment.os = "linux";
    c.history = {review::TranscriptUser{"tidy the repo"}};
    PermissionGate::Options o;
    o.conversation_id = conversation;
    o.environment.workspace = home.workspace();
    o.environment.review_session = std::make_shared<JudgedReviewSession>(std::move(c));
    o.events = [this](std::string_view e, std::string p) { events.emplace_back(std::string(e), json::parse(p)); };
    o.mode = GateMode::Judged;
    gate = std::make_shared<PermissionGate>(std::move(o));
  }
  PermissionCheckResult check(const json& args) { return gate->check_tool_call("bash", "c1", args, {}); }
};

const json kCall{{"command", "git push --force"}};

TEST(JudgedMode, ADenialReachesTheModelAndCanBeRunAnywayOnce) {
  Judged j(review::JudgeCallResult::reply(
               R"({"outcome":"deny","risk_level":"high","user_authorization":"low","rationale":"Rewrites shared history."})"),
           "conv-judged-1");
  auto denied = j.check(kCall);
  ASSERT_FALSE(denied.allowed());
  EXPECT_NE(denied.denial->find("Rewrites shared history."), std::string::npos) << *denied.denial;
  EXPECT_TRUE(denied.reason.starts_with("auto-review: high risk, low authorization; ")) << denied.reason;
  ASSERT_EQ(j.events.size(), 1u);
  EXPECT_EQ(j.events[0].first, "auto-review-decided");
  const json& notice = j.events[0].second;
  EXPECT_EQ(notice["kind"], "denied");
  EXPECT_EQ(notice["subject"], "git push --force");
  EXPECT_EQ(notice["risk_level"], "high");
  ASSERT_TRUE(notice["decision_id"].is_string());

  ASSERT_TRUE(review::arm_run_anyway("conv-judged-1", notice["decision_id"]));
  int calls_before = j.judge->calls;
  auto overridden = j.check(kCall);
  EXPECT_TRUE(overridden.allowed());
  EXPECT_EQ(overridden.reason, "run anyway");
  EXPECT_EQ(j.judge->calls, calls_before) << "an armed call is not reviewed again";
  EXPECT_EQ(j.events.back().second["kind"], "override");
  EXPECT_TRUE(j.events.back().second["decision_id"].is_null());

  EXPECT_FALSE(j.check(kCall).allowed()) << "the arm is used up";
}

TEST(JudgedMode, AllowedByTheReviewer) {
  Judged j(review::JudgeCallResult::reply(
               R"({"outcome":"allow","risk_level":"low","user_authorization":"high","rationale":"Asked for."})"),
           "conv-judged-2");
  auto r = j.check(kCall);
  EXPECT_TRUE(r.allowed());
  EXPECT_EQ(j.events.back().second["kind"], "allowed");
  EXPECT_EQ(j.events.back().second["user_authorization"], "high");
}

TEST(JudgedMode, AReviewWithoutAVerdictNeverAllows) {
  for (auto answer : {review::JudgeCallResult::rejected("model not found"), review::JudgeCallResult::reply("sure!")}) {
    Judged j(answer, "conv-judged-3");
    auto r = j.check(kCall);
    ASSERT_FALSE(r.allowed());
    EXPECT_TRUE(r.reason.starts_with("auto-review failed; ")) << r.reason;
    EXPECT_EQ(j.events.back().second["kind"], "failed");
    EXPECT_TRUE(j.events.back().second["risk_level"].is_null());
  }
}

TEST(JudgedMode, CallsThatNeedNoCheckAreNotReviewed) {
  Judged j(review::JudgeCallResult::rejected("unused"), "conv-judged-4");
  EXPECT_TRUE(j.gate->check_tool_call("read", "c1", {{"path", (j.home.workspace() / "a").string()}}, {}).allowed());
  EXPECT_TRUE(j.gate->check_tool_call("write", "c2", {{"path", (j.home.workspace() / "a").string()}}, {}).allowed());
  EXPECT_EQ(j.judge->calls, 0);
  // No review notice; the write only says why it needed none.
  ASSERT_EQ(j.events.size(), 1u);
  EXPECT_EQ(j.events[0].first, "tool-call-allowed");
  EXPECT_EQ(j.events[0].second["tool_call_id"], "c2");
  EXPECT_EQ(j.events[0].second["reason"], "inside the workspace");
}

}  // namespace
}  // namespace qm::permission_test
