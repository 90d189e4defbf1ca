// The persistent shell through the bash and kill_shell tools: state that survives between
// calls, time limits, standard input, process groups, and the protocol's edge cases.

#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent-core/tools/bash/kill_shell_tool.h"
#include "tests/bash_tool/fixture.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

namespace qm::bash_tool::testing {
namespace {

using namespace std::chrono;
using Json = agent::Json;

Json cmd(const std::string& c, std::optional<int> timeout = std::nullopt) {
  Json j{{"command", c}};
  if (timeout) j["timeout"] = *timeout;
  return j;
}

// True once no live process has this pid (a zombie awaiting its reaper counts as gone).
bool gone_within(pid_t pid, milliseconds bound) {
  return qm::test::wait_until(
      [&] { return qm::test::process_ended(pid); },
      bound, milliseconds(20));
}

TEST(BashSession, KeepsDirectoryAndExportsBetweenCalls) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  BashTool tool(config_in(dir.path()));
  EXPECT_EQ(call_text(tool, cmd("cd sub && export QM_FOO=bar")), "(no output)");
  EXPECT_EQ(call_text(tool, cmd("pwd; echo $QM_FOO")), (dir.path() / "sub").string() + "\nbar");
  // A function survives too, and a workdir runs in a sub-shell that leaves the session's
  // directory alone.
  call_text(tool, cmd("greet() { echo hi $1; }"));
  EXPECT_EQ(call_text(tool, Json{{"command", "pwd"}, {"workdir", dir.path().string()}}), dir.path().string());
  EXPECT_EQ(call_text(tool, cmd("greet you; pwd")), "hi you\n" + (dir.path() / "sub").string());
}

TEST(BashSession, TimedOutCommandIsEndedAndTheNextCallWorks) {
  TempDir dir;
  BashTool tool(config_in(dir.path()));
  auto pid_text = call_text(tool, cmd("sleep 1000 & echo $!"));
  const pid_t background = std::atoi(pid_text.c_str());
  ASSERT_GT(background, 0) << pid_text;
  auto started = steady_clock::now();
  std::string out = call_text(tool, cmd("echo partial; sleep 30", 1));
  EXPECT_LT(steady_clock::now() - started, seconds(10));
  EXPECT_EQ(out,
            "[command timed out after 1s — session was reset; partial output below (the command may still have been "
            "running)]\npartial");
  // The whole group ended with the shell, background job included.
  EXPECT_TRUE(gone_within(background, seconds(5)));
  EXPECT_EQ(call_text(tool, cmd("echo again")), "again");
}

TEST(BashSession, CommandsReadingStandardInputDoNotHang) {
  TempDir dir;
  BashTool tool(config_in(dir.path()));
  auto started = steady_clock::now();
  EXPECT_EQ(call_text(tool, cmd("cat; echo after-cat", 20)), "after-cat");
  EXPECT_EQ(call_text(tool, cmd("read x; echo \"status=$? x=$x\"", 20)), "status=1 x=");
  EXPECT_EQ(call_text(tool, cmd("head -c 5", 20)), "(no output)");
  // An unclosed quote is a syntax error at once, not a wait for more text.
  std::string bad = call_text(tool, cmd("echo 'unclosed", 20));
  EXPECT_NE(bad.find("[exit code: 2]\n"), std::string::npos) << bad;
  EXPECT_LT(steady_clock::now() - started, seconds(15));
  EXPECT_EQ(call_text(tool, cmd("echo still-here")), "still-here");
}

TEST(BashSession, ProtocolEdgeCases) {
  TempDir dir;
  BashTool tool(config_in(dir.path()));
  EXPECT_EQ(call_text(tool, cmd("printf abc")), "abc");
  EXPECT_EQ(call_text(tool, cmd("false")), "[exit code: 1]");
  EXPECT_EQ(call_text(tool, cmd("echo x; exit 7")), "Bash error: Session ended unexpectedly");
  EXPECT_EQ(call_text(tool, cmd("echo back")), "back");
  fs::create_directory(dir.path() / "a\nb");
  EXPECT_TRUE(call_text(tool, cmd("cd $'a\\nb' && true")).ends_with("(no output)"));
  EXPECT_EQ(call_text(tool, Json(nullptr)), "Bash error: No command provided");
  EXPECT_EQ(call_text(tool, cmd("")), "Bash error: No command provided");
  EXPECT_TRUE(call_text(tool, Json{{"command", "ls"}, {"timeout", 30.5}}).starts_with("failed to parse tool arguments: "));
  EXPECT_TRUE(call_text(tool, Json{{"command", "ls"}, {"timeout", -1}}).starts_with("failed to parse tool arguments: "));
  EXPECT_EQ(call_text(tool, Json::array({"echo positional", 30})), "positional");
  EXPECT_TRUE(call_text(tool, Json::array({"ls", 1, "d", "w", 5})).starts_with("failed to parse tool arguments: "));
}

TEST(BashSession, KillShellEndsTheGroupWithItsBackgroundJobs) {
  TempDir dir;
  auto config = config_in(dir.path());
  BashTool tool(config);
  KillShellTool kill(config.slot);
  EXPECT_EQ(call_text(kill, Json::object()), "No active bash session.");
  call_text(tool, cmd("cd /"));
  const std::string pid_text = call_text(tool, cmd("sleep 1000 >/dev/null 2>&1 & echo $!"));
  const pid_t background = std::atoi(pid_text.substr(pid_text.rfind('\n') + 1).c_str());
  ASSERT_GT(background, 0) << pid_text;
  EXPECT_EQ(::kill(background, 0), 0);
  EXPECT_EQ(call_text(kill, Json(nullptr)), "Bash session terminated.");
  EXPECT_TRUE(gone_within(background, seconds(5)));
  EXPECT_EQ(call_text(kill, Json::array()), "No active bash session.");
  EXPECT_TRUE(call_text(kill, Json(3)).starts_with("failed to parse tool arguments: "));
  // A fresh shell starts where the session starts.
  EXPECT_EQ(call_text(tool, cmd("pwd")), dir.path().string());
}

TEST(BashSession, AbortEndsTheRunningCommand) {
  TempDir dir;
  auto config = config_in(dir.path());
  BashTool tool(config);
  call_text(tool, cmd("true"));
  auto result = std::async(std::launch::async, [&] { return call_text(tool, cmd("touch started; sleep 30", 60)); });
  qm::test::wait_until([&] { return fs::exists(dir.path() / "started"); }, seconds(10), milliseconds(10));
  config.abort_signal->notify_waiters();
  ASSERT_EQ(result.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), "Bash error: Command aborted: generation was stopped.");
  EXPECT_FALSE(config.slot->session.has_value());
  EXPECT_EQ(call_text(tool, cmd("echo fresh")), "fresh");
}

