#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "agent-core/snapcompact/archive.h"

namespace qm::snapcompact {
namespace {

// Archives are built on any thread at once over the shared fonts, which the first caller loads;
// every thread gets the same bytes as a build on its own. Mixed scripts make the bitmap pages
// fall back to the outline font, whose glyph loading is shared.
TEST(SnapcompactThreads, ConcurrentBuildsAgree) {
  std::string text;
  for (int i = 0; i < 260; ++i) {
    text += "line " + std::to_string(i) + " \u4E2D\u6587 \uD55C\uAE00 \u3042 text\n";
  }
  std::vector<std::string> results(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
      threads.emplace_back([&, t] {
        auto archive = build_snapcompact_archive(text, t % 2 ? "openai" : "anthropic");
        results[t] = archive ? to_json(*archive) : "";
      });
    }
  }
  auto anthropic = build_snapcompact_archive(text, "anthropic");
  auto openai = build_snapcompact_archive(text, "openai");
  ASSERT_TRUE(anthropic && openai);
  EXPECT_EQ(results[0], to_json(*anthropic));
  EXPECT_EQ(results[2], to_json(*anthropic));
  EXPECT_EQ(results[1], to_json(*openai));
  EXPECT_EQ(results[3], to_json(*openai));
}

}  // namespace
}  // namespace qm::snapcompact
