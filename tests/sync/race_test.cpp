// Two devices whose publications race over one container: the later rename replaces a snapshot
// the other device published and its publisher never read. Each case ends with no new writes;
// two rounds of cycles on each side must then leave both with the same rows.
#include <gtest/gtest.h>

#include <functional>

#include "tests/sync/fixture.h"

namespace qm::sync {
namespace {

using namespace testing;

void cycle(Device& d) {
  auto r = d.engine().sync(true);
  ASSERT_TRUE(r) << r.error().full();
}

// B publishes a row of its own inside A's publication window (after A planned, before A renames).
void b_publishes_inside_a_window(Pair& p, const std::string& row) {
  p.a.engine().set_before_rename([&p, row] {
    p.b.add_conversation(row, "written on b while a published", 50);
    cycle(p.b);
  });
}

const std::vector<std::function<void(Pair&)>>& races() {
  static const std::vector<std::function<void(Pair&)>> all = {
      // 0: A's terminal publication (no container read, no new write) puts back the version
      // that B merged before it published its own row over it.
      [](Pair& p) {
        p.a.add_conversation("ca", "from a", 1);
        cycle(p.a);  // published-initial
        p.b.add_conversation("cb", "from b", 2);
        cycle(p.b);  // merged, republished with cb
        ASSERT_TRUE(p.a.engine().republish_snapshot());
      },
      // 1: both flush a write at once; A's rename lands last.
      [](Pair& p) {
        cycle(p.a);
        cycle(p.b);
        cycle(p.a);
        p.a.add_conversation("ca", "from a", 1);
        b_publishes_inside_a_window(p, "cb");
        cycle(p.a);
      },
      // 2: A merges B's snapshot and republishes over a newer one of B's.
      [](Pair& p) {
        cycle(p.a);
        p.b.add_conversation("cb1", "first from b", 2);
        cycle(p.b);
        b_publishes_inside_a_window(p, "cb2");
        cycle(p.a);
      },
      // 3: B's flush is replaced by A's, and then A's terminal publication replaces B's merge.
      [](Pair& p) {
        p.a.add_conversation("ca", "from a", 1);
        cycle(p.a);
        cycle(p.b);
        p.a.add_conversation("ca2", "again from a", 3);
        b_publishes_inside_a_window(p, "cb");
        cycle(p.a);
        cycle(p.b);
        ASSERT_TRUE(p.a.engine().republish_snapshot());
      },
  };
  return all;
}

class SyncRace : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(SyncRace, TwoRoundsWithoutWritesBringBothToTheSameRows) {
  const auto [index, encrypted] = GetParam();
  Pair p;
  std::optional<sc::SyncCryptoState> st;
  if (encrypted) st = group_state();
  p.a.open(st);
  p.b.open(st);
  races()[static_cast<std::size_t>(index)](p);
  if (HasFatalFailure()) return;
  for (int round = 0; round < 2; ++round) {
    cycle(p.a);
    cycle(p.b);
  }
  EXPECT_EQ(p.a.rows("conversations"), p.b.rows("conversations"));
  EXPECT_EQ(p.a.sync().outcome, "up-to-date");
  EXPECT_EQ(p.b.sync().outcome, "up-to-date");
}

INSTANTIATE_TEST_SUITE_P(Interleavings, SyncRace,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()), [](const auto& info) {
                           return "race" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_encrypted" : "_compressed");
                         });

}  // namespace
}  // namespace qm::sync
