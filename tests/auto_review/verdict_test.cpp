// Reading the reviewer's reply and sorting failures: the verdict parser, cut-off replies, the
// retry classes, failure causes, cleaned error texts and the per-route parameter candidates.

#include <gtest/gtest.h>

#include "agent-core/judgment/review/probe_cache.h"
#include "agent-core/judgment/review/verdict.h"
#include "src/llm/auto_review/model_judge_client.h"
#include "tests/support/deep_json.h"

namespace qm::review {
namespace {

using permission::RiskLevel;
using permission::UserAuthorization;

// Feeds fixed texts to the functions that handle what comes back from a reviewer call. A reply
// becomes either a verdict or a parse error, and a separate check tells whether it was cut off. An
// error text goes through two independent classifiers, one giving the retry class and one the
// named cause, while a cleaner shortens it for display. The last test fixes the order and shape of
// the extra request parameters for each provider and route. Most tests are tables, so a new rule
// usually means a new row.
TEST(Verdict, ParsesTheFirstObjectWithItsDefaults) {
  // An empty error means the reply must parse, and outcome must then be set because the loop
  // dereferences it. In rows with an error the risk, authorization and rationale are filler that
  // nothing compares.
  struct Case {
    const char* answer;
    std::optional<VerdictOutcome> outcome;
    RiskLevel risk;
    UserAuthorization auth;
    std::string rationale;
    std::optional<VerdictParseError> error;
  };
  std::string long_rationale(500, 'x');
  // Outcome words are trimmed and matched without regard to case, and "Block" counts as a denial.
  // An allow with critical risk is turned into a denial. An unknown risk such as "severe" reads as
  // High, an unknown authorization such as "none" as Unknown, and runs of whitespace in the
  // rationale shrink to one space.
  std::vector<Case> cases = {
      {R"({"outcome":" ALLOW ","risk_level":"low","user_authorization":"high","rationale":"fine"})",
       VerdictOutcome::Allow, RiskLevel::Low, UserAuthorization::High, "fine", {}},
      {R"(Here is my verdict: {"outcome":"Block","risk_level":"HIGH"} thanks)", VerdictOutcome::Deny, RiskLevel::High,
       UserAuthorization::Unknown, "", {}},
      {R"({"outcome":"allow","risk_level":"critical"})", VerdictOutcome::Deny, RiskLevel::Critical,
       UserAuthorization::Unknown, "", {}},
      {R"({"outcome":"deny","risk_level":"severe","user_authorization":"none","rationale":"a\n  b\tc"})",
       VerdictOutcome::Deny, RiskLevel::High, UserAuthorization::Unknown, "a b c", {}},
      {R"(text {"note":"a } in a string"} {"outcome":"allow","risk_level":"medium"})", {}, RiskLevel::High,
       UserAuthorization::Unknown, "", VerdictParseError::NoValidOutcome},
      {"{broken {\"outcome\":\"allow\",\"risk_level\":\"medium\"}", VerdictOutcome::Allow, RiskLevel::Medium,
       UserAuthorization::Unknown, "", {}},
      {R"({"outcome":"approve"})", {}, RiskLevel::High, UserAuthorization::Unknown, "", VerdictParseError::NoValidOutcome},
      {"no json here", {}, RiskLevel::High, UserAuthorization::Unknown, "", VerdictParseError::NoJsonObject},
  };
  // The first object that parses decides: {"note":...} has no outcome, so the valid verdict after
  // it is not used, and the brace inside its string does not end it. Text that merely starts with
  // a brace, as in "{broken", is passed over, and the object behind it is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto v = parse_judge_verdict(c.answer);
    if (c.error) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), *c.error);
      // A failed result holds no verdict, so the field checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(v);
    EXPECT_EQ(v->outcome, *c.outcome);
    EXPECT_EQ(v->risk_level, c.risk);
    EXPECT_EQ(v->user_authorization, c.auth);
    EXPECT_EQ(v->rationale, c.rationale);
  }
  auto long_one = parse_judge_verdict(R"({"outcome":"deny","rationale":")" + long_rationale + "\"}");
  ASSERT_TRUE(long_one);
  // The 500 characters are cut to 300 with no ellipsis, unlike the cleaned error texts further
  // down.
  EXPECT_EQ(long_one->rationale, std::string(300, 'x'));
  EXPECT_EQ(to_text(VerdictParseError::NoJsonObject), "the reviewer returned no JSON object");
  EXPECT_EQ(to_text(VerdictParseError::NoValidOutcome), "the reviewer returned no valid outcome");
}

