/*
 * Checks how tagged reasoning is cut out of a model's text, first with a table of inputs and the
 * three expected results, then with many threads calling the same function at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "agent-core/providers/thinking.h"

namespace qm::providers {
namespace {

struct Row {
  std::string input;
  std::string answer;
  std::optional<std::string> reasoning;
  bool unclosed;
};

TEST(ThinkingBlocks, SplitsTaggedReasoningFromTheAnswer) {
  // Blocks are trimmed and joined by a blank line, and a blank block gives no reasoning at all.
  // The first matching closing tag ends a block, so <think>a<think>b</think>c</think> leaves
  // c</think> in the answer. With two different tags nested, both blocks are reported, here the
  // inner one first: y, then x<think>y</think>z.
  const std::vector<Row> rows = {
      {"  plain answer \n", "plain answer", std::nullopt, false},
      {"<think>plan</think>Hello", "Hello", "plan", false},
      {"<THINK>a</think> b <Reasoning>c</REASONING>", "b", "a\n\nc", false},
      {"<thinking>\n  step 1\n</thinking>\n\nAnswer\n", "Answer", "step 1", false},
      {"<think>a</think>x<think>b</think>", "x", "a\n\nb", false},
      {"<think>   </think>Hi", "Hi", std::nullopt, false},
      {"Hello <think>partial thought", "Hello", "partial thought", true},
      {"<think>", "", std::nullopt, true},
      {"<think>done</think>Text <thinking>cut off", "Text", "done\n\ncut off", true},
      {"<think>a<think>b</think>c</think>", "c</think>", "a<think>b", false},
      {"<thinking>x<think>y</think>z</thinking>Answer", "Answer", "y\n\nx<think>y</think>z", false},
      {"Answer</think>", "Answer</think>", std::nullopt, false},
      {"<think type='x'>a</think>", "<think type='x'>a</think>", std::nullopt, false},
      {"\u00a0<reasoning>r</reasoning>\u3000done\u2003", "done", "r", false},
      {"a <think>x <thinking>y", "a", "x <thinking>y", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    ThinkingExtraction got = extract_thinking_blocks(row.input);
    EXPECT_EQ(got.answer, row.answer);
    EXPECT_EQ(got.reasoning, row.reasoning);
    EXPECT_EQ(got.unclosed_tag, row.unclosed);
  }
}

TEST(ThinkingBlocks, SharedPatternsServeManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // The counter is atomic because eight threads may add to it, and it is read after all of them
  // have been joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (extract_thinking_blocks("<think>p</think>ok").answer != "ok") ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace qm::providers
