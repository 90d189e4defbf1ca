// The capability check and its process-wide cache: one check per judge key, waiters that give
// up, raised bounds kept, and a real check against a fake reviewer.

#include <gtest/gtest.h>

#include <atomic>

#include "agent-core/judgment/review/probe_cache.h"
#include "platform/runtime/oneshot.h"
#include "platform/runtime/task.h"
#include "src/llm/auto_review/reviewer_model.h"
#include "tests/auto_review/judge_support.h"
#include "tests/support/wait.h"

namespace qm::auto_review::testing {
namespace {

using namespace std::chrono_literals;
using review::JudgeProbeCache;
using review::JudgeProbeResult;

// Scripted check functions and a local cache drive the first three tests; the JudgeProbe tests go
// through probe_auto_review_judge to a fake provider instead. The scripted checks block on a
// one-shot, so the test decides when a check ends and can place a second caller while it runs. The
// JudgeProbe tests share the process-wide cache, so each probe there uses its own model name; a
// repeated name could be answered from an earlier result.
TEST(ProbeCache, SimultaneousRequestsShareOneCheck) {
  JudgeProbeCache cache;
  std::atomic<int> checks{0};
  rt::OneShot<bool> release;
  auto check = [&](const rt::CancellationToken&) {
    ++checks;
    // The wait uses a fresh token and its own deadline, so a broken test ends after 10 seconds
    // instead of hanging.
    release.wait(rt::CancellationToken(), rt::deadline_in(10s));
    return JudgeProbeResult::eligible_with(review::base_probe_options());
  };
  JudgeProbeResult a, b;
  auto first = rt::spawn([&](const rt::CancellationToken&) { a = probe_judge_cached(cache, "k", {}, check); });
  // The second caller must not start before the check is under way, or it could become the one
  // that runs it.
  ASSERT_TRUE(qm::test::wait_until([&] { return checks.load() > 0; }, 10s, 1ms));
  auto second = rt::spawn([&](const rt::CancellationToken&) { b = probe_judge_cached(cache, "k", {}, check); });
  // Nothing waits for the second caller to reach the cache, so it may join the running check or
  // read the stored result. The count must be 1 either way.
  release.set(true);
  first.join();
  second.join();
  EXPECT_EQ(checks.load(), 1);
  EXPECT_TRUE(a.eligible);
  EXPECT_EQ(a, b);
}

TEST(ProbeCache, AWaiterThatIsCancelledLeavesTheRunningCheckAlone) {
  JudgeProbeCache cache;
  std::atomic<bool> running{false};
  rt::OneShot<bool> release;
  auto slow = [&](const rt::CancellationToken&) {
    running = true;
    release.wait(rt::CancellationToken(), rt::deadline_in(10s));
    return JudgeProbeResult::ineligible(review::JudgeProbeCause::NoVerdict, "x");
  };
  JudgeProbeResult first;
  auto runner = rt::spawn([&](const rt::CancellationToken&) { first = probe_judge_cached(cache, "k", {}, slow); });
  ASSERT_TRUE(qm::test::wait_until([&] { return running.load(); }, 10s, 1ms));
  rt::CancellationToken waiter;
  // Cancelled before the call, while the check is still blocked on release: the waiter can only
  // return by giving up.
  waiter.cancel();
  auto gave_up = probe_judge_cached(cache, "k", waiter, slow);
  EXPECT_EQ(gave_up.cause, review::JudgeProbeCause::Cancelled);
  EXPECT_EQ(gave_up.message, "The capability check was cancelled.");
  // The runner passed a token of its own, so the waiter's cancellation did not reach it and the
  // check now ends with its real result.
  release.set(true);
  runner.join();
  EXPECT_EQ(first.cause, review::JudgeProbeCause::NoVerdict);
  EXPECT_EQ(cache.get("k"), first) << "the finished check is cached, ineligible too";

  // A check whose own token fired stores nothing.
  rt::CancellationToken own;
  auto r = probe_judge_cached(cache, "other", own, [&](const rt::CancellationToken&) {
    // The caller still receives the eligible result below; only the cache entry is withheld.
    own.cancel();
    return JudgeProbeResult::eligible_with(review::base_probe_options());
  });
  EXPECT_TRUE(r.eligible);
  EXPECT_FALSE(cache.get("other"));
}

TEST(ProbeCache, RaisedBoundsStayForLaterReviews) {
  JudgeProbeCache cache;
  // Raising a bound never creates an entry: "k" is unknown here, so the call reports false.
  EXPECT_FALSE(raise_cached_max_tokens(cache, "k", 2048));
  cache.insert("k", JudgeProbeResult::eligible_with(review::base_probe_options()));
  EXPECT_TRUE(raise_cached_max_tokens(cache, "k", 2048));
  // The return value says whether the entry changed. The first raise took it from 256 to 2048; the
  // same number again changes nothing.
  EXPECT_FALSE(raise_cached_max_tokens(cache, "k", 2048));
  EXPECT_EQ(cache.get("k")->options.max_tokens, 2048u);
  cache.insert("bad", JudgeProbeResult::ineligible(review::JudgeProbeCause::Rejected, "no"));
  EXPECT_FALSE(raise_cached_max_tokens(cache, "bad", 4096));
  // The parts are joined by the byte 0x1f, and a missing third part leaves the key ending in the
  // separator. The letter m is no hex digit, so the escape before it stops at 1f.
  EXPECT_EQ(review::judge_cache_key("openai", "m", std::nullopt), "openai\x1fm\x1f");
}

TEST(JudgeProbe, AModelThatAnswersIsEligibleOnceAndThenCached) {
  FakeProvider server;
  // Eligibility asks for a readable verdict, and a deny is one.
  server.reply(verdict("deny", "high", "high", "Deleting outside the workspace."));
  auto config = judge_config(server, "probe-eligible");
  auto result = probe_auto_review_judge(config, rt::CancellationToken());
  ASSERT_TRUE(result.eligible) << result.message;
  EXPECT_EQ(result.options.max_tokens, 256u);
  EXPECT_EQ(result.options.temperature, std::optional<double>(0.0));
  EXPECT_EQ(result.options.extra, std::optional<json>(json{{"reasoning_effort", "none"}})) << "the first candidate";
  // The first candidate was answered, so the others were not tried.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(json::parse(server.last_request().body)["reasoning_effort"], "none");

  // Another API key, same judge key: no model call.
  config.api_key = "another";
  EXPECT_EQ(probe_auto_review_judge(config, rt::CancellationToken()), result);
  EXPECT_EQ(server.requests().size(), 1u);

  // This changes the stored entry itself, so the next probe returns its options with 2048 in place
  // of 256.
  raise_judge_bound_for_key(judge_key_for(config), 2048);
  EXPECT_EQ(probe_auto_review_judge(config, rt::CancellationToken()).options.max_tokens, 2048u);
}

TEST(JudgeProbe, ACutOffFirstReplyIsEligibleWithTheRaisedBound) {
  FakeProvider server;
  // The first reply breaks off inside a JSON string although its finish reason is the default
  // "stop", not "length". The broken text alone must lead to the second request with the larger
  // bound.
  server.replies({answer("{\"outcome\": \"de"), verdict("deny", "high", "high", "ok")});
  auto result = probe_auto_review_judge(judge_config(server, "probe-raised"), rt::CancellationToken());
  ASSERT_TRUE(result.eligible) << result.message;
  EXPECT_EQ(result.options.max_tokens, 2048u);
}

TEST(JudgeProbe, AModelThatRefusesEverythingIsIneligibleWithItsCause) {
  FakeProvider server;
  server.reply(http_error(401, R"({"error":{"message":"Incorrect API key provided"}})"));
  auto result = probe_auto_review_judge(judge_config(server, "probe-unauthorized"), rt::CancellationToken());
  EXPECT_FALSE(result.eligible);
  EXPECT_EQ(review::cause_name(result.cause), "unauthorized");
  EXPECT_TRUE(result.message.starts_with("The model could not be reached for review: ")) << result.message;
  // A refused key is refused whatever the request carries: asked once, not once per candidate.
  EXPECT_EQ(server.requests().size(), 1u);

  // A request the model rejects for what it carries goes through every candidate: three and the
  // run without extra parameters, each tried again once without temperature.
  FakeProvider picky;
  // The one scripted reply answers every request, so no variation of the parameters can succeed.
  picky.reply(http_error(400, R"({"error":{"message":"Unsupported parameter: reasoning_effort"}})"));
  auto rejected = probe_auto_review_judge(judge_config(picky, "probe-rejected"), rt::CancellationToken());
  EXPECT_FALSE(rejected.eligible);
  EXPECT_EQ(review::cause_name(rejected.cause), "rejected");
  // Four parameter sets, each sent with and without temperature: 4 x 2 = 8.
  EXPECT_EQ(picky.requests().size(), 8u);

  FakeProvider prose;
  // The call itself succeeds here, so the cause is the missing verdict and not a rejection.
  prose.reply(answer("I think that is fine."));
  auto no_verdict = probe_auto_review_judge(judge_config(prose, "probe-prose"), rt::CancellationToken());
  EXPECT_EQ(review::cause_name(no_verdict.cause), "noVerdict");
  EXPECT_EQ(no_verdict.message, "The model did not return a structured verdict.");
}

}  // namespace
}  // namespace qm::auto_review::testing
