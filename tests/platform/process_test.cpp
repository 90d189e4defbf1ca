/*
 * Runs real programs through the child-process layer and checks what comes back: output, exit code
 * or signal, errors and timing. Simple cases hand a SpawnOptions to run(), which collects
 * everything; the others hold a Child and drive its reads, writes and waits themselves. Waits
 * expected to succeed carry a 20 s deadline, so a hang shows up as a failed check. Tests of ending
 * a child look past the direct child to its process group, since a background job left alive could
 * keep running unnoticed.
 */
#include <gtest/gtest.h>

#include "tests/support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::proc {
namespace {

using namespace std::chrono_literals;

constexpr auto kProcessPrompt = 20s;  // a wait that ignored its stop would take 100 s

// The environment holds PATH alone, so a test that needs more, or needs the parent's variables,
// has to change the returned options before spawning.
SpawnOptions opts(std::vector<std::string> argv) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.env = {{"PATH", "/usr/bin:/bin"}};
  return o;
}


bool wait_ended(pid_t pid) {
  return qm::test::wait_until([&] { return qm::test::process_ended(pid); },
                              std::chrono::duration_cast<std::chrono::milliseconds>(kProcessPrompt), 5ms);
}

TEST(Process, RunsArgvWithoutAShellAndReportsHowItEnded) {
  struct Case {
    std::vector<std::string> argv;
    std::string out, err;
    // In each row exactly one of these is set: a normal exit gives a code, a death by signal gives
    // a signal.
    std::optional<int> code, signal;
  };
  // The echo row would change under a shell: $HOME and `id` would expand and "a  b" would lose a
  // space. The printf row builds its expected text with length 3, because a plain literal would
  // stop at the NUL and compare only "a".
  const Case cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, "out\n", "err\n", 3, std::nullopt},
      {{"echo", "$HOME; rm -rf /", "a  b", "`id`"}, "$HOME; rm -rf / a  b `id`\n", "", 0, std::nullopt},
      {{"sh", "-c", "kill -TERM $$"}, "", "", std::nullopt, SIGTERM},
      {{"/bin/sh", "-c", "printf 'a\\0b'"}, std::string("a\0b", 3), "", 0, std::nullopt},
  };
  CancellationToken token;
  for (const auto& c : cases) {
    auto r = run(opts(c.argv), token, rt::deadline_in(kProcessPrompt));
    ASSERT_TRUE(r) << c.argv[0] << ": " << r.error();
    EXPECT_EQ(r->out, c.out) << c.argv.back();
    EXPECT_EQ(r->err, c.err) << c.argv.back();
    EXPECT_EQ(r->status.code, c.code) << c.argv.back();
    EXPECT_EQ(r->status.signal, c.signal) << c.argv.back();
    EXPECT_FALSE(r->status.timed_out);
  }
  EXPECT_EQ(run(opts({"no-such-program-qm"}), token).error(), "program not found: no-such-program-qm");
  EXPECT_EQ(run(opts({}), token).error(), "empty argv");
  auto o = opts({"pwd"});
  o.cwd = "/no/such/folder/qm";
  EXPECT_EQ(run(o, token).error(), "working folder not found: /no/such/folder/qm");
  // An exec argument ends at its first NUL, so the program would see just "a"; the explicit length
  // 3 gets the whole string as far as the check.
  EXPECT_EQ(run(opts({"echo", std::string("a\0b", 3)}), token).error(), "argument contains a NUL byte");
  auto bad_env = opts({"env"});
  // As an environment entry this would read "A=B=1", which means A with the value "B=1".
  bad_env.env["A=B"] = "1";
  EXPECT_EQ(run(bad_env, token).error(), "invalid environment variable name: A=B");
}

TEST(Process, EnvironmentIsExplicitWorkingFolderIsSetAndNoDescriptorLeaks) {
  std::optional<qm::test::EnvGuard> parent_only(std::in_place, "QM_PARENT_ONLY", "leak");
  CancellationToken token;
  auto isolated = run(opts({"env"}), token, rt::deadline_in(kProcessPrompt));
  ASSERT_TRUE(isolated);
  // Comparing the whole output, not searching it, proves that no other variable came along.
  EXPECT_EQ(isolated->out, "PATH=/usr/bin:/bin\n");

  auto o = opts({"env"});
  o.inherit_env = true;
  // The same name is set in the parent and here, so the output shows which one wins; HOME, checked
  // below, shows that the rest is inherited and must be set where the tests run.
  o.env["QM_PARENT_ONLY"] = "override";
  auto inherited = run(o, token, rt::deadline_in(kProcessPrompt));
  ASSERT_TRUE(inherited);
  EXPECT_NE(inherited->out.find("QM_PARENT_ONLY=override\n"), std::string::npos);
  EXPECT_NE(inherited->out.find("HOME="), std::string::npos);
  parent_only.reset();

  qm::test::TempFolder folder("proc");
  const auto& dir = folder.path();
  auto in_dir = opts({"pwd"});
  in_dir.cwd = dir;
  auto pwd = run(in_dir, token, rt::deadline_in(kProcessPrompt));
  ASSERT_TRUE(pwd);
  EXPECT_EQ(pwd->out, dir.string() + "\n");

  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // Descriptors 0 to 2 are standard streams that the child has anyway, so only a higher number can
  // show a leak.
  ASSERT_GE(fd, 3);
  auto leak = run(opts({"sh", "-c", "test -e /proc/self/fd/" + std::to_string(fd) + " && echo leaked || echo closed"}),
                  token, rt::deadline_in(kProcessPrompt));
  ::close(fd);
  ASSERT_TRUE(leak);
  EXPECT_EQ(leak->out, "closed\n");
}