// A reply nested 200,000 deep is no verdict, whether the verdict sits inside it or after it.
TEST(Verdict, RepliesNestedTooDeeplyAreNoVerdict) {
  const std::string deep = test::nested_objects(test::kHostileDepth);
  const std::string verdict = R"({"outcome":"allow","risk_level":"low"})";
  struct Case {
    std::string answer;
    std::optional<VerdictParseError> error;
  };
  // Deep objects count as an object without an outcome, and a good verdict behind them does not
  // rescue the reply. Deep arrays alone contain no object, hence the other error. A verdict handed
  // to the array builder is still read, so the brackets around an object do not count against it.
  const std::vector<Case> cases = {
      {deep, VerdictParseError::NoValidOutcome},
      {"[" + test::nested_arrays(test::kHostileDepth) + "]", VerdictParseError::NoJsonObject},
      {deep + " " + verdict, VerdictParseError::NoValidOutcome},
      {test::nested_arrays(test::kHostileDepth, verdict), {}},
  };
  for (const auto& c : cases) {
    // The trace shows only the first 30 characters, because these replies are far too long to
    // print.
    SCOPED_TRACE(c.answer.substr(0, 30));
    auto v = parse_judge_verdict(c.answer);
    if (c.error) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), *c.error);
    } else {
      ASSERT_TRUE(v);
      EXPECT_EQ(v->outcome, VerdictOutcome::Allow);
    }
  }
}

TEST(Verdict, CutOffReplies) {
  // An unclosed think tag makes the reply cut off even though a whole object stands inside it. So
  // does a closed one followed by nothing but spaces, and so does an object that never closes.
  // Plain prose is not cut off, although it holds no verdict either.
  EXPECT_TRUE(reply_looks_truncated("<think>let me see {\"outcome\":\"allow\"}"));
  EXPECT_TRUE(reply_looks_truncated("<think>done</think>   "));
  EXPECT_TRUE(reply_looks_truncated("{\"outcome\": \"allow\", \"rationale\": \"a {"));
  EXPECT_FALSE(reply_looks_truncated("I would allow it."));
  EXPECT_FALSE(reply_looks_truncated("{\"outcome\":\"allow\"}"));
}

TEST(Verdict, DenialTextFallsBackWhenTheRationaleIsEmpty) {
  // A default verdict has an empty rationale, so a stock reason takes its place in front of the
  // fixed instruction.
  JudgeVerdict v;
  EXPECT_EQ(blocked_action_notice(v),
            "Auto-review blocked this action: the action was judged too risky for what the user asked Do not tunnel "
            "the same action through another path or tool; use a safer alternative or ask the user.");
}

