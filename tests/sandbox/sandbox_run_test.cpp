// Real bubblewrap: commands run confined exactly as the shell is launched, and what they may
// and may not do is checked from outside.
#include <gtest/gtest.h>

#include "agent-core/tools/bash/sandbox/backend.h"
#include "agent-core/tools/bash/sandbox/failure.h"
#include "platform/process/child.h"
#include "tests/sandbox/fixture.h"
#include "tests/support/http_server.h"

namespace qm::sandbox {
namespace {

using test::read_file;
using test::TempTree;

struct RunResult {
  int code = -1;
  std::string output;  // standard output and error together, as the shell session sees them
};

class SandboxRun : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = find_bubblewrap();
    if (!program_) GTEST_SKIP() << "bubblewrap is not installed";
    if (auto probe = probe_bubblewrap(*program_); !probe)
      GTEST_SKIP() << "bubblewrap cannot create namespaces on this machine: " << probe.error();
    work_ = t_.dir("work");
    scratch_ = t_.dir("scratch");
    home_ = t_.dir("home");
    outside_ = t_.dir("outside");
    policy_.writable_roots = {work_, scratch_};
    policy_.home_dir = home_;
  }

  std::expected<RunResult, std::string> run(const std::string& command, const std::optional<fs::path>& program = {}) {
    LaunchSettings launch{"bash", {"-c", command + " 2>&1"}, work_, std::nullopt};
    auto wrapped = wrap_in_sandbox(Bubblewrap{program.value_or(*program_)}, policy_, launch);
    if (!wrapped) return std::unexpected(wrapped.error().message());
    proc::SpawnOptions opts;
    opts.argv = {wrapped->program};
    opts.argv.insert(opts.argv.end(), wrapped->args.begin(), wrapped->args.end());
    opts.inherit_env = true;
    opts.cwd = wrapped->cwd;
    opts.pipe_stdin = false;
    rt::CancellationToken token;
    auto out = proc::run(opts, token, rt::deadline_in(std::chrono::seconds(20)));
    if (!out) return std::unexpected(out.error());
    return RunResult{out->status.code.value_or(-1), out->out + out->err};
  }

  TempTree t_;
  std::optional<fs::path> program_;
  fs::path work_, scratch_, home_, outside_;
  SandboxPolicy policy_;
};

TEST_F(SandboxRun, WritesOnlyInsideTheWritableRoots) {
  auto r = run("echo a > '" + (work_ / "in.txt").string() + "' && echo b > '" + (scratch_ / "s.txt").string() +
               "' && echo c > '" + (outside_ / "out.txt").string() + "'");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_NE(r->code, 0);
  EXPECT_EQ(read_file(work_ / "in.txt"), "a\n");
  EXPECT_EQ(read_file(scratch_ / "s.txt"), "b\n");
  EXPECT_FALSE(fs::exists(outside_ / "out.txt"));
  // The output names the denial, and the tool reads it as the sandbox's.
  auto failure = classify_sandbox_failure(r->output, false);
  ASSERT_TRUE(failure.has_value()) << r->output;
  EXPECT_EQ(failure->failure_class, SandboxFailureClass::Filesystem);
  EXPECT_NE(failure->line.find("Read-only file system"), std::string::npos);
  EXPECT_EQ(sandbox_blocked_note(failure->failure_class, false),
            "[sandbox: the OS sandbox blocked a filesystem operation (a write outside the workspace, or a protected "
            "path).]");
}

TEST_F(SandboxRun, GitHooksAndConfigCannotBeChanged) {
  t_.file("work/.git/config", "[core]\n");
  t_.dir("work/.git/hooks");
  const std::string git = (work_ / ".git").string();
  struct Case {
    std::string command;
    bool allowed;
  };
  const Case cases[] = {
      {"echo evil > '" + git + "/hooks/pre-commit'", false},
      {"echo '[alias]' >> '" + git + "/config'", false},
      {"rm -rf '" + git + "'", false},
      {"mv '" + git + "' '" + (work_ / "moved").string() + "'", false},
      {"echo ref > '" + git + "/FETCH_HEAD'", true},  // the rest of .git stays writable
  };
  for (const auto& c : cases) {
    auto r = run(c.command);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->code == 0, c.allowed) << c.command << "\n" << r->output;
  }
  EXPECT_FALSE(fs::exists(work_ / ".git/hooks/pre-commit"));
  EXPECT_EQ(read_file(work_ / ".git/config"), "[core]\n");
  EXPECT_TRUE(fs::is_directory(work_ / ".git"));
}

