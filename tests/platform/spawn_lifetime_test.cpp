// How long a child lives: a parent-death signal armed by a child started from a worker thread
// that then ends, and the lifeline a child can watch to learn that its starter is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/process/child.h"
#include "platform/process/spawning_thread.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::proc {
namespace {

using namespace std::chrono_literals;


std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Ended, or a SIGKILL waiting to be acted on (status lines SigPnd and ShdPnd).
bool killed(pid_t pid) {
  if (qm::test::process_ended(pid)) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    if (mask & (1ull << (SIGKILL - 1))) return true;
  }
  return qm::test::process_ended(pid);
}

// `setpriv --pdeathsig KILL -- sleep 60`, started from a worker thread that waits until the
// signal is armed (setpriv has become sleep) and then ends. Returns once the worker has left
// the kernel's task list: by then a parent-death signal has been sent, if one is sent at all.
Child start_from_ending_thread(bool outlive_calling_thread) {
  std::optional<Child> child;
  pid_t worker_tid = 0;
  std::thread worker([&] {
    worker_tid = ::gettid();
    SpawnOptions o;
    o.argv = {"setpriv", "--pdeathsig", "KILL", "--", "sleep", "60"};
    o.env = {{"PATH", "/usr/bin:/bin"}};
    o.outlive_calling_thread = outlive_calling_thread;
    auto c = Child::spawn(o);
    ASSERT_TRUE(c.has_value()) << c.error();
    const pid_t pid = c->pid();
    child.emplace(std::move(*c));
    ASSERT_TRUE(qm::test::wait_until([&] { return comm_of(pid) == "sleep"; }, 20s, 5ms));
  });
  worker.join();
  if (!child) throw std::runtime_error("no child");
  const auto task = "/proc/self/task/" + std::to_string(worker_tid);
  if (!qm::test::wait_until([&] { return !std::filesystem::exists(task); }, 20s, 5ms))
    throw std::runtime_error("the worker thread did not end");
  return std::move(*child);
}

TEST(SpawnLifetime, ParentDeathSignalFollowsTheProgramNotTheStartingThread) {
  if (!qm::test::program_on_path("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  // Started from the worker itself, the child dies with the worker: the fault a shell started
  // by one chat turn met at the end of that turn.
  Child bound = start_from_ending_thread(false);
  EXPECT_TRUE(qm::test::wait_until([&] { return qm::test::process_ended(bound.pid()); }, 20s, 5ms))
      << "the kernel sends the signal when the starting thread ends";

  // Started through the spawning thread, which lives on: no signal was sent when the worker
  // ended, and none is pending.
  Child kept = start_from_ending_thread(true);
  EXPECT_FALSE(killed(kept.pid()));
  EXPECT_EQ(comm_of(kept.pid()), "sleep");
  kept.kill_group();
  EXPECT_TRUE(qm::test::process_ended(kept.pid()));
}

TEST(SpawnLifetime, WorkRunsOnOneLongLivedThread) {
  std::thread::id first, second;
  bool on_it = false;
  run_on_spawning_thread([&] {
    first = std::this_thread::get_id();
    on_it = on_spawning_thread();
    // Work handed on from the spawning thread itself runs at once instead of waiting for it.
    run_on_spawning_thread([&] { second = std::this_thread::get_id(); });
  });
  EXPECT_TRUE(on_it);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_FALSE(on_spawning_thread());
  std::thread::id from_worker;
  std::thread([&] { run_on_spawning_thread([&] { from_worker = std::this_thread::get_id(); }); }).join();
  EXPECT_EQ(from_worker, first);
}

// The lifeline gives end of file once its Child is gone, and only then: a process that left the
// child's group (so ending the group does not touch it) watches it and leaves a mark.
TEST(SpawnLifetime, LifelineEndsWhenItsChildObjectGoesAndOnlyThen) {
  qm::test::TempFolder dir;
  const auto mark = dir.path() / "eof";
  SpawnOptions o;
  o.argv = {"sh", "-c",
            "ls /proc/self/fd > fds; setsid sh -c ': > ready; cat <&4 >/dev/null; echo seen > eof' </dev/null >/dev/null 2>&1 & "
            "echo started; exec sleep 60"};
  o.env = {{"PATH", "/usr/bin:/bin"}};
  o.cwd = dir.path();
  o.lifeline_fd = 4;
  auto child = Child::spawn(o);
  ASSERT_TRUE(child.has_value()) << child.error();
  std::string out;
  CancellationToken token;
  while (out.find("started") == std::string::npos) {
    auto c = child->read(token, rt::deadline_in(20s));
    ASSERT_TRUE(c.has_value()) << "no start line";
    out += c->data;
  }
  // The child's descriptors: the standard streams, the lifeline, and the one ls itself opened.
  std::ifstream fds(dir.path() / "fds");
  std::string all, line;
  while (std::getline(fds, line)) all += line + " ";
  EXPECT_EQ(all, "0 1 2 3 4 ") << "nothing else is inherited";

  // Another child started meanwhile does not inherit the write end, or it would keep the
  // lifeline open after the first child's object is gone.
  SpawnOptions other;
  other.argv = {"sleep", "60"};
  other.env = {{"PATH", "/usr/bin:/bin"}};
  auto bystander = Child::spawn(other);
  ASSERT_TRUE(bystander.has_value());

  // The watcher has left the child's group once it made its mark.
  ASSERT_TRUE(qm::test::wait_until([&] { return std::filesystem::exists(dir.path() / "ready"); }, 20s, 5ms));
  EXPECT_FALSE(std::filesystem::exists(mark));
  child = std::unexpected(std::string("dropped"));  // ends the group and closes the write end
  EXPECT_TRUE(qm::test::wait_until([&] { return std::filesystem::exists(mark); }, 20s, 5ms))
      << "the watcher saw end of file";
}

TEST(SpawnLifetime, LifelineMustNotTakeAStandardStream) {
  SpawnOptions o;
  o.argv = {"true"};
  o.lifeline_fd = 2;
  auto c = Child::spawn(o);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "the lifeline descriptor must not be a standard stream");
}

}  // namespace
}  // namespace qm::proc