TEST(BashSession, SweeperWaitsForTheRunningCommand) {
  TempDir dir;
  BashSessionManager manager;
  auto [slot, abort] = manager.session_slot("conv-1");
  auto config = config_in(dir.path());
  config.slot = slot;
  config.abort_signal = abort;
  BashTool tool(config);
  ASSERT_EQ(::mkfifo((dir.path() / "gate").c_str(), 0600), 0);
  auto result =
      std::async(std::launch::async, [&] { return call_text(tool, cmd("touch started; cat gate; echo finished", 60)); });
  qm::test::wait_until([&] { return fs::exists(dir.path() / "started"); }, seconds(10), milliseconds(10));
  // An entry used 900 s ago exactly stays; a moment later it is swept.
  EXPECT_EQ(manager.sweep_idle_sessions(steady_clock::now() - seconds(1), kIdleLimit, {}), 0u);
  auto sweep = std::async(std::launch::async, [&] {
    return manager.sweep_idle_sessions(steady_clock::now() + kIdleLimit + seconds(1), kIdleLimit, {});
  });
  qm::test::wait_until([&] { return manager.entry_count() == 0; }, seconds(10), milliseconds(10));
  EXPECT_EQ(manager.entry_count(), 0u);
  { std::ofstream(dir.path() / "gate") << "go\n"; }
  EXPECT_EQ(result.get(), "go\nfinished");
  EXPECT_EQ(sweep.get(), 1u);
  EXPECT_FALSE(slot->session.has_value());
}

