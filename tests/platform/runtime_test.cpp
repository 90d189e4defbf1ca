#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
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

// The threads of this process, as the kernel lists them.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Deadline, CancelsTheTokenAtItsTimeForEveryKindOfWaiter) {
  CancellationToken parent;
  CancellationToken limited = parent.child(deadline_in(30ms));
  CancellationToken below = limited.child();
  EXPECT_FALSE(limited.is_cancelled());
  EXPECT_FALSE(limited.timed_out());
  EXPECT_EQ(below.deadline(), limited.deadline()) << "a child keeps its parent's earlier deadline";
  EXPECT_EQ(limited.child(deadline_in(1h)).deadline(), limited.deadline());

  // A callback, a wait on the stop token and a runtime wait all end at the deadline, though
  // nobody calls cancel() or asks is_cancelled().
  OneShot<int> fired;
  auto reg = below.on_cancel([fired] { fired.set(1); });
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  EXPECT_FALSE(cv.wait_for(lock, limited.stop_token(), kPrompt, [] { return false; }));
  lock.unlock();
  EXPECT_TRUE(fired.wait(CancellationToken(), deadline_in(kPrompt)));
  EXPECT_EQ(Channel<int>().recv(below, deadline_in(kPrompt)).error(), WaitStatus::Cancelled);
  EXPECT_TRUE(limited.is_cancelled());
  EXPECT_TRUE(limited.timed_out());
  EXPECT_TRUE(below.timed_out());
  EXPECT_FALSE(parent.is_cancelled()) << "a deadline stays below its token";

  CancellationToken stopped = parent.child(deadline_in(1h));
  parent.cancel();
  EXPECT_TRUE(stopped.is_cancelled());
  EXPECT_FALSE(stopped.timed_out()) << "a stop before the deadline is no time-out";
  EXPECT_TRUE(CancellationToken().child(Clock::now() - 1s).is_cancelled()) << "a past deadline starts cancelled";
}

// Asking a token whose deadline has passed answers true but runs none of its callbacks on the
// asking thread: a search asks from inside a condition variable's predicate, holding the lock
// that its own stop callback takes, and an inline callback there would never return.
TEST(Deadline, AskingAfterTheDeadlineRunsNoCallbackOnTheAskingThread) {
  // The timer is held inside an earlier token's callback, so the later deadline passes with
  // nobody but this thread to see it.
  OneShot<int> timer_busy, release;
  CancellationToken holder = CancellationToken().child(deadline_in(10ms));
  auto hold = holder.on_cancel([timer_busy, release] {
    timer_busy.set(1);
    (void)release.wait(CancellationToken(), deadline_in(kPrompt));
  });
  CancellationToken limited = CancellationToken().child(deadline_in(20ms));
  OneShot<std::thread::id> ran_on;
  auto reg = limited.on_cancel([ran_on] { ran_on.set(std::this_thread::get_id()); });
  ASSERT_TRUE(timer_busy.wait(CancellationToken(), deadline_in(kPrompt)));
  std::this_thread::sleep_until(limited.deadline() + 1ms);
  EXPECT_TRUE(limited.is_cancelled());
  EXPECT_TRUE(limited.timed_out());
  release.set(1);
  auto id = ran_on.wait(CancellationToken(), deadline_in(kPrompt));
  ASSERT_TRUE(id) << "the timer fires the callback once it is free";
  EXPECT_NE(*id, std::this_thread::get_id());
}

TEST(Deadline, ATimeLimitStartsNoThread) {
  // The process's one timer may start with the first deadline ever made; after that, limits
  // come and go without a thread of their own.
  (void)CancellationToken().child(deadline_in(1ms)).is_cancelled();
  const std::size_t before = thread_count();
  std::vector<CancellationToken> limits;
  std::atomic<int> fired{0};
  std::vector<CancellationToken::Registration> regs;
  for (int i = 0; i < 200; ++i) {
    limits.push_back(CancellationToken().child(deadline_in(std::chrono::milliseconds(20 + i % 40))));
    regs.push_back(limits.back().on_cancel([&] { ++fired; }));
  }
  EXPECT_EQ(thread_count(), before) << "200 pending limits";
  auto deadline = deadline_in(kPrompt);
  while (fired.load() < 200 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fired.load(), 200) << "every limit fired by itself";
  EXPECT_EQ(thread_count(), before);
}

