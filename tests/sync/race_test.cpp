// Two devices whose publications race over one container: one publishes inside the other's
// window, after that one planned and before its rename. The interleavings end with no new
// writes; two rounds of cycles on each side must then leave both with the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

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
      // 0: A's terminal publication (no new write) meets B's snapshot, which merged A's
      // and added a row of B's.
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

// Opens both devices, in the encrypted mode (the state they share is returned) or the
// compressed-only one.
std::optional<sc::SyncCryptoState> open_both(Pair& p, bool encrypted) {
  std::optional<sc::SyncCryptoState> st;
  if (encrypted) st = group_state();
  p.a.open(st);
  p.b.open(st);
  return st;
}

class SyncRace : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(SyncRace, TwoRoundsWithoutWritesBringBothToTheSameRows) {
  const auto [index, encrypted] = GetParam();
  Pair p;
  const auto st = open_both(p, encrypted);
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

// B's publication waits at its rename while A writes and publishes, and then A is gone for good
// (retired, reinstalled): B's publication must carry A's rows, so that B and a device that joins
// later hold them without A running again.
// B's publication gives the ids of the messages it merged as the next outcome reports them (the
// pass indexes those for search): its own for a cycle, the next cycle's for a publication
// outside one.
using Merged = SyncResult<std::vector<std::string>>;
struct Window {
  const char* name;
  bool a_first;  // A published a row before B's publication, which B merges first
  std::function<Merged(Device&)> publish;
};

Merged cycle_of(Device& b) {
  auto r = b.engine().sync(true);
  if (!r) return std::unexpected(r.error());
  return r->merged_message_ids;
}

Merged standalone(Device& b, SyncResult<void> published) {
  if (!published) return std::unexpected(published.error());
  auto next = cycle_of(b);
  if (next && b.engine().sync(true)->rows_merged != 0) ADD_FAILURE() << "reported twice";
  return next;
}

const std::vector<Window>& windows() {
  static const std::vector<Window> all = {
      {"flush", false, cycle_of},
      {"merge_then_publish", true, cycle_of},
      {"terminal_republish", false, [](Device& b) { return standalone(b, b.engine().republish_snapshot()); }},
      {"forced", false, [](Device& b) { return standalone(b, b.engine().force_publish_snapshot()); }},
  };
  return all;
}

class PublicationWindow : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(PublicationWindow, RowsPublishedInsideItReachBAndALaterDevice) {
  const auto& [index, encrypted] = GetParam();
  const Window& w = windows()[static_cast<std::size_t>(index)];
  Pair p;
  const auto st = open_both(p, encrypted);
  cycle(p.a);
  cycle(p.b);
  cycle(p.a);
  if (w.a_first) {
    p.a.add_conversation("ca0", "from a before", 1);
    p.a.add_message("m0", "ca0", "merged by the attempt that gave way", 1);
    cycle(p.a);
  }
  p.b.add_conversation("cb", "from b", 2);
  int held = 0;
  p.b.engine().set_before_rename([&] {
    ++held;
    p.a.add_conversation("ca", "from a in the window", 3);
    p.a.add_message("ma", "ca", "last words of a", 3);
    cycle(p.a);
    p.a.close();
  });
  auto r = w.publish(p.b);
  ASSERT_TRUE(r) << r.error().full();
  ASSERT_EQ(held, 1);
  EXPECT_NE(std::find(r->begin(), r->end(), "ma"), r->end()) << "A's message is indexed on B";
  if (w.a_first) {
    EXPECT_NE(std::find(r->begin(), r->end(), "m0"), r->end()) << "merged by the attempt that gave way";
  }

