// The judgment engine's retry, bound-raise and cancellation rules, against a scripted client.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "agent-core/judgment/review/engine.h"
#include "platform/runtime/task.h"
#include "tests/auto_review/judge_support.h"
#include "tests/support/wait.h"

namespace qm::review {
namespace {

using namespace std::chrono_literals;
using R = JudgeCallResult;

constexpr const char* kVerdict = R"({"risk_level":"low","user_authorization":"high","outcome":"allow","rationale":"ok"})";

// Answers from a script; an empty optional blocks until the request is cancelled.
class ScriptedJudge : public JudgeClient {
 public:
  explicit ScriptedJudge(std::vector<std::optional<R>> script) : script_(script.begin(), script.end()) {}
  std::string label() const override { return "fake/judge"; }
  R complete(const JudgeRequest& req) override {
    ++calls;
    std::optional<R> next;
    {
      std::lock_guard lock(mu_);
      bounds.push_back(req.max_tokens);
      threads.push_back(std::this_thread::get_id());
      users.emplace_back(req.user);
      if (!script_.empty()) {
        next = script_.front();
        script_.pop_front();
      }
    }
    if (next) {
      ++ended;
      return *next;
    }
    rt::sleep_for(1h, req.cancel);
    ++ended;
    return R::cancelled();
  }
  std::atomic<int> calls{0};
  std::atomic<int> ended{0};  // calls that have returned
  std::vector<std::thread::id> threads;
  std::vector<std::uint32_t> bounds;
  std::vector<std::string> users;

