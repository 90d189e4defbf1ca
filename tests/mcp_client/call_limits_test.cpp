// The per-server limits of long requests, from the three configuration keys.

#include "agent-core/mcp/client.h"

#include <gtest/gtest.h>

namespace qm::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Feeds combinations of the three optional settings, in seconds, to the derivation and compares
// the resulting limits, then checks the defaults separately.
TEST(McpCallLimits, DerivedFromTheConfigurationKeys) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> request, total;
    std::optional<bool> reset;
    std::optional<milliseconds> want_request, want_total;
    bool want_reset;
  };
  // Absent and 0 differ: an absent request limit becomes 30 s, while 0 means no limit and also
  // discards the total, so the 120 in the second row has no effect. A total of 0 removes the total
  // alone and keeps the 45 s request limit.
  const std::vector<Case> cases = {
      {"all absent", {}, {}, {}, seconds(30), seconds(600), true},
      {"request 0 switches both off", 0, 120, {}, std::nullopt, std::nullopt, true},
      {"total 0 is no total", 45, 0, {}, seconds(45), std::nullopt, true},
      {"both given", 10, 20, false, seconds(10), seconds(20), false},
      {"only total", {}, 90, {}, seconds(30), seconds(90), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = mcp::derive_call_limits(c.request, c.total, c.reset);
    EXPECT_EQ(l.request_timeout, c.want_request);
    EXPECT_EQ(l.max_total_duration, c.want_total);
    EXPECT_EQ(l.reset_on_progress, c.want_reset);
  }
  // The defaults must match the row where nothing is configured.
  auto d = mcp::default_call_limits();
  EXPECT_EQ(d.request_timeout, seconds(30));
  EXPECT_EQ(d.max_total_duration, seconds(600));
  EXPECT_TRUE(d.reset_on_progress);
}

}  // namespace
}  // namespace qm::test