  Device c{p.root.path(), "c", p.container};
  c.open(st);
  EXPECT_EQ(c.sync().outcome, "merged");
  const std::vector<std::string> conversations = p.b.rows("conversations");
  EXPECT_EQ(c.rows("conversations"), conversations);
  EXPECT_EQ(c.rows("messages"), p.b.rows("messages"));
  std::string ids;
  for (const auto& row : conversations) ids += row.substr(0, row.find('|')) + " ";
  EXPECT_EQ(ids, std::string(w.a_first ? "ca ca0 cb " : "ca cb "));
  EXPECT_EQ(p.b.rows("messages").size(), w.a_first ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Publications, PublicationWindow,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()), [](const auto& info) {
                           return std::string(windows()[static_cast<std::size_t>(std::get<0>(info.param))].name) +
                                  (std::get<1>(info.param) ? "_encrypted" : "_compressed");
                         });

// A and B publish at once: both look at the container before either renames, and then B's
// rename lands right after A's, over it. A is quitting (its exit pass, or the publication that
// ends a sync command): A's rows must reach B and a device that joins later with no further
// cycle of A. The engines run on two threads; their renames (the folder layer they write
// through) hand over to each other so that the renames land in that order every time.
class Signal {
 public:
  void give() { p_.set_value(); }
  // Waits at most 30 s: a rename that never comes fails the test instead of hanging it.
  void take() { (void)f_.wait_for(std::chrono::seconds(30)); }

 private:
  std::promise<void> p_;
  std::shared_future<void> f_ = p_.get_future().share();
};

// Makes the next renames of A and B land in that order, after both engines looked.
class Beside {
 public:
  explicit Beside(Pair& p) {
    p.a.engine().set_rename([this](const fs::path& from, const fs::path& to, std::error_code& ec) {
      const bool held = std::exchange(a_first_, false);
      if (held) b_looked_.take();
      fs::rename(from, to, ec);
      if (!held) return;
      a_renamed_.give();
      b_renamed_.take();
    });
    p.b.engine().set_rename([this](const fs::path& from, const fs::path& to, std::error_code& ec) {
      const bool held = std::exchange(b_first_, false);
      if (held) {
        b_looked_.give();
        a_renamed_.take();
      }
      fs::rename(from, to, ec);
      if (held) b_renamed_.give();
    });
  }
  // Read once both publications have ended.
  bool done() const { return !a_first_ && !b_first_; }

 private:
  Signal b_looked_, a_renamed_, b_renamed_;
  bool a_first_ = true;
  bool b_first_ = true;
};

struct Exit {
  const char* name;
  std::function<SyncResult<void>(Device&)> publish;
};

SyncResult<void> as_void(SyncResult<SyncOutcome> r) {
  if (!r) return std::unexpected(r.error());
  // The publication merged B's rows before it published again, and says so.
  EXPECT_EQ(r->outcome, "merged");
  EXPECT_NE(std::find(r->merged_message_ids.begin(), r->merged_message_ids.end(), "mb"), r->merged_message_ids.end());
  return {};
}

const std::vector<Exit>& exits() {
  static const std::vector<Exit> all = {
      {"exit_pass", [](Device& a) { return as_void(a.engine().sync(true)); }},
      {"terminal_republish", [](Device& a) { return a.engine().republish_snapshot(); }},
      {"forced", [](Device& a) { return a.engine().force_publish_snapshot(); }},
  };
  return all;
}

class RenamesBesideEachOther : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(RenamesBesideEachOther, TheFirstRenamerTakesTheSecondInAndPublishesAgain) {
  const auto& [index, encrypted] = GetParam();
  const Exit& exit = exits()[static_cast<std::size_t>(index)];
  Pair p;
  const auto st = open_both(p, encrypted);
  cycle(p.a);
  cycle(p.b);
  cycle(p.a);
  p.a.add_conversation("ca", "last words of a", 1);
  p.a.add_message("ma", "ca", "written just before a quit", 1);
  p.b.add_conversation("cb", "from b", 2);
  p.b.add_message("mb", "cb", "written on b meanwhile", 2);

  const Beside beside(p);
  SyncResult<SyncOutcome> on_b = std::unexpected(SyncError::msg("not run"));
  std::thread b([&] { on_b = p.b.engine().sync(true); });
  const auto on_a = exit.publish(p.a);
  b.join();
  ASSERT_TRUE(on_a) << on_a.error().full();
  ASSERT_TRUE(on_b) << on_b.error().full();
  ASSERT_TRUE(beside.done());
  p.a.close();