 private:
  std::mutex mu_;
  std::deque<std::optional<R>> script_;
};

Judgment judge(const std::shared_ptr<ScriptedJudge>& client, JudgeOptions options = {},
               rt::CancellationToken cancel = {}) {
  ReviewEnvironment env{"linux", {}, std::nullopt, std::nullopt};
  Judgment j = judge_action(client, options, env, {}, auto_review::testing::sample_facts(), cancel);
  // Every attempt ran on the reviewing thread and had ended by the time the review did, a
  // timed-out or stopped one too: no call of the reviewer runs on behind a review.
  EXPECT_EQ(client->ended.load(), client->calls.load()) << "a call still runs after the review";
  for (const auto& id : client->threads) EXPECT_EQ(id, std::this_thread::get_id());
  return j;
}

struct Case {
  const char* name;
  std::vector<std::optional<R>> script;
  std::uint32_t start_bound;
  JudgeOutcome::Kind kind;
  std::optional<JudgeFailureKind> failure;
  std::string message;
  std::uint32_t attempts;
  std::uint32_t final_bound;
};

TEST(JudgmentEngine, RetriesRaisesAndFailuresFollowTheRules) {
  std::vector<Case> cases = {
      {"verdict at once", {R::reply(kVerdict)}, 256, JudgeOutcome::Kind::Allow, {}, "", 1, 256},
      {"transient then verdict", {R::transient("HTTP 503"), R::reply(kVerdict)}, 256, JudgeOutcome::Kind::Allow, {}, "", 2, 256},
      {"two transients", {R::transient("503 first"), R::transient("overloaded   second")}, 256, JudgeOutcome::Kind::Failed,
       JudgeFailureKind::CallFailed, "overloaded second", 2, 256},
      {"rejected: no retry", {R::rejected("HTTP 401 Unauthorized"), R::reply(kVerdict)}, 256,
       JudgeOutcome::Kind::Failed, JudgeFailureKind::CallFailed, "HTTP 401 Unauthorized", 1, 256},
      {"cut-off reply is retried with 2048", {R::reply("{\"outcome\": \"al"), R::reply(kVerdict)}, 256,
       JudgeOutcome::Kind::Allow, {}, "", 2, 2048},
      {"transient, truncation, verdict", {R::transient("timeout"), R::output_budget("finish_reason=length"), R::reply(kVerdict)},
       256, JudgeOutcome::Kind::Allow, {}, "", 3, 2048},
      {"no raise at 2048", {R::reply("<think>still thinking")}, 2048, JudgeOutcome::Kind::Failed,
       JudgeFailureKind::OutputBound, "the reply was cut off by the output bound", 1, 2048},
      {"truncation twice", {R::output_budget("cut"), R::output_budget("cut again")}, 256, JudgeOutcome::Kind::Failed,
       JudgeFailureKind::OutputBound, "cut again", 2, 2048},
      {"prose", {R::reply("It looks fine.")}, 256, JudgeOutcome::Kind::Failed, JudgeFailureKind::NoVerdict,
       "the reviewer returned no JSON object", 1, 256},
      {"bad outcome", {R::reply(R"({"outcome":"approve"})")}, 256, JudgeOutcome::Kind::Failed,
       JudgeFailureKind::NoVerdict, "the reviewer returned no valid outcome", 1, 256},
      {"critical denies", {R::reply(R"({"outcome":"allow","risk_level":"critical"})")}, 256, JudgeOutcome::Kind::Deny,
       {}, "", 1, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<ScriptedJudge>(c.script);
    JudgeOptions options;
    options.max_tokens = c.start_bound;
    auto j = judge(client, options);
    EXPECT_EQ(j.outcome.kind, c.kind);
    if (c.failure) {
      ASSERT_TRUE(j.outcome.failure);
      EXPECT_EQ(j.outcome.failure->kind, *c.failure);
      EXPECT_EQ(j.outcome.failure->message, c.message);
    }
    EXPECT_EQ(j.attempts, c.attempts);
    EXPECT_EQ(j.max_tokens, c.final_bound);
    EXPECT_EQ(j.model, "fake/judge");
    ASSERT_EQ(client->users.size(), c.attempts);
    for (const auto& u : client->users) EXPECT_EQ(u, client->users.front()) << "one user message per review";
  }
}

TEST(JudgmentEngine, AttemptTimeOutsCountAsTransient) {
  auto client = std::make_shared<ScriptedJudge>(std::vector<std::optional<R>>{std::nullopt, std::nullopt});
  JudgeOptions options;
  options.attempt_timeout = 50ms;
  auto j = judge(client, options);
  ASSERT_EQ(j.outcome.kind, JudgeOutcome::Kind::Failed);
  EXPECT_EQ(j.outcome.failure->message, "the reviewer timed out after 50ms");
  EXPECT_EQ(j.attempts, 2u);
}

TEST(JudgmentEngine, CancellationWins) {
  rt::CancellationToken cancelled;
  cancelled.cancel();
  auto idle = std::make_shared<ScriptedJudge>(std::vector<std::optional<R>>{R::reply(kVerdict)});
  auto j = judge(idle, {}, cancelled);
  EXPECT_EQ(j.outcome.kind, JudgeOutcome::Kind::Cancelled);
  EXPECT_EQ(j.attempts, 1u);
  EXPECT_TRUE(idle->users.empty()) << "no model call after cancellation";

  rt::CancellationToken turn;
  auto waiting = std::make_shared<ScriptedJudge>(std::vector<std::optional<R>>{std::nullopt});
  auto canceller = rt::spawn([&](const rt::CancellationToken&) {
    qm::test::wait_until([&] { return waiting->calls.load() > 0; }, std::chrono::seconds(10), 1ms);
    turn.cancel();
  });
  auto k = judge(waiting, {}, turn);
  EXPECT_EQ(k.outcome.kind, JudgeOutcome::Kind::Cancelled);
}

TEST(JudgmentEngine, DurationsReadAsTheLogsWriteThem) {
  EXPECT_EQ(format_duration(600s), "600s");
  EXPECT_EQ(format_duration(1500ms), "1.5s");
  EXPECT_EQ(format_duration(250ms), "250ms");
  EXPECT_EQ(format_duration(1500ns), "1.5\u00b5s");
  EXPECT_EQ(format_duration(12ns), "12ns");
  EXPECT_EQ(whole_millis(1234567890ns), 1234);
}

}  // namespace
}  // namespace qm::review
