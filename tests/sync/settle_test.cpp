// The settle after a publication's rename guards against another device's rename landing right
// beside it. A device that has never seen another device's snapshot in the container has nobody
// to guard against and does not wait; one that has waits after each publication, also after a
// restart, whichever way it publishes.
#include <gtest/gtest.h>

#include <functional>

#include "tests/sync/fixture.h"

namespace qm::sync {
namespace {

using namespace testing;

// Counts the settles of an engine and lets each run out at once.
struct Settles {
  int count = 0;
  void watch(SyncEngine& e) {
    count = 0;
    e.set_rename_settle(SyncEngine::kRenameSettle);
    e.set_settle_sleep([this](std::chrono::milliseconds d, const rt::CancellationToken&) {
      EXPECT_EQ(d, SyncEngine::kRenameSettle);
      ++count;
      return true;
    });
  }
};

struct Publication {
  const char* name;
  std::function<void(Device&)> run;
};

const std::vector<Publication>& publications() {
  static const std::vector<Publication> all = {
      {"cycle",
       [](Device& d) {
         static int n = 0;
         ++n;
         d.add_conversation("w" + std::to_string(n), "a new write", 100 + n);
         EXPECT_EQ(d.sync().outcome, "flushed");
       }},
      {"terminal_republish", [](Device& d) { ASSERT_TRUE(d.engine().republish_snapshot()); }},
      {"forced", [](Device& d) { ASSERT_TRUE(d.engine().force_publish_snapshot()); }},
  };
  return all;
}

class Settle : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Settle, OnlyADeviceThatHasSeenAnotherWaitsAfterItsRename) {
  const auto& [index, encrypted] = GetParam();
  const Publication& publish = publications()[static_cast<std::size_t>(index)];
  std::optional<sc::SyncCryptoState> st;
  if (encrypted) st = group_state();
  Pair p;
  Settles on_a, on_b;
  on_a.watch(p.a.open(st));

  // Alone: the first publication, then more of this kind, each over the device's own snapshot.
  p.a.add_conversation("ca", "from a", 1);
  EXPECT_EQ(p.a.sync().outcome, "published-initial");
  for (int i = 0; i < 2; ++i) publish.run(p.a);
  EXPECT_EQ(on_a.count, 0) << "a device alone in its group waited";
  EXPECT_FALSE(p.a.engine().has_seen_other_device());
  // Restarted, still alone.
  on_a.watch(p.a.open(st));
  publish.run(p.a);
  EXPECT_EQ(on_a.count, 0);

  // B joins: it has seen A's snapshot before it publishes at all.
  on_b.watch(p.b.open(st));
  p.b.add_conversation("cb", "from b", 2);
  EXPECT_EQ(p.b.sync().outcome, "merged");
  EXPECT_EQ(on_b.count, 1);
  EXPECT_TRUE(p.b.engine().has_seen_other_device());

  // A's next cycle sees B's snapshot; from then on each publication of A waits once.
  EXPECT_EQ(p.a.sync().outcome, "merged");
  EXPECT_EQ(on_a.count, 1);
  EXPECT_TRUE(p.a.engine().has_seen_other_device());
  publish.run(p.a);
  EXPECT_EQ(on_a.count, 2);
  // Also after a restart, when the container holds A's own snapshot.
  on_a.watch(p.a.open(st));
  EXPECT_TRUE(p.a.engine().has_seen_other_device());
  publish.run(p.a);
  EXPECT_EQ(on_a.count, 1);

  for (Device* d : {&p.a, &p.b}) (void)d->sync();
  EXPECT_EQ(p.a.rows("conversations"), p.b.rows("conversations"));
}

INSTANTIATE_TEST_SUITE_P(Publications, Settle, ::testing::Combine(::testing::Range(0, 3), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(publications()[static_cast<std::size_t>(std::get<0>(info.param))].name) +
                                  (std::get<1>(info.param) ? "_encrypted" : "_compressed");
                         });

// A device that only took over another device's version (it had nothing of its own to add)
// publishes a snapshot whose version names the first device; the snapshot itself still says
// who published it, and that is a device the first one now knows of.
TEST(Settle, ASnapshotOfAnotherDeviceUnderThisDevicesVersionCounts) {
  Pair p;
  Settles on_a;
  on_a.watch(p.a.open(std::nullopt));
  EXPECT_EQ(p.a.sync().outcome, "published-initial");
  p.b.open(std::nullopt);
  EXPECT_EQ(p.b.sync().outcome, "converged");
  ASSERT_TRUE(p.b.engine().republish_snapshot());
  EXPECT_EQ(p.b.meta("sync_version"), p.a.meta("sync_version"));

  EXPECT_FALSE(p.a.engine().has_seen_other_device());
  EXPECT_EQ(p.a.sync().outcome, "up-to-date");
  EXPECT_TRUE(p.a.engine().has_seen_other_device());
  ASSERT_TRUE(p.a.engine().republish_snapshot());
  EXPECT_EQ(on_a.count, 1);
}

// The settle of a caller that holds the engine under a lock of its own is spent where that
// caller says, and the publication ends as it landed when the caller answers that it must.
TEST(Settle, RunsThroughTheCallersReleaseAndEndsWhenItRefuses) {
  Pair p;
  const auto st = group_state();
  Settles on_a;
  on_a.watch(p.a.open(st));
  p.b.open(st);
  p.a.add_conversation("ca", "from a", 1);
  EXPECT_EQ(p.a.sync().outcome, "published-initial");
  p.b.add_conversation("cb", "from b", 1);
  EXPECT_EQ(p.b.sync().outcome, "merged");
  EXPECT_EQ(p.a.sync().outcome, "merged");
  ASSERT_EQ(on_a.count, 1);

  // During A's settle B publishes over A's snapshot, as a rename right beside A's would. A
  // caller that lets the settle run takes B's snapshot in; one that refuses leaves it to the
  // next cycle.
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "let run");
    int released = 0;
    const SyncEngine::SettleRelease release = [&](const std::function<bool()>& settle) {
      ++released;
      const int before = on_a.count;
      const bool waited = settle();
      EXPECT_EQ(on_a.count, before + 1) << "the settle ran inside the release";
      if (released == 1) {
        p.b.add_conversation(refuse ? "cb3" : "cb2", "from b during the settle", 10);
        EXPECT_EQ(p.b.sync().outcome, "merged");
      }
      return waited && !refuse;
    };
    p.a.add_conversation(refuse ? "ca3" : "ca2", "from a", 5);
    auto r = p.a.engine().sync(true, rt::CancellationToken(), release);
    ASSERT_TRUE(r) << r.error().full();
    if (refuse) {
      EXPECT_EQ(released, 1);
      EXPECT_EQ(r->outcome, "flushed");
      EXPECT_EQ(r->rows_merged, 0u);
      EXPECT_EQ(p.a.sync().outcome, "merged") << "the next cycle takes B's snapshot in";
    } else {
      EXPECT_EQ(released, 2) << "the cycle that took B's snapshot in published and settled again";
      EXPECT_EQ(r->outcome, "merged");
      EXPECT_EQ(r->rows_merged, 1u);
    }
  }
  (void)p.b.sync();
  EXPECT_EQ(p.a.rows("conversations"), p.b.rows("conversations"));
  EXPECT_EQ(p.a.rows("conversations").size(), 6u);
}

}  // namespace
}  // namespace qm::sync