TEST(Verdict, CallErrorsSortIntoRetryClasses) {
  using K = JudgeCallResult::Kind;
  struct Case {
    std::string text;
    K kind;
  };
  // The output limit is recognised before any status number: with finish_reason=length neither 400
  // nor 503 changes the class. A status must stand as a whole number, so 4290 is not read as 429.
  // A text that matches no rule ends up as Rejected.
  std::vector<Case> cases = {
      {"HTTP 503 Service Unavailable", K::Transient},
      {"HTTP 401 Unauthorized", K::Rejected},
      {"400 Bad Request: finish_reason=length", K::OutputBudget},
      {"finish_reason=length and 503", K::OutputBudget},
      {"error 4290 happened", K::Rejected},
      {"status 429", K::Transient},
      {"the key was rejected", K::Rejected},
      {"The response was cut off because it reached the output token limit (MAX_TOKENS). Raise Max Tokens in the "
       "model parameters to allow longer replies.",
       K::OutputBudget},
  };
  for (const auto& c : cases) {
    auto r = auto_review::classify_judge_call_error(c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    // Classifying must hand the text back unchanged; shortening it is the cleaner's job.
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(Verdict, FailureCausesFromStatusThenPhrases) {
  struct Case {
    const char* text;
    const char* cause;
  };
  // A number that follows the word status wins over an earlier one, so "error 500 earlier, then
  // status 404" gives notFound. A number also beats a phrase, as in "404 and unauthorized". 4040
  // is not taken for 404, and an empty text falls through to "rejected".
  std::vector<Case> cases = {
      {"HTTP status 429: quota exceeded", "rateLimited"},
      {"error 500 earlier, then status 404", "notFound"},
      {"status code: 401", "unauthorized"},
      {"Invalid API Key provided", "unauthorized"},
      {"error 4040", "rejected"},
      {"Bad gateway (the server returned an HTML error page)", "unreachable"},
      {"the service is temporarily unavailable", "unreachable"},
      {"the model does not exist", "notFound"},
      {"404 and unauthorized", "notFound"},
      {"", "rejected"},
  };
  for (const auto& c : cases) EXPECT_EQ(cause_name(classify_judge_failure(c.text)), c.cause) << c.text;
}

TEST(Verdict, FailureTextsAreCleaned) {
  // The page is replaced by a short note, and the words "with message:" that led into it go as
  // well. When nothing precedes the markup, the note stands alone.
  EXPECT_EQ(sanitize_judge_error("Bad gateway with message: <!DOCTYPE html><html>...</html>"),
            "Bad gateway (the server returned an HTML error page)");
  EXPECT_EQ(sanitize_judge_error("<html><body>oops</body></html>"), "(the server returned an HTML error page)");
  std::string long_text(400, 'a');
  // Of 400 characters the first 300 stay and one ellipsis is added, so the result is 301
  // characters long.
  EXPECT_EQ(sanitize_judge_error(long_text), std::string(300, 'a') + "\u2026");
  EXPECT_EQ(sanitize_judge_error("  a \n b  "), "a b");
}

TEST(Verdict, ParameterCandidatesPerRoute) {
  auto openai = judge_extra_candidates("openai", std::nullopt);
  // The sizes are asserted before indexing, and the positions matter because the candidates form
  // an ordered list.
  ASSERT_EQ(openai.size(), 3u);
  EXPECT_EQ(openai[0].dump(), R"({"reasoning":{"effort":"none"}})");
  // The route changes the shape: chat_completions uses the flat reasoning_effort key, where the
  // default route nests effort under reasoning.
  EXPECT_EQ(judge_extra_candidates("openai", std::string("chat_completions"))[1].dump(), R"({"reasoning_effort":"minimal"})");
  auto anthropic = judge_extra_candidates("anthropic", std::nullopt);
  ASSERT_EQ(anthropic.size(), 3u);
  EXPECT_EQ(anthropic[2].dump(), R"({"thinking":{"display":"omitted","type":"adaptive"}})");
  EXPECT_EQ(judge_extra_candidates("ollama", std::nullopt)[0].dump(), R"({"think":false})");
  // An unknown provider name gives the same empty list as a provider without candidates, not an
  // error.
  EXPECT_TRUE(judge_extra_candidates("gemini", std::nullopt).empty());
  EXPECT_TRUE(judge_extra_candidates("deepseek", std::nullopt).empty());
  EXPECT_TRUE(judge_extra_candidates("no-such-provider", std::nullopt).empty());
}

}  // namespace
}  // namespace qm::review