  // B's next cycle takes A's rows in.
  p.b.sync();
  EXPECT_EQ(p.b.rows("conversations").size(), 2u);
  EXPECT_EQ(p.b.rows("messages").size(), 2u);
  Device c{p.root.path(), "c", p.container};
  c.open(st);
  c.sync();
  EXPECT_EQ(c.rows("conversations"), p.b.rows("conversations"));
  EXPECT_EQ(c.rows("messages"), p.b.rows("messages"));
}

INSTANTIATE_TEST_SUITE_P(Exits, RenamesBesideEachOther,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Bool()), [](const auto& info) {
                           return std::string(exits()[static_cast<std::size_t>(std::get<0>(info.param))].name) +
                                  (std::get<1>(info.param) ? "_encrypted" : "_compressed");
                         });

// A caller that gives up (the exit pass at its limit) is not held for the settle: A's
// publication ends as it landed, replaced, and A's next cycle takes B's snapshot in.
TEST(RenamesBesideEachOther, ACallerThatGaveUpIsNotHeldForTheSettle) {
  Pair p;
  open_both(p, true);
  cycle(p.a);
  // A takes in a snapshot of B's: only a device that knows of another settles.
  p.b.add_conversation("cb0", "first from b", 0);
  cycle(p.b);
  cycle(p.a);
  ASSERT_TRUE(p.a.engine().has_seen_other_device());
  p.a.add_conversation("ca", "from a", 1);
  p.b.add_conversation("cb", "from b", 2);
  const Beside beside(p);
  // Long enough that a settle which ignored the token shows, short enough to end the test.
  p.a.engine().set_rename_settle(std::chrono::seconds(30));
  rt::CancellationToken gave_up;
  gave_up.cancel();
  SyncResult<SyncOutcome> on_b = std::unexpected(SyncError::msg("not run"));
  std::thread b([&] { on_b = p.b.engine().sync(true); });
  const auto on_a = p.a.engine().sync(true, gave_up);
  b.join();
  ASSERT_TRUE(on_a) << on_a.error().full();
  ASSERT_TRUE(on_b) << on_b.error().full();
  ASSERT_TRUE(beside.done());
  EXPECT_EQ(on_a->outcome, "flushed");
  EXPECT_EQ(on_a->rows_merged, 0u);

  p.a.engine().set_rename_settle(std::chrono::milliseconds(0));
  EXPECT_EQ(p.a.sync().outcome, "merged");
  p.b.sync();
  EXPECT_EQ(p.b.rows("conversations"), p.a.rows("conversations"));
  EXPECT_EQ(p.b.rows("conversations").size(), 3u);
}

// Another device publishes inside every one of A's windows: A gives up after its bounded
// attempts, having replaced nothing, and publishes its row at its next cycle.
TEST(PublicationRetries, AreBoundedAndReplaceNothing) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "compressed");
    Pair p;
    const auto st = open_both(p, encrypted);
    cycle(p.a);
    cycle(p.b);
    p.a.add_conversation("ca", "from a", 1);
    int held = 0;
    std::function<void()> every_time = [&] {
      ++held;
      p.b.add_conversation("cb" + std::to_string(held), "from b", 10 + held);
      cycle(p.b);
      p.a.engine().set_before_rename(every_time);
    };
    p.a.engine().set_before_rename(every_time);
    auto r = p.a.engine().sync(true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(container_moved(r.error())) << r.error().full();
    EXPECT_EQ(held, SyncEngine::kPublishAttempts);
    p.a.engine().set_before_rename(nullptr);

    Device c{p.root.path(), "c", p.container};
    c.open(st);
    c.sync();
    EXPECT_EQ(c.rows("conversations"), p.b.rows("conversations")) << "B's last publication stands";
    EXPECT_EQ(c.rows("conversations").size(), static_cast<std::size_t>(SyncEngine::kPublishAttempts));
    for (const auto& f : fs::directory_iterator(p.container))
      EXPECT_EQ(f.path().filename().string().find(".tmp-"), std::string::npos) << f.path();

    EXPECT_EQ(p.a.sync().outcome, "merged");
    c.sync();
    EXPECT_EQ(c.rows("conversations"), p.a.rows("conversations"));
    EXPECT_EQ(c.rows("conversations").size(), static_cast<std::size_t>(SyncEngine::kPublishAttempts) + 1);
  }
}

}  // namespace
}  // namespace qm::sync
