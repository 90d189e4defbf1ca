#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/cancel.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/jobs.h"
#include "platform/runtime/oneshot.h"
#include "platform/runtime/pool.h"
#include "platform/runtime/task.h"

namespace qm::rt {
namespace {

using namespace std::chrono_literals;

// Generous bound for "promptly": a wait that ignored cancellation would run for an hour.
constexpr auto kPrompt = 20s;

TEST(Cancellation, ParentsCancelChildrenButNeverTheOtherWay) {
  CancellationToken root;
  CancellationToken child = root.child();
  CancellationToken grandchild = child.child();
  CancellationToken sibling = root.child();

  grandchild.cancel();
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());

  child.cancel();
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());

  root.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(root.child().is_cancelled()) << "a child of a cancelled token starts cancelled";

  CancellationToken copy = sibling;  // copies share one state
  CancellationToken fresh;
  CancellationToken fresh_copy = fresh;
  fresh_copy.cancel();
  EXPECT_TRUE(fresh.is_cancelled());
  EXPECT_TRUE(copy.is_cancelled());
}

TEST(Cancellation, CallbacksRunOnceAndNotAfterTheirRegistrationEnds) {
  CancellationToken t;
  std::atomic<int> runs{0}, dropped_runs{0};
  auto reg = t.on_cancel([&] { ++runs; });
  { auto gone = t.on_cancel([&] { ++dropped_runs; }); }
  CancellationToken child = t.child();
  std::atomic<int> child_runs{0};
  auto child_reg = child.on_cancel([&] { ++child_runs; });
  t.cancel();
  t.cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dropped_runs, 0);
  EXPECT_EQ(child_runs, 1);
  std::atomic<int> late{0};
  auto late_reg = t.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "registering on a cancelled token runs at once";
}

TEST(Cancellation, SleepEndsAtDeadlineOrOnCancel) {
  CancellationToken t;
  EXPECT_TRUE(sleep_for(5ms, t));
  EXPECT_TRUE(sleep_until(Clock::now() - 1s, t)) << "a past deadline returns at once";

  auto start = Clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    t.cancel();
  });
  EXPECT_FALSE(sleep_for(1h, t));
  canceller.join();
  EXPECT_LT(Clock::now() - start, kPrompt);
  EXPECT_FALSE(sleep_until(kNoDeadline, t));
}

TEST(Channel, KeepsOrderPerProducerAndDrainsAfterClose) {
  Channel<std::pair<int, int>> ch;
  constexpr int kProducers = 4, kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([ch, p] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(ch.send({p, i}));
    });
  CancellationToken token;
  std::map<int, int> next;
  int received = 0;
  while (received < kProducers * kEach) {
    auto v = ch.recv(token, deadline_in(kPrompt));
    ASSERT_TRUE(v) << to_string(v.error());
    EXPECT_EQ(v->second, next[v->first]++) << "producer " << v->first;
    ++received;
  }
  for (auto& t : producers) t.join();

  ASSERT_TRUE(ch.send({9, 9}));
  ch.close();
  EXPECT_FALSE(ch.send({9, 10})) << "closed channels refuse values";
  auto last = ch.recv(token);
  ASSERT_TRUE(last) << "queued values are still delivered after close";
  EXPECT_EQ(last->second, 9);
  auto end = ch.recv(token);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), WaitStatus::Closed);
}

TEST(Channel, WaitsEndOnDeadlineCancelOrClose) {
  struct Case {
    const char* name;
    std::function<void(Channel<int>&, CancellationToken&)> act;  // run 20 ms into the wait
    Deadline deadline;
    WaitStatus expected;
  };
  std::vector<Case> cases = {
      {"deadline", nullptr, deadline_in(30ms), WaitStatus::TimedOut},
      {"cancel", [](Channel<int>&, CancellationToken& t) { t.cancel(); }, kNoDeadline,
       WaitStatus::Cancelled},
      {"cancel before deadline", [](Channel<int>&, CancellationToken& t) { t.cancel(); },
       deadline_in(1h), WaitStatus::Cancelled},
      {"close", [](Channel<int>& c, CancellationToken&) { c.close(); }, kNoDeadline,
       WaitStatus::Closed},
  };
  for (auto& c : cases) {
    Channel<int> ch;
    CancellationToken root;
    CancellationToken token = root.child();
    std::thread actor;
    if (c.act) actor = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      c.act(ch, token);
    });
    auto start = Clock::now();
    auto r = ch.recv(token, c.deadline);
    if (actor.joinable()) actor.join();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
    EXPECT_LT(Clock::now() - start, kPrompt) << c.name;
  }
  // A parent's cancellation reaches a wait on its child's token.
  Channel<int> ch;
  CancellationToken root;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    root.cancel();
  });
  auto r = ch.recv(root.child().child());
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WaitStatus::Cancelled);
}