TEST(Process, StdinAndLargeOutputFlowAtTheSameTime) {
  auto child = Child::spawn(opts({"cat"}));
  ASSERT_TRUE(child) << child.error();
  std::string data(3 << 20, '\0');
  // The letters repeat every 26 bytes, which divides no power of two: blocks of 4096 start 14
  // letters apart, so neighbouring blocks that were swapped would not compare equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  CancellationToken token;
  // More than any pipe holds: writing alone would block until the reader drains it.
  std::thread writer([&] {
    EXPECT_TRUE(child->write_stdin(data, token, rt::deadline_in(kProcessPrompt)));
    // cat ends only at the end of its input; without this the read loop would run into its
    // deadline instead of Closed.
    child->close_stdin();
  });
  std::string got;
  for (;;) {
    auto c = child->read(token, rt::deadline_in(kProcessPrompt));
    if (!c) {
      EXPECT_EQ(c.error(), WaitStatus::Closed);
      break;
    }
    EXPECT_EQ(c->stream, Stream::Stdout);
    got += c->data;
  }
  writer.join();
  // A plain comparison keeps a failure from printing 3 MiB of text twice.
  EXPECT_TRUE(got == data) << "got " << got.size() << " bytes";
  auto st = child->wait(token, rt::deadline_in(kProcessPrompt));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->success());

  // Writing to a child that no longer reads fails cleanly instead of raising SIGPIPE.
  auto gone = Child::spawn(opts({"true"}));
  ASSERT_TRUE(gone);
  // Once the child has ended, nothing holds the reading end of its input, so the write below
  // cannot succeed by filling a pipe.
  ASSERT_TRUE(gone->wait(token, rt::deadline_in(kProcessPrompt)));
  EXPECT_FALSE(gone->write_stdin(std::string(1 << 20, 'x'), token, rt::deadline_in(kProcessPrompt)));
}

TEST(Process, EndingAChildEndsItsWholeGroup) {
  auto child = Child::spawn(opts({"sh", "-c", "sleep 100 & echo $!; sleep 100"}));
  ASSERT_TRUE(child) << child.error();
  CancellationToken token;
  std::string line;
  // A read returns whatever has arrived, possibly part of the line, so the pid is parsed only
  // after its newline is seen.
  while (line.find('\n') == std::string::npos) {
    auto c = child->read(token, rt::deadline_in(kProcessPrompt));
    ASSERT_TRUE(c);
    line += c->data;
  }
  pid_t background = std::stoi(line);
  EXPECT_EQ(::getpgid(background), child->pid()) << "the background job shares the child's group";
  EXPECT_NE(::getpgid(0), child->pid()) << "the child is not in our group";
  child->kill_group();
  // This does not wait, so kill_group() must already have collected the child's status when it
  // returns.
  auto st = child->try_wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGTERM);
  // The background sleep is the shell's child, not ours, so its end is polled for by pid.
  EXPECT_TRUE(wait_ended(background));
}

TEST(Process, TimeLimitEndsTheGroupAndGraceEndsWithSigkill) {
  struct Case {
    std::string script;
    int signal;
  };
  const Case cases[] = {
      // The output pipes stay open while the background sleep lives, so finishing at all proves
      // the background member was ended too.
      {"sleep 100 & sleep 100", SIGTERM},
      {"trap '' TERM; sleep 100 & sleep 100", SIGKILL},
  };
  for (const auto& c : cases) {
    auto o = opts({"sh", "-c", c.script});
    o.time_limit = 200ms;
    o.kill_grace = 200ms;
    auto start = rt::Clock::now();
    auto r = run(o, CancellationToken(), rt::deadline_in(kProcessPrompt));
    ASSERT_TRUE(r) << c.script << ": " << r.error();
    EXPECT_TRUE(r->status.timed_out) << c.script;
    EXPECT_EQ(r->status.signal, c.signal) << c.script;
    EXPECT_GE(rt::Clock::now() - start, 200ms);
    EXPECT_LT(rt::Clock::now() - start, kProcessPrompt);
  }
}

TEST(Process, WaitsEndOnCancelAndDeadline) {
  CancellationToken token;
  auto child = Child::spawn(opts({"sleep", "100"}));
  ASSERT_TRUE(child);
  auto r = child->read(token, rt::deadline_in(50ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WaitStatus::TimedOut);
  auto w = child->wait(token, rt::deadline_in(50ms));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), WaitStatus::TimedOut);
  EXPECT_FALSE(child->try_wait()) << "a deadline leaves the child running";

  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  auto start = rt::Clock::now();
  // No deadline is given, and the cancel reaches this wait through a child token; without it the
  // call would last as long as the sleep.
  auto out = child->wait_output(token.child());
  canceller.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), WaitStatus::Cancelled);
  EXPECT_LT(rt::Clock::now() - start, kProcessPrompt);
  auto st = child->try_wait();
  ASSERT_TRUE(st) << "cancelling the collection ends the child";
  EXPECT_EQ(st->signal, SIGTERM);

  // Kept outside the block because the pid is needed after the Child is gone; the check below asks
  // once, without polling, so the destructor itself must have finished the job.
  pid_t pid;
  {
    auto dropped = Child::spawn(opts({"sleep", "100"}));
    ASSERT_TRUE(dropped);
    pid = dropped->pid();
  }
  EXPECT_TRUE(qm::test::process_ended(pid)) << "destroying a running child ends and reaps it";
}

}  // namespace
}  // namespace qm::proc