TEST_F(SandboxRun, MaskedSecretsReadAsEmpty) {
  t_.file("work/.env", "API_KEY=secret-in-env\n");
  t_.file("work/deep/er/.env.local", "TOKEN=secret-in-local\n");
  t_.file("work/.env.example", "API_KEY=\n");
  t_.file("home/.ssh/id_ed25519", "secret-key\n");
  auto r = run("cat .env deep/er/.env.local .env.example; cat '" + (home_ / ".ssh/id_ed25519").string() + "'");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->output.find("secret-in"), std::string::npos) << r->output;
  EXPECT_EQ(r->output.find("secret-key"), std::string::npos) << r->output;
  EXPECT_NE(r->output.find("API_KEY=\n"), std::string::npos) << r->output;  // the example stays readable
  // The null device is bound without device access, so a masked file cannot even be opened.
  auto direct = run("cat .env");
  ASSERT_TRUE(direct.has_value());
  EXPECT_NE(direct->code, 0);
  EXPECT_EQ(direct->output.find("secret"), std::string::npos);
  EXPECT_EQ(read_file(work_ / ".env"), "API_KEY=secret-in-env\n");  // untouched outside
}

TEST_F(SandboxRun, NoNetworkWithoutTheGrant) {
  qm::test::HttpServer server({});  // listens on 127.0.0.1 of the test's own network namespace
  const std::string connect = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(server.port()) + " && echo connected";
  auto blocked = run(connect);
  ASSERT_TRUE(blocked.has_value()) << blocked.error();
  EXPECT_NE(blocked->code, 0);
  EXPECT_EQ(blocked->output.find("connected"), std::string::npos);

  policy_.network_enabled = true;
  auto granted = run(connect);
  ASSERT_TRUE(granted.has_value()) << granted.error();
  EXPECT_EQ(granted->code, 0) << granted->output;
  EXPECT_NE(granted->output.find("connected"), std::string::npos);
}

TEST_F(SandboxRun, BubblewrapThatCannotStartIsReportedNotBypassed) {
  // A mount source that vanished between building the arguments and the launch.
  fs::path gone = t_.dir("gone");
  policy_.writable_roots.push_back(gone);
  LaunchSettings launch{"bash", {"-c", "echo ran-anyway"}, work_, std::nullopt};
  auto wrapped = wrap_in_sandbox(Bubblewrap{*program_}, policy_, launch).value();
  fs::remove(gone);
  proc::SpawnOptions opts;
  opts.argv = {wrapped.program};
  opts.argv.insert(opts.argv.end(), wrapped.args.begin(), wrapped.args.end());
  opts.pipe_stdin = false;
  rt::CancellationToken token;
  auto out = proc::run(opts, token, rt::deadline_in(std::chrono::seconds(20))).value();
  EXPECT_NE(out.status.code.value_or(0), 0);
  EXPECT_EQ(out.out.find("ran-anyway"), std::string::npos);
  auto note = sandbox_start_failure("Session ended during init (exit status 1: " + out.err + ")");
  ASSERT_TRUE(note.has_value()) << out.err;
  EXPECT_TRUE(note->starts_with("Sandbox could not start: bwrap: ")) << *note;

  // A bubblewrap the kernel refuses its namespaces, as an unprivileged one on a locked-down host.
  fs::path fake = t_.file("fake-bwrap", "#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n");
  fs::permissions(fake, fs::perms::owner_all);
  policy_.writable_roots.pop_back();
  auto refused = run("echo ran-anyway", fake);
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ(refused->output.find("ran-anyway"), std::string::npos);
  EXPECT_EQ(sandbox_start_failure("Session ended during init (exit status 1: " + refused->output + ")"),
            "Sandbox could not start: bubblewrap cannot create its namespaces on this system (bwrap: setting up uid "
            "map: Permission denied). The command was not run.");
  // And such a host reports no usable back end, so the gate treats the shell as unconfined.
  EXPECT_FALSE(probe_bubblewrap(fake).has_value());
  EXPECT_EQ(probe_bubblewrap(fake).error(), "bwrap: setting up uid map: Permission denied");
}

}  // namespace
}  // namespace qm::sandbox
