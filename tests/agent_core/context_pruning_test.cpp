#include <gtest/gtest.h>

#include "agent-core/providers/context_pruning.h"

namespace qm::providers {
namespace {

std::vector<ToolResultEntry> entries(const std::vector<std::uint64_t>& tokens, const char* name = "bash") {
  std::vector<ToolResultEntry> out;
  for (auto t : tokens) out.push_back({name, t, false});
  return out;
}

std::vector<bool> bits(std::initializer_list<int> v) {
  std::vector<bool> out;
  for (int b : v) out.push_back(b != 0);
  return out;
}

TEST(ContextPruning, TokenEstimateCountsCharactersNotBytes) {
  EXPECT_EQ(estimate_tokens(""), 0u);
  EXPECT_EQ(estimate_tokens("abc"), 1u);
  EXPECT_EQ(estimate_tokens("abcd"), 1u);
  EXPECT_EQ(estimate_tokens("abcde"), 2u);
  EXPECT_EQ(estimate_tokens("\u00e9\u00e9\u00e9\u00e9\u00e9"), 2u);  // five two-byte characters
  EXPECT_EQ(estimate_tokens("\u4e2d\u6587\u5b57\u7b26"), 1u);          // four three-byte characters
}

TEST(ContextPruning, SelectsOldResultsAllOrNothing) {
  struct Row {
    std::vector<ToolResultEntry> in;
    std::vector<bool> out;
  };
  auto named = entries({30000, 100, 45000, 5000});
  named[0].tool_name = "skill";
  auto small = entries({49, 30000, 45000});
  auto fifty = entries({50, 19943, 45000});
  auto capital = entries({30000, 100, 45000});
  capital[0].tool_name = "Skill";
  auto blank = entries({30000, 100, 45000});
  blank[0].tool_name = "ask_user ";
  auto asked = entries({30000, 100, 45000});
  asked[0].tool_name = "ask_user";
  const std::vector<Row> rows = {
      {{}, {}},
      {entries({900000}), bits({0})},
      {entries({30000, 100, 45000, 5000}), bits({1, 1, 0, 0})},
      {entries({100000, 39999}), bits({0, 0})},
      {entries({25000, 20000, 40000}), bits({1, 1, 0})},
      {named, bits({0, 0, 0, 0})},
      {small, bits({0, 1, 0})},    // 49 tokens is no candidate; 30000 alone saves enough
      {fifty, bits({0, 0, 0})},    // 42 + 19935 = 19977 saved: below the minimum
      {capital, bits({1, 1, 0})},  // protection is case-sensitive
      {blank, bits({1, 1, 0})},    // and exact
      {asked, bits({0, 0, 0})},    // only 92 tokens left to save
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(select_results_to_prune(rows[i].in, default_pruning_policy()), rows[i].out);
  }
  // One more token on the second result reaches 20000 exactly, and the 50-token result
  // counts towards it.
  EXPECT_EQ(select_results_to_prune(entries({50, 19966, 45000}), default_pruning_policy()), bits({1, 1, 0}));
}

TEST(ContextPruning, ThirteenLargeResultsLoseTheirFiveOldest) {
  // 20,000 characters are 5,000 tokens; the newest eight fill the 40,000-token budget.
  std::string text(20000, 'x');
  std::vector<ToolResultEntry> thirteen(13, ToolResultEntry{"read", estimate_tokens(text), false});
  std::vector<bool> got = select_results_to_prune(thirteen, default_pruning_policy());
  EXPECT_EQ(got, bits({1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Twelve leave four old results: 4 x 4,992 = 19,968 tokens saved, below the minimum.
  std::vector<ToolResultEntry> twelve(12, ToolResultEntry{"read", estimate_tokens(text), false});
  EXPECT_EQ(select_results_to_prune(twelve, default_pruning_policy()), std::vector<bool>(12, false));
}

TEST(ContextPruning, UneventfulResultsSpareTheNewest) {
  std::vector<ToolResultEntry> ten(10, ToolResultEntry{"web_search", 10, true});
  EXPECT_EQ(select_uneventful_results(ten, 8), bits({1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<ToolResultEntry> eight(8, ToolResultEntry{"web_search", 10, true});
  EXPECT_EQ(select_uneventful_results(eight, 8), std::vector<bool>(8, false));
  auto mixed = entries({1, 1, 1, 1});
  mixed[1].uneventful = true;
  mixed[3].uneventful = true;
  EXPECT_EQ(select_uneventful_results(mixed, 1), bits({0, 1, 0, 0}));
  EXPECT_EQ(select_uneventful_results(mixed, 0), bits({0, 1, 0, 1}));
}

TEST(ContextPruning, EmptyWebSearchAndNotes) {
  EXPECT_TRUE(is_empty_web_search_result("web_search", "Query: x\n**Results Found:** 0\n"));
  EXPECT_FALSE(is_empty_web_search_result("web_search", "**Results Found:** 10"));
  EXPECT_FALSE(is_empty_web_search_result("web_fetch", "**Results Found:** 0"));
  EXPECT_FALSE(is_empty_web_search_result("Web_search", "**Results Found:** 0"));
  EXPECT_EQ(format_truncation_note(1234), "[Output truncated - ~1234 tokens]");
  EXPECT_EQ(format_truncation_note(0), "[Output truncated - ~0 tokens]");
}

TEST(ContextPruning, TruncateSingleLine) {
  struct Row {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"  a\n\tb   c ", 10, "a b c"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abc\u2026"},
      {"abcdef", 1, "\u2026"},
      {"abcdef", 0, "\u2026"},
      {"", 0, ""},
      {" \n\t\u00a0\u2028 ", 5, ""},
      {"\u00e9t\u00e9\u0085\u00e9t\u00e9", 5, "\u00e9t\u00e9 \u2026"},
      {"x\u3000y", 3, "x y"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(truncate_single_line(row.in, row.max), row.out);
  }
}

HistoryTurn assistant_with_calls(std::string text) {
  HistoryTurn t;
  t.role = HistoryRole::Assistant;
  t.text = std::move(text);
  t.pre_tool_text = "Let me look.";
  t.reasoning = "think";
  t.tool_calls.push_back({"c1", "read", "{\"path\":\"a\"}", std::nullopt, "ok"});
  t.tool_calls.push_back({"c2", "bash", "{}", "call-2", std::nullopt});
  return t;
}

TEST(ContextPruning, RepairAnswersEveryCallRightAfterIt) {
  std::vector<PrunableMessage> got = repair_interrupted_tool_calls({assistant_with_calls("Done.")});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].role, "assistant");
  EXPECT_EQ(got[0].text, "Let me look.");
  EXPECT_EQ(got[0].reasoning, "think");
  ASSERT_EQ(got[0].tool_calls.size(), 2u);
  EXPECT_EQ(got[0].tool_calls[1], (PrunableToolCall{"c2", "bash", "{}", "call-2"}));
  EXPECT_EQ(got[1].role, "tool");
  EXPECT_EQ(got[1].text, "ok");
  EXPECT_EQ(got[1].tool_call_id, "c1");
  EXPECT_EQ(got[1].call_id, std::nullopt);
  EXPECT_EQ(got[2].text, "[Tool execution was interrupted before a result was produced]");
  EXPECT_EQ(got[2].tool_call_id, "c2");
  EXPECT_EQ(got[2].call_id, "call-2");
  EXPECT_EQ(got[3].role, "assistant");
  EXPECT_EQ(got[3].text, "Done.");
  EXPECT_TRUE(got[3].tool_calls.empty());
  EXPECT_EQ(got[3].reasoning, std::nullopt);

  EXPECT_EQ(repair_interrupted_tool_calls({assistant_with_calls("  \n")}).size(), 3u);

  HistoryTurn empty_result = assistant_with_calls("");
  empty_result.tool_calls[1].result = "";
  EXPECT_EQ(repair_interrupted_tool_calls({empty_result})[2].text, "");
}

TEST(ContextPruning, RepairKeepsOtherTurnsAsTheyAre) {
  HistoryTurn system{HistoryRole::System, "sys", "", {}, {}, std::nullopt};
  HistoryTurn user{HistoryRole::User, "hi", "", {}, {{"image/png", "AAAA"}}, std::nullopt};
  HistoryTurn tool{HistoryRole::Tool, "out", "", {}, {}, std::nullopt};
  HistoryTurn plain{HistoryRole::Assistant, "", "", {}, {}, "r"};
  auto got = repair_interrupted_tool_calls({system, user, tool, plain});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].role, "system");
  EXPECT_EQ(got[1].images, user.images);
  EXPECT_EQ(got[2].role, "tool");
  EXPECT_EQ(got[2].tool_call_id, std::nullopt);
  EXPECT_EQ(got[3].role, "assistant");
  EXPECT_EQ(got[3].text, "");
  EXPECT_EQ(got[3].reasoning, "r");
}

}  // namespace
}  // namespace qm::providers
