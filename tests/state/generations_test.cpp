// The running-generation registry and the guard in front of it, including two sends that
// arrive at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "src/state/app_state.h"

using namespace qm::state;

TEST(Generations, GuardFollowsTheRegistry) {
  AppState st;
  st.active_generations = std::make_shared<ActiveGenerations>();
  EXPECT_TRUE(ensure_no_active_generation(st, "A"));
  std::stop_source a;
  ASSERT_TRUE(st.active_generations->try_register("A", a));
  struct Case {
    const char* id;
    bool passes;
  };
  const Case cases[] = {{"A", false}, {"B", true}, {"a", true}, {"A ", true}, {"", true}};
  for (const auto& c : cases) {
    auto r = ensure_no_active_generation(st, c.id);
    EXPECT_EQ(r.has_value(), c.passes) << "'" << c.id << "'";
    if (!r) {
      EXPECT_EQ(r.error(), "A generation is already running for this conversation");
    }
  }
  auto second = st.active_generations->try_register("A", std::stop_source{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "A generation is already running for this conversation");
  EXPECT_TRUE(st.active_generations->remove("A", a));
  EXPECT_TRUE(ensure_no_active_generation(st, "A"));
}

TEST(Generations, StaleRemovalLeavesANewerGeneration) {
  ActiveGenerations g;
  std::stop_source first, second;
  ASSERT_TRUE(g.try_register("A", first));
  ASSERT_TRUE(g.remove("A", first));
  ASSERT_TRUE(g.try_register("A", second));
  EXPECT_FALSE(g.remove("A", first)) << "the ended generation must not remove its successor";
  EXPECT_TRUE(g.contains("A"));
  EXPECT_TRUE(g.cancel("A"));
  EXPECT_TRUE(second.stop_requested());
  EXPECT_FALSE(first.stop_requested());
  EXPECT_FALSE(g.cancel("B"));
}

// Many sends for one conversation released together: exactly one may start.
TEST(Generations, ConcurrentSendsStartOnlyOne) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    ActiveGenerations g;
    std::atomic<int> started{0};
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::string conv = t % 2 ? "conv-1" : "conv-2";
        go.arrive_and_wait();
        // The old pattern (check, then register) is what lets two through; the registry
        // offers only the combined step.
        if (g.try_register(conv, std::stop_source{})) started.fetch_add(1);
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(started.load(), 2) << "round " << round;
    ASSERT_EQ(g.size(), 2u);
  }
}

// Guards on other threads see each start and end of a generation of the same conversation. The
// writer publishes a phase around each change (free, changing, running, changing, free...); a
// guard whose check falls wholly inside one steady phase must answer as that phase says, and
// the writer moves on only after some guard has checked the phase it is in.
TEST(Generations, GuardsOnOtherThreadsSeeEachStartAndEnd) {
  constexpr int kRounds = 300;
  ActiveGenerations g;
  std::atomic<int> phase{0};  // % 4: 0 free, 1 starting, 2 running, 3 ending
  std::atomic<int> last_checked{-1};
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> guards;
  for (int r = 0; r < 3; ++r)
    guards.emplace_back([&] {
      while (!stop) {
        const int before = phase.load();
        const bool passes = g.ensure_none("busy").has_value();
        if (phase.load() != before || before % 2 != 0) continue;
        if (passes != (before % 4 == 0)) wrong++;
        int seen = last_checked.load();
        while (seen < before && !last_checked.compare_exchange_weak(seen, before)) {
        }
      }
    });
  // The writer waits for a check of each steady phase: the guards always run, so this ends.
  auto settle = [&](int steady) {
    phase = steady;
    while (last_checked.load() < steady) std::this_thread::yield();
  };
  settle(0);
  for (int round = 0; round < kRounds; ++round) {
    std::stop_source s;
    phase = 4 * round + 1;
    if (!g.try_register("busy", s)) wrong++;
    settle(4 * round + 2);
    phase = 4 * round + 3;
    if (!g.remove("busy", s)) wrong++;
    settle(4 * round + 4);
  }
  stop = true;
  for (auto& t : guards) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(g.size(), 0u);
}

TEST(ProcessCells, FirstValuesStay) {
  EXPECT_EQ(global_app_handle(), nullptr);
  auto first = std::make_shared<qm::AppHandle>();
  auto second = std::make_shared<qm::AppHandle>();
  store_app_handle(first);
  store_app_handle(second);
  EXPECT_EQ(global_app_handle(), first);

  EXPECT_FALSE(permission_grants_path());
  init_permission_file_paths("/data/one");
  init_permission_file_paths("/data/two");
  EXPECT_EQ(*permission_grants_path(), "/data/one/permission_grants.db");
  EXPECT_EQ(*bash_environment_path(), "/data/one/bash_environment.json");
  EXPECT_EQ(*auto_review_decisions_path(), "/data/one/auto_review_decisions.db");
}


// The turn's entry is the one remover: it takes out its own registration once, whoever holds
// it last (a moved-from entry removes nothing), and never a newer turn's.
TEST(Generations, AnEntryRemovesOnlyItsOwnRegistrationOnce) {
  auto registry = std::make_shared<ActiveGenerations>();
  auto first = GenerationEntry::register_turn(registry, "A");
  ASSERT_TRUE(first);
  EXPECT_FALSE(GenerationEntry::register_turn(registry, "A")) << "one running generation per conversation";

  GenerationEntry owner = std::move(*first);
  { GenerationEntry moved_from = std::move(*first); }  // an empty entry going away
  EXPECT_TRUE(registry->contains("A")) << "a moved-from entry must not remove the registration";

  owner.release();
  EXPECT_FALSE(registry->contains("A"));
  auto second = GenerationEntry::register_turn(registry, "A");
  ASSERT_TRUE(second);
  owner.release();
  { GenerationEntry stale = std::move(owner); }
  EXPECT_TRUE(registry->contains("A")) << "an ended turn's entry must not remove its successor";

  std::stop_source stop = second->token();
  EXPECT_TRUE(registry->cancel("A"));
  EXPECT_TRUE(stop.stop_requested()) << "the registry stops the entry's own handle";
  { GenerationEntry last = std::move(*second); }
  EXPECT_FALSE(registry->contains("A")) << "the last owner going away removes the entry";
}