TEST(OneShot, FirstValueWinsAndEveryWaiterSeesIt) {
  OneShot<std::string> slot;
  CancellationToken token;
  std::vector<std::string> seen(3);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&, i] {
      auto v = slot.wait(token, deadline_in(kPrompt));
      seen[static_cast<std::size_t>(i)] = v ? *v : std::string("error: ") + to_string(v.error());
    });
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(slot.set("first"));
  EXPECT_FALSE(slot.set("second"));
  for (auto& w : waiters) w.join();
  for (const auto& s : seen) EXPECT_EQ(s, "first");
}

TEST(OneShot, EndsOnCloseDeadlineAndCancel) {
  CancellationToken token;
  OneShot<std::unique_ptr<int>> closed;
  closed.close();
  EXPECT_FALSE(closed.set(std::make_unique<int>(1)));
  EXPECT_EQ(closed.take(token).error(), WaitStatus::Closed);

  OneShot<int> never;
  EXPECT_EQ(never.wait(token, deadline_in(10ms)).error(), WaitStatus::TimedOut);
  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(never.wait(cancelled).error(), WaitStatus::Cancelled);

  OneShot<std::unique_ptr<int>> moved;
  ASSERT_TRUE(moved.set(std::make_unique<int>(7)));
  auto v = moved.take(token);
  ASSERT_TRUE(v);
  EXPECT_EQ(**v, 7);
}

TEST(WorkerPool, OneWorkerRunsJobsInPostOrder) {
  WorkerPool pool(1);
  std::vector<int> order;
  std::mutex mu;
  for (int i = 0; i < 100; ++i)
    pool.post([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
    });
  pool.shutdown();  // runs what is queued
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(pool.post([] {})) << "a stopped pool refuses jobs";
}