// A launcher that dies with its parent (as bubblewrap's --die-with-parent does) in front of the
// shell, started by a worker thread that then ends, as a chat turn's thread ends after the
// turn: the shell lives on with its state for the next turn.
TEST(BashSession, OutlivesTheThreadThatStartedIt) {
  if (!qm::test::program_on_path("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  const LaunchSettings launch{{"setpriv", "--pdeathsig", "KILL", "--"}, "bash", dir.path(), std::nullopt};
  std::optional<BashSession> session;
  pid_t worker_tid = 0;
  std::thread turn([&] {
    worker_tid = ::gettid();
    auto started = start_bash_session(launch);
    ASSERT_TRUE(started.has_value()) << started.error();
    session.emplace(std::move(*started));
    auto r = run_marked_command(*session, "cd sub; export X=1; f() { echo hi; }", seconds(20), SpillConfig{}, {});
    ASSERT_TRUE(r.has_value()) << r.error();
  });
  turn.join();
  ASSERT_TRUE(session);
  // Once the thread has left the kernel's task list, a parent-death signal would have been sent.
  ASSERT_TRUE(qm::test::wait_until([&] { return !fs::exists("/proc/self/task/" + std::to_string(worker_tid)); },
                                   seconds(20), milliseconds(5)));
  auto r = run_marked_command(*session, "pwd; echo $X; f", seconds(20), SpillConfig{}, {});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->output.model_text, (dir.path() / "sub").string() + "\n1\nhi");
  EXPECT_TRUE(session_is_alive(*session));
}

// The watcher that ends the shell's group when this program goes is no job of the shell and
// leaves no descriptor to the commands: `wait` returns at once, `jobs` is empty, and the
// lifeline is closed in every command.
TEST(BashSession, LifelineWatcherIsInvisibleToCommands) {
  TempDir dir;
  BashTool tool(config_in(dir.path()));
  EXPECT_EQ(call_text(tool, cmd("wait; jobs; ls /proc/self/fd | tr '\\n' ' '; echo done", 60)), "0 1 2 3 done");
  // Idle, the shell's process group holds the shell and the watcher, which stands outside the
  // shell's folder.
  const auto& config = tool.config();
  ASSERT_TRUE(config.slot->session);
  const pid_t shell = config.slot->session->pid();
  std::vector<pid_t> members;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == shell) members.push_back(std::stoi(name));
  }
  ASSERT_EQ(members.size(), 2u) << "the shell and its watcher";
  const pid_t watcher = members[0] == shell ? members[1] : members[0];
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(watcher) + "/cwd", ec), fs::path("/"));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(shell) + "/cwd", ec), dir.path());
}

TEST(BashSession, MarkersAreFreshAndWellFormed) {
  auto a = make_marker("DONE"), b = make_marker("DONE");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("__QUILLMERE_DONE_"));
  EXPECT_TRUE(a.ends_with("__"));
}

}  // namespace
}  // namespace qm::bash_tool::testing

namespace qm::bash_tool::testing {
namespace {

TEST(BashSessionManager, ExitEndsEveryShellBusyOrNot) {
  TempDir dir;
  BashSessionManager manager;
  auto idle = manager.session_slot("idle");
  auto busy = manager.session_slot("busy");
  {
    std::lock_guard lock(idle.slot->mu);
    ASSERT_FALSE(ensure_session(*idle.slot, LaunchSettings{{}, "bash", dir.path(), std::nullopt}, nullptr));
  }
  // A holder that never lets go of its slot (a command that does not see the abort): its shell
  // ends all the same.
  std::unique_lock held(busy.slot->mu);
  ASSERT_FALSE(ensure_session(*busy.slot, LaunchSettings{{}, "bash", dir.path(), std::nullopt}, nullptr));
  const pid_t idle_pid = idle.slot->session->pid();
  const pid_t busy_pid = busy.slot->session->pid();
  EXPECT_EQ(manager.kill_all_sessions(milliseconds(100)), 2u);
  EXPECT_EQ(manager.entry_count(), 0u);
  EXPECT_TRUE(gone_within(idle_pid, seconds(5)));
  EXPECT_TRUE(gone_within(busy_pid, seconds(5)));
  // Flags and aborts on a conversation without an entry create none.
  manager.abort_running_command("nobody");
  manager.revoke_session_network_grant("nobody");
  EXPECT_FALSE(manager.has_entry("nobody"));
}

}  // namespace
}  // namespace qm::bash_tool::testing
