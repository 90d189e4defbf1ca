// The scheduler's timelines in virtual time: which passes run when, for triggers, ticks,
// deferrals, time limits and container changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/sync_scheduler/virtual_ports.h"

using namespace qm;
using namespace qm::sync_scheduler;
using namespace qm::sync_scheduler::testing;
using Passes = std::vector<std::string>;

namespace {

constexpr auto Gained = SyncTrigger::FocusGained;
constexpr auto Lost = SyncTrigger::FocusLost;

sync::SyncOutcome outcome(std::string text, bool republished = false) {
  return sync::SyncOutcome{std::move(text), 0, republished, {}};
}

struct Timeline {
  const char* name;
  std::function<void(VirtualPorts&)> script;
  Passes expected;
};

}  // namespace

// The start: engine warm-up, 5 s, one pull pass; then the periodic tick every 300 s after the
// first pass ended, taken one full period after a late one.
TEST(SyncScheduler, TimelinesOfTriggersAndTicks) {
  const Timeline cases[] = {
      {"no trigger: the first pass at 5 s, then every 300 s",
       [](VirtualPorts& p) { p.horizon = 700; },
       {"Pull@5", "Pull@305", "Pull@605"}},
      {"focus lost then gained within 20 s: no terminal pass, the gain pulls at once",
       [](VirtualPorts& p) {
         p.triggers = {{100, Lost}, {110, Gained}};
         p.horizon = 200;
       },
       {"Pull@5", "Pull@110"}},
      {"focus lost then gained soon after a pass: the pull waits for the 15 s spacing",
       [](VirtualPorts& p) {
         p.triggers = {{8, Lost}, {12, Gained}};
         p.horizon = 200;
       },
       {"Pull@5", "Pull@20"}},
      {"two focus losses 10 s apart: one terminal pass, 20 s after the first",
       [](VirtualPorts& p) {
         p.triggers = {{100, Lost}, {110, Lost}};
         p.horizon = 200;
       },
       {"Pull@5", "Terminal@120"}},
      {"two focus gains 5 s and 8 s after a pass ended: one deferred pull at end + 15 s",
       [](VirtualPorts& p) {
         p.script = [](std::size_t i) { return PassScript{i == 0 ? 2 : 0}; };  // the first ends at 7
         p.triggers = {{12, Gained}, {15, Gained}};
         p.horizon = 200;
       },
       {"Pull@5", "Pull@22"}},
      {"a periodic tick 2 s after a pass still runs a pass at once",
       [](VirtualPorts& p) {
         p.triggers = {{303, Gained}};
         p.horizon = 400;
       },
       {"Pull@5", "Pull@303", "Pull@305"}},
      {"a periodic tick that falls inside a long pass runs at its end; the next one 300 s later",
       [](VirtualPorts& p) {
         // A terminal pass from 290 to 310 (its limit) covers the tick due at 305.
         p.triggers = {{270, Lost}};
         p.script = [](std::size_t i) { return PassScript{i == 1 ? 30 : 0}; };
         p.horizon = 700;
       },
       {"Pull@5", "Terminal@290", "Pull@310", "Pull@610"}},
      {"a poll tick late by a long pass runs at its end; the next one keeps the 15 s grid",
       [](VirtualPorts& p) {
         // The terminal pass from 290 to 310 covers the polls due at 290 and 305; the late one
         // is taken at 310, the next falls on the grid at 320 (not 325), then 335.
         p.container = true;
         p.triggers = {{270, Lost}};
         p.script = [](std::size_t i) { return PassScript{i == 1 ? 30 : 0}; };
         p.artifact_changes = {{326, 2}};
         p.horizon = 400;
       },
       {"Pull@5", "Terminal@290", "Pull@310", "Pull@335"}},
      {"sync off or no container: ticks and focus changes still start passes, the poll never",
       [](VirtualPorts& p) {
         p.container = false;
         p.artifact_changes = {{30, 2}, {60, 3}};
         p.triggers = {{100, Gained}};
         p.horizon = 400;
       },
       {"Pull@5", "Pull@100", "Pull@305"}},
      {"another device publishes: the next poll pulls",
       [](VirtualPorts& p) {
         p.container = true;
         p.artifact_changes = {{30, 2}};
         p.horizon = 100;
       },
       {"Pull@5", "Pull@35"}},
      {"the channel closes: the loop ends, later ticks and triggers start nothing",
       [](VirtualPorts& p) {
         p.triggers = {{40, Gained}, {60, Gained}};
         p.close_at = 50;
         p.horizon = 700;
       },
       {"Pull@5", "Pull@40"}},
      {"triggers sent before the first pass wait for it",
       [](VirtualPorts& p) {
         p.triggers = {{1, Lost}};
         p.horizon = 100;
       },
       {"Pull@5", "Terminal@25"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPorts ports;
    c.script(ports);
    run_sync_scheduler(ports);
    EXPECT_EQ(ports.passes, c.expected);
    // Every pass runs the engine ladder first, and the start runs it once more.
    EXPECT_EQ(ports.ladder_runs, static_cast<int>(ports.passes.size()) + 1);
  }
}

// A terminal pass and a deferred pull due at the same instant: the terminal pass runs and the
// pull is dropped, whichever source the random choice examines first.
TEST(SyncScheduler, TerminalPassAndDeferredPullDueTogether) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    VirtualPorts ports(seed);
    ports.container = true;
    // Focus lost at 94: terminal due at 114. The poll at 95 sees another device's artifact and
    // pulls until 99; the poll at 110 sees a newer one 11 s after that pass: deferred to 114.
    ports.triggers = {{94, Lost}};
    ports.artifact_changes = {{90, 2}, {105, 3}};
    ports.script = [](std::size_t i) { return PassScript{i == 1 ? 4 : 0}; };
    ports.horizon = 200;
    run_sync_scheduler(ports);
    EXPECT_EQ(ports.passes, (Passes{"Pull@5", "Pull@95", "Terminal@114"}));
  }
}