TEST(Executor, OneWorkerRunsJobsInPostOrder) {
  Executor ex("qm-test", 1);
  std::vector<int> order;
  std::mutex mu;
  for (int i = 0; i < 100; ++i)
    ex.post([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
    });
  ex.shutdown();  // runs what is queued
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(ex.post([] {})) << "a stopped executor refuses jobs";
  EXPECT_TRUE(ex.token().is_cancelled());
}

TEST(Executor, RunsUpToItsBoundAtOnceAndSurvivesThrowingJobs) {
  Executor::Options quick;
  quick.keep_idle = 20ms;
  Executor ex("qm-test", 4, quick);
  EXPECT_EQ(ex.threads(), 0u) << "workers start with the work";
  // Six jobs that each wait until four have started: only four can, as four is the bound.
  std::atomic<int> started{0}, most{0};
  std::atomic<bool> release{false};
  ex.post([] { throw std::runtime_error("job failure"); });
  for (int i = 0; i < 6; ++i)
    ex.post([&] {
      ++started;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  auto deadline = deadline_in(kPrompt);
  while (started.load() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(started.load(), 4);
  EXPECT_EQ(ex.threads(), 4u);
  EXPECT_EQ(ex.queued(), 2u);
  release = true;
  EXPECT_TRUE(ex.wait_idle(deadline_in(kPrompt)));
  EXPECT_EQ(started.load(), 6);
  // Idle workers end by themselves.
  deadline = deadline_in(kPrompt);
  while (ex.threads() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ex.threads(), 0u);
  OneShot<bool> ran;
  ex.post([ran, &ex] { ran.set(ex.runs_here()); });
  EXPECT_TRUE(ran.wait(CancellationToken(), deadline_in(kPrompt)).value_or(false)) << "a new worker starts";
  EXPECT_FALSE(ex.runs_here());
}

TEST(Executor, NoJobBlocksAThreadOfItsOwnExecutorWaitingForAnotherJobOfIt) {
  // Every worker of a full executor runs a job that needs another job of the same executor.
  // With a plain wait each would hold its worker while the job it waits for sits in the queue
  // behind it; get() runs a job that no worker has taken on the waiting thread.
  Executor ex("qm-test", 2);
  std::atomic<int> inner_on_worker{0};
  std::vector<Pending<int>> outer;
  for (int i = 0; i < 6; ++i) {
    outer.push_back(ex.submit([&ex, &inner_on_worker, i] {
      auto inner = ex.submit([&ex, &inner_on_worker, i] {
        if (ex.runs_here()) ++inner_on_worker;
        return i * 10;
      });
      return inner.get() + 1;
    }));
  }
  for (int i = 0; i < 6; ++i) {
    auto v = outer[static_cast<std::size_t>(i)].wait(CancellationToken(), deadline_in(kPrompt));
    ASSERT_TRUE(v) << "job " << i << ": " << to_string(v.error());
    EXPECT_EQ(*v, i * 10 + 1);
  }
  EXPECT_EQ(inner_on_worker.load(), 6);

  // A tree of jobs, each waiting for its two children, on a single worker.
  Executor one("qm-test", 1);
  std::function<int(int)> tree = [&](int depth) -> int {
    if (depth == 0) return 1;
    auto left = one.submit([&, depth] { return tree(depth - 1); });
    auto right = one.submit([&, depth] { return tree(depth - 1); });
    return left.get() + right.get();
  };
  auto root = one.submit([&] { return tree(6); });
  EXPECT_EQ(root.wait(CancellationToken(), deadline_in(kPrompt)).value_or(-1), 64);
}

TEST(Executor, PendingJobsWaitDropAndCarryTheirFailure) {
  Executor ex("qm-test", 1);
  std::atomic<bool> release{false};
  OneShot<int> blocker_started;
  auto blocker = ex.submit([&] {
    blocker_started.set(1);
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(blocker_started.wait(CancellationToken(), deadline_in(kPrompt)));
  std::atomic<bool> dropped_ran{false};
  auto queued = ex.submit([&] { return 7; });
  auto dropped = ex.submit([&] { dropped_ran = true; });
  auto failing = ex.submit([]() -> int { throw std::runtime_error("broken"); });

  EXPECT_EQ(queued.wait(CancellationToken(), deadline_in(20ms)).error(), WaitStatus::TimedOut)
      << "wait() never runs the job itself";
  CancellationToken stop;
  stop.cancel();
  EXPECT_EQ(queued.wait(stop).error(), WaitStatus::Cancelled);
  EXPECT_FALSE(blocker.drop()) << "a running job cannot be dropped";
  EXPECT_TRUE(dropped.drop());
  EXPECT_EQ(dropped.wait().error(), WaitStatus::Closed);
  EXPECT_TRUE(queued.run_here());
  EXPECT_EQ(queued.wait().value_or(-1), 7);
  EXPECT_FALSE(queued.run_here()) << "a job runs once";
  release = true;
  EXPECT_THROW((void)failing.wait(CancellationToken(), deadline_in(kPrompt)), std::runtime_error);
  EXPECT_TRUE(ex.wait_idle(deadline_in(kPrompt)));
  EXPECT_FALSE(dropped_ran);

  ex.shutdown();
  auto refused = ex.submit([] { return 3; });
  EXPECT_EQ(refused.wait().error(), WaitStatus::Closed) << "no worker will take it";
  EXPECT_EQ(refused.get(), 3) << "but its owner still can";
}

TEST(Executor, ThePurposesHaveExecutorsOfTheirOwn) {
  std::set<Executor*> distinct{&command_executor(), &tool_executor(), &search_executor(), &background_executor()};
  EXPECT_EQ(distinct.size(), 4u);
  EXPECT_GE(command_executor().max_threads(), 64u);
  OneShot<bool> done;
  spawn_blocking([done] { done.set(command_executor().runs_here()); });
  EXPECT_TRUE(done.wait(CancellationToken(), deadline_in(kPrompt)).value_or(false));
}

// Executors are sized by the CPUs the process may use, not by the machine: a process started on
// one allowed core of a larger machine keeps the bounded executors at their floors. The
// threadsafe death-test style starts the test program afresh, which inherits the narrowed set
// of the thread that starts it; the executors are made as the program starts.
TEST(ExecutorDeathTest, BoundsFollowTheAllowedCpusNotTheMachine) {
  if (std::thread::hardware_concurrency() <= 4) GTEST_SKIP() << "the machine has no more CPUs than the floors";
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "tool=%zu search=%zu background=%zu\n", tool_executor().max_threads(),
                     search_executor().max_threads(), background_executor().max_threads());
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "tool=4 search=2 background=4");
  EXPECT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

TEST(Executor, TurnsNeverWaitForOneAnotherAndKeepTheirWorkersForTheNext) {
  Executor& turns = turn_executor();
  std::set<Executor*> distinct{&command_executor(), &tool_executor(), &search_executor(), &background_executor(),
                               &turns};
  EXPECT_EQ(distinct.size(), 5u);
  // More turns than the bounded executors have workers, each waiting until all have started.
  const int n = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 4;
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < n; ++i)
    ASSERT_TRUE(turns.post([&] {
      ++started;
      while (!release) std::this_thread::sleep_for(1ms);
    }));
  auto deadline = deadline_in(kPrompt);
  while (started.load() < n && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(started.load(), n) << "a turn waited for another";
  release = true;
  ASSERT_TRUE(turns.wait_idle(deadline_in(kPrompt)));
  // The next turn runs on a kept worker: no thread is started for it.
  const std::size_t kept = turns.threads();
  EXPECT_GE(kept, static_cast<std::size_t>(n));
  OneShot<bool> ran;
  turns.post([ran, &turns] { ran.set(turns.runs_here()); });
  EXPECT_TRUE(ran.wait(CancellationToken(), deadline_in(kPrompt)).value_or(false));
  EXPECT_EQ(turns.threads(), kept);
  EXPECT_TRUE(turns.wait_idle(deadline_in(kPrompt)));
}

// Starts `n` jobs on `ex` that each wait until all `n` run, so that `n` workers are busy at once,
// then lets them end; true when all ran.
bool burst_of_workers(Executor& ex, int n) {
  std::atomic<int> started{0}, ended{0};
  for (int i = 0; i < n; ++i)
    if (!ex.post([&] {
          ++started;
          while (started.load() < n) std::this_thread::sleep_for(100us);
          ++ended;
        }))
      return false;
  return ex.wait_idle(deadline_in(kPrompt)) && ended.load() == n;
}

bool wait_for_threads(const Executor& ex, std::size_t n) {
  auto deadline = deadline_in(kPrompt);
  while (ex.threads() != n && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return ex.threads() == n;
}

TEST(Executor, WorkersThatEndAreJoinedAndKeptWorkersWaitForWork) {
  Executor::Options quick;
  quick.keep_idle = 1ms;
  Executor ex("qm-test", 8, quick);
  // Short bursts on workers that end almost at once: workers end while jobs are posted and new
  // ones start, and each post joins those that ended.
  std::atomic<int> ran{0};
  int posted = 0;
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 1 + round % 8; ++i, ++posted) ASSERT_TRUE(ex.post([&] { ++ran; }));
    if (round % 3 == 0) std::this_thread::yield();
  }
  ASSERT_TRUE(ex.wait_idle(deadline_in(kPrompt)));
  EXPECT_EQ(ran.load(), posted);
  ASSERT_TRUE(burst_of_workers(ex, 8));
  ASSERT_TRUE(wait_for_threads(ex, 0)) << "idle workers end";

  // Kept workers: none ends for want of work however long it waits, and the next job runs on
  // one of them.
  ex.keep_workers();
  ASSERT_TRUE(burst_of_workers(ex, 8));
  EXPECT_EQ(ex.threads(), 8u);
  std::this_thread::sleep_for(50ms);  // fifty times the idle time
  EXPECT_EQ(ex.threads(), 8u) << "a kept worker ended";
  OneShot<bool> on_worker;
  ASSERT_TRUE(ex.post([on_worker, &ex] { on_worker.set(ex.runs_here()); }));
  EXPECT_TRUE(on_worker.wait(CancellationToken(), deadline_in(kPrompt)).value_or(false));
  EXPECT_EQ(ex.threads(), 8u);
  EXPECT_TRUE(ex.shutdown(deadline_in(kPrompt))) << "kept workers end at shutdown";
  EXPECT_EQ(ex.threads(), 0u);
}

TEST(Executor, ShutdownWaitsUpToItsDeadlineAndALaterOneJoinsTheRest) {
  Executor ex("qm-test", 2);
  std::atomic<bool> release{false};
  OneShot<int> stubborn_started;
  std::atomic<bool> saw_cancel{false};
  ASSERT_TRUE(ex.post([&] {
    stubborn_started.set(1);
    while (!release) std::this_thread::sleep_for(1ms);  // ignores the token
    saw_cancel = ex.token().is_cancelled();
  }));
  std::atomic<int> queued_ran{0};
  ASSERT_TRUE(stubborn_started.wait(CancellationToken(), deadline_in(kPrompt)));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ex.post([&] { ++queued_ran; }));

  EXPECT_FALSE(ex.shutdown(deadline_in(50ms))) << "the deadline ends the wait, not the job";
  EXPECT_TRUE(ex.token().is_cancelled());
  EXPECT_FALSE(ex.post([] {})) << "no job is taken after shutdown";
  EXPECT_EQ(ex.threads(), 1u) << "the worker that runs the stubborn job";
  EXPECT_EQ(queued_ran.load(), 5) << "the jobs queued before shutdown still ran";
  release = true;
  EXPECT_TRUE(ex.shutdown(deadline_in(kPrompt)));
  EXPECT_EQ(ex.threads(), 0u);
  EXPECT_TRUE(saw_cancel);
}

// At exit no thread may have ended without being joined (ThreadSanitizer reports it as a leak
// and fails the process). Three ways it used to happen: workers of a never-destroyed executor
// that end during the exit, ones that ended before it with no post since to join them, and a
// job of the application's group that ends during the exit. The child process exits with all
// three under way; a report changes its exit code.
TEST(ExecutorDeathTest, ExitLeavesNoEndedThreadUnjoined) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Executor::Options o;
        o.keep_idle = 20ms;
        o.lasting = true;
        // Both never destroyed, like the process's own executors.
        auto* ended = new Executor("qm-test-ended", 8, o);
        auto* ending = new Executor("qm-test-ending", 8, o);
        bool ok = burst_of_workers(*ended, 8) && wait_for_threads(*ended, 0);
        ok = burst_of_workers(*ending, 8) && ok;  // ends about 20 ms into the exit
        app_jobs().spawn([](const CancellationToken& token) { (void)sleep_for(20ms, token); });
        app_jobs().spawn([](const CancellationToken& token) {
          if (!sleep_for(1h, token)) std::fprintf(stderr, "job stopped by the exit\n");
        });
        std::fprintf(stderr, "exiting %s\n", ok ? "after the bursts" : "with a burst that failed");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "exiting after the bursts.*job stopped by the exit");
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
