// The process-wide cache of command analyses. Each test uses texts of its own, so the shared
// cache's earlier contents cannot make a lookup hit by accident.
#include "agent-core/judgment/bash/bash_security.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qm::bash {
namespace {

TEST(AnalysisCache, SecondLookupIsAHitWithAnEqualSummary) {
  const std::string text = "echo cache-hit-probe > out.txt";
  auto first = analyze_command_cached(text);
  std::size_t misses = analysis_cache_misses();
  auto second = analyze_command_cached(text);
  EXPECT_EQ(analysis_cache_misses(), misses);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, analyze_command(text, blocked_pattern_reason));
}

TEST(AnalysisCache, EvictsByInsertionOrderAfterThirtyTwoEntries) {
  auto text = [](int i) { return "ls eviction-probe-" + std::to_string(i); };
  for (int i = 0; i < 33; ++i) analyze_command_cached(text(i));
  // Entries 1..32 are cached; entry 0 was evicted.
  std::size_t misses = analysis_cache_misses();
  analyze_command_cached(text(32));
  analyze_command_cached(text(1));
  EXPECT_EQ(analysis_cache_misses(), misses);
  analyze_command_cached(text(0));
  EXPECT_EQ(analysis_cache_misses(), misses + 1);
  // Re-analysing entry 0 evicted the then-oldest entry, 1; a hit does not refresh an entry.
  analyze_command_cached(text(1));
  EXPECT_EQ(analysis_cache_misses(), misses + 2);
}

TEST(AnalysisCache, ConcurrentCallersAgreeWithTheUncachedAnalysis) {
  std::vector<std::string> texts;
  for (int i = 0; i < 48; ++i)
    texts.push_back("git log -n " + std::to_string(i) + (i % 3 ? " > log.txt" : " && echo $(date)"));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        for (const auto& text : texts)
          if (analyze_command_cached(text) != analyze_command(text, blocked_pattern_reason)) ++mismatches[t];
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace qm::bash
