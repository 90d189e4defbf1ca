// The CPU count follows the affinity set a thread runs under, not the machine.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

#include "platform/process/cpus.h"

namespace qm::proc {
namespace {

TEST(UsableCpus, FollowTheAffinitySet) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> ids;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) ids.push_back(c);
  EXPECT_EQ(usable_cpu_count(), ids.size());

  // A thread of its own, so that narrowing its set leaves the rest of the test program alone.
  for (std::size_t want : {std::size_t{1}, std::size_t{2}}) {
    if (ids.size() < want) continue;
    unsigned seen = 0;
    std::thread([&] {
      cpu_set_t narrow;
      CPU_ZERO(&narrow);
      for (std::size_t i = 0; i < want; ++i) CPU_SET(ids[i], &narrow);
      if (::sched_setaffinity(0, sizeof narrow, &narrow) == 0) seen = usable_cpu_count();
    }).join();
    EXPECT_EQ(seen, want);
  }
}

}  // namespace
}  // namespace qm::proc
