// The small model's search decision read from its answer text: the object alone, inside a
// fenced block or prose, and answers that give no usable decision.

#include <gtest/gtest.h>

#include "src/chat/prepare/search_step.h"
#include "tests/support/deep_json.h"

namespace qm::chat::search_step {
namespace {

// Hands whole model answers to read_decision_answer and checks either the decision it reads or the
// start of the error it gives. Both tests walk a table of cases. ASSERT stops at the first case
// with the wrong kind of outcome, so a value or error is read only when it exists.
TEST(SearchDecisionAnswer, ReadsTheObjectWhereverItStands) {
  struct Case {
    std::string answer;
    bool needed;
    std::optional<std::string> query;
    std::string reasoning;
  };
  // The braces inside "q {x}" belong to a string and must not end the object early. Only
  // search_needed has to be present: without the others, query is empty and reasoning is "".
  const std::vector<Case> cases = {
      {R"({"search_needed": true, "query": "rust 1.80", "reasoning": "Release news"})", true, "rust 1.80", "Release news"},
      {"```json\n{\"search_needed\": false, \"query\": null, \"reasoning\": \"Greeting\"}\n```", false, std::nullopt,
       "Greeting"},
      {"Here you go: {\"reasoning\": \"r\", \"search_needed\": true, \"query\": \"q {x}\"} hope it helps", true, "q {x}", "r"},
      {R"({"search_needed": true})", true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto d = read_decision_answer(c.answer);
    ASSERT_TRUE(d) << c.answer << ": " << d.error();
    EXPECT_EQ(d->search_needed, c.needed);
    EXPECT_EQ(d->query, c.query);
    EXPECT_EQ(d->reasoning, c.reasoning);
  }
}

TEST(SearchDecisionAnswer, AnswersWithoutAUsableDecisionSayWhy) {
  struct Case {
    std::string answer;
    std::string error_start;
  };
  // "} {" holds both braces, but in an order that encloses nothing. The trailing comma case has an
  // empty error_start, which matches whatever the error says, so it only demands a failure.
  const std::vector<Case> cases = {
      {"Yes, search.", "the answer holds no JSON object"},
      {"} {", "the answer holds no JSON object"},
      {R"({"query": "x", "reasoning": "r"})", "missing field `search_needed`"},
      {R"({"search_needed": "yes", "query": "x"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"search_needed": true, "search_needed": false})", "duplicate field `search_needed`"},
      {R"({"search_needed": true,})", ""},
      {R"({"search_needed": true, "query": "q", "x": )" + test::nested_objects(test::kHostileDepth) + "}",
       "recursion limit exceeded at line 1 column "},
  };
  for (const auto& c : cases) {
    auto d = read_decision_answer(c.answer);
    ASSERT_FALSE(d) << c.answer;
    EXPECT_TRUE(d.error().starts_with(c.error_start)) << c.answer << ": " << d.error();
  }
}

}  // namespace
}  // namespace qm::chat::search_step