// The device's own publication refreshes the fingerprint, so the next poll does not pull it
// back; an outcome that published nothing leaves the change of another device visible.
TEST(SyncScheduler, OwnPublicationDoesNotStartAPass) {
  struct Case {
    const char* name;
    sync::SyncOutcome first;
    bool writes_artifact;
    Passes expected;
  };
  const Case cases[] = {
      {"published-initial", outcome("published-initial"), true, {"Pull@5"}},
      {"republished", outcome("republished-ahead", true), true, {"Pull@5"}},
      {"merged and republished", outcome("merged", true), true, {"Pull@5"}},
      // Only the flag counts, and the text "published-initial": an outcome that wrote the
      // artifact without setting the flag leaves the poll to see the change (one pass that
      // finds nothing to do), and only once.
      {"flushed", outcome("flushed"), true, {"Pull@5", "Pull@20"}},
      {"up-to-date, nothing written", outcome("up-to-date"), false, {"Pull@5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPorts ports;
    ports.container = true;
    ports.script = [&](std::size_t i) {
      if (i == 0) return PassScript{0, PassReport::of(c.first), c.writes_artifact};
      return PassScript{0, PassReport::of(outcome("up-to-date"))};
    };
    ports.horizon = 100;
    run_sync_scheduler(ports);
    EXPECT_EQ(ports.passes, c.expected);
  }
}

// A terminal pass whose engine work takes 25 s is given up at 20 s with the warning; the loop
// goes on, and the given-up pass counts for the spacing like any other.
TEST(SyncScheduler, TerminalPassOverItsLimit) {
  test::LogCapture logs;
  VirtualPorts ports;
  ports.triggers = {{50, Lost}, {95, Gained}};
  ports.script = [](std::size_t i) { return PassScript{i == 1 ? 25 : 0}; };
  ports.horizon = 200;
  run_sync_scheduler(ports);
  // Terminal from 70 to its limit at 90; the gain at 95 is 5 s after: deferred to 105.
  EXPECT_EQ(ports.passes, (Passes{"Pull@5", "Terminal@70", "Pull@105"}));
  auto lines = logs.take();
  auto warned = std::count_if(lines.begin(), lines.end(), [](const test::LogCapture::Line& l) {
    return l.level == log::Level::Warn && l.target == kSchedulerTarget && l.message == "Terminal sync pass exceeded 20s";
  });
  EXPECT_EQ(warned, 1);
}

// Failures are logged with the kind's name and the top-level message only; they count for the
// spacing like any pass (no back-off, no retry).
TEST(SyncScheduler, PassFailuresAreLoggedAndSpaced) {
  test::LogCapture logs;
  VirtualPorts ports;
  ports.triggers = {{100, Lost}, {125, Gained}};
  ports.script = [](std::size_t) {
    return PassScript{0, PassReport::failed("sync engine poisoned", "sync engine poisoned: cause")};
  };
  ports.horizon = 200;
  run_sync_scheduler(ports);
  EXPECT_EQ(ports.passes, (Passes{"Pull@5", "Terminal@120", "Pull@135"}));
  std::vector<std::string> warnings;
  for (auto& l : logs.take())
    if (l.level == log::Level::Warn) warnings.push_back(l.message);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Sync pass (Pull) failed: sync engine poisoned",
                                                "Sync pass (Terminal) failed: sync engine poisoned",
                                                "Sync pass (Pull) failed: sync engine poisoned"}));
}

// The pull spacing counts whole seconds: 14.9 s after a pass defers, 15 s runs.
TEST(SyncScheduler, PullSpacingCountsWholeSeconds) {
  struct Case {
    int after_ms;
    bool runs_now;
  };
  const Case cases[] = {{0, false}, {14'000, false}, {14'999, false}, {15'000, true}, {40'000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_ms);
    VirtualPorts ports;
    SyncSchedulerState state;
    const Instant end = ports.now();
    state.last_pass_end = end;
    ports.sleep_until(end + std::chrono::milliseconds(c.after_ms));
    request_pull_pass(ports, state);
    EXPECT_EQ(ports.passes.size(), c.runs_now ? 1u : 0u);
    if (!c.runs_now) {
      EXPECT_EQ(state.deferred_pull_at, end + kPullSpacing);
    }
  }
}