TEST(WorkerPool, WorkersRunJobsAtTheSameTimeAndSurviveThrowingJobs) {
  WorkerPool pool(4);
  // Four jobs that each wait for all four to have started: only possible with four workers.
  std::atomic<int> started{0}, met{0};
  pool.post([] { throw std::runtime_error("job failure"); });
  for (int i = 0; i < 4; ++i)
    pool.post([&] {
      ++started;
      auto deadline = deadline_in(kPrompt);
      while (started.load() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
      if (started.load() == 4) ++met;
    });
  pool.shutdown();
  EXPECT_EQ(met, 4);

  OneShot<int> done;
  spawn_blocking([done] { done.set(42); });
  EXPECT_EQ(done.wait(CancellationToken(), deadline_in(kPrompt)).value_or(-1), 42);
  EXPECT_GE(default_pool().size(), 4u);
}

TEST(Task, GetsAChildTokenAndIsCancelledAndJoinedOnDestruction) {
  CancellationToken parent;
  std::atomic<bool> ended{false};
  {
    Task t = spawn(
        [&](const CancellationToken& token) {
          sleep_for(1h, token);
          ended = true;
        },
        parent);
    EXPECT_TRUE(t.joinable());
  }  // destruction cancels and joins
  EXPECT_TRUE(ended);
  EXPECT_FALSE(parent.is_cancelled()) << "a task's cancellation stays below its parent";

  std::atomic<bool> saw_cancel{false};
  Task t = spawn([&](const CancellationToken& token) { saw_cancel = !sleep_for(1h, token); }, parent);
  parent.cancel();
  t.join();
  EXPECT_TRUE(saw_cancel);

  Task throwing = spawn([](const CancellationToken&) { throw std::runtime_error("boom"); });
  throwing.join();  // reported, not fatal
}

TEST(Every, TicksUntilToldToStopOrCancelled) {
  std::atomic<int> ticks{0};
  Task t = every(
      2ms, [&](const CancellationToken&) { return ++ticks < 5; }, CancellationToken());
  t.join();
  EXPECT_EQ(ticks, 5);

  std::atomic<int> slow_ticks{0};
  CancellationToken parent;
  Task slow = every(
      1h, [&](const CancellationToken&) { return ++slow_ticks > 0; }, parent, true);
  auto deadline = deadline_in(kPrompt);
  while (slow_ticks == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(slow_ticks, 1) << "an immediate timer ticks once at start";
  parent.cancel();
  slow.join();
  EXPECT_EQ(slow_ticks, 1);
  EXPECT_THROW(every(0s, [](const CancellationToken&) { return true; }), std::invalid_argument);
}

TEST(JobGroup, ShutdownCancelsEveryJobAndRefusesNewOnes) {
  JobGroup group;
  OneShot<int> started;
  std::atomic<int> cancelled{0};
  for (int i = 0; i < 3; ++i) {
    group.spawn([&](const CancellationToken& token) {
      started.set(1);
      if (!sleep_for(1h, token)) ++cancelled;
    });
  }
  std::atomic<int> ticks{0};
  group.every(1h, [&](const CancellationToken&) { return ++ticks > 0; }, true);
  ASSERT_TRUE(started.wait(CancellationToken(), deadline_in(kPrompt)));
  group.spawn([](const CancellationToken&) { throw std::runtime_error("boom"); });

  EXPECT_TRUE(group.shutdown(deadline_in(kPrompt)));
  EXPECT_EQ(cancelled, 3);
  EXPECT_EQ(group.running(), 0u);
  EXPECT_TRUE(group.token().is_cancelled());

  std::atomic<bool> ran{false};
  CancellationToken late = group.spawn([&](const CancellationToken&) { ran = true; });
  EXPECT_TRUE(late.is_cancelled());
  EXPECT_TRUE(group.shutdown(deadline_in(kPrompt)));
  EXPECT_FALSE(ran) << "nothing starts after shutdown";
}

TEST(JobGroup, OneJobStopsAloneAndAJobThatIgnoresCancelOutlivesTheBound) {
  JobGroup group;
  OneShot<bool> stopped;
  CancellationToken one = group.spawn([&](const CancellationToken& token) {
    stopped.set(!sleep_for(1h, token));
  });
  OneShot<int> stubborn_started;
  std::atomic<bool> release{false};
  group.spawn([&](const CancellationToken&) {
    stubborn_started.set(1);
    while (!release) std::this_thread::sleep_for(1ms);  // ignores its token
  });
  one.cancel();
  EXPECT_TRUE(stopped.wait(CancellationToken(), deadline_in(kPrompt)).value_or(false));
  EXPECT_FALSE(group.token().is_cancelled()) << "a job's token stays below the group's";
  ASSERT_TRUE(stubborn_started.wait(CancellationToken(), deadline_in(kPrompt)));

  EXPECT_FALSE(group.shutdown(deadline_in(50ms))) << "the bound ends the wait, not the job";
  EXPECT_EQ(group.running(), 1u);
  release = true;
  EXPECT_TRUE(group.shutdown(deadline_in(kPrompt)));
  EXPECT_EQ(group.running(), 0u);
}

TEST(JobGroup, WaitIdleWaitsForTheJobsWithoutCancellingThem) {
  JobGroup group;
  OneShot<int> started;
  std::atomic<bool> release{false};
  std::atomic<bool> cancelled{false};
  group.spawn([&](const CancellationToken& token) {
    started.set(1);
    while (!release) std::this_thread::sleep_for(1ms);
    cancelled = token.is_cancelled();
  });
  ASSERT_TRUE(started.wait(CancellationToken(), deadline_in(kPrompt)));
  EXPECT_FALSE(group.wait_idle(deadline_in(50ms)));
  EXPECT_EQ(group.running(), 1u);
  release = true;
  EXPECT_TRUE(group.wait_idle(deadline_in(kPrompt)));
  EXPECT_EQ(group.running(), 0u);
  EXPECT_FALSE(cancelled) << "waiting is not stopping";
  std::atomic<bool> ran{false};
  group.spawn([&](const CancellationToken&) { ran = true; });
  EXPECT_TRUE(group.wait_idle(deadline_in(kPrompt)));
  EXPECT_TRUE(ran) << "the group still takes jobs after a wait";
}

TEST(JobGroup, WaitIdleCanLeaveSomeJobsRunning) {
  JobGroup group;
  std::atomic<bool> release_long{false}, release_short{false};
  OneShot<int> long_started, short_started;
  group.spawn([&](const CancellationToken&) {
    long_started.set(1);
    while (!release_long) std::this_thread::sleep_for(1ms);
  });
  group.spawn([&](const CancellationToken&) {
    short_started.set(1);
    while (!release_short) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(long_started.wait(CancellationToken(), deadline_in(kPrompt)));
  ASSERT_TRUE(short_started.wait(CancellationToken(), deadline_in(kPrompt)));
  EXPECT_FALSE(group.wait_idle(deadline_in(50ms), 1)) << "two jobs run, one may remain";
  release_short = true;
  EXPECT_TRUE(group.wait_idle(deadline_in(kPrompt), 1));
  EXPECT_EQ(group.running(), 1u);
  release_long = true;
  EXPECT_TRUE(group.wait_idle(deadline_in(kPrompt)));
}

}  // namespace
}  // namespace qm::rt
