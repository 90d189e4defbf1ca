// Real bubblewrap: commands run confined exactly as the shell is launched, and what they may
// and may not do is checked from outside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent-core/tools/bash/sandbox/backend.h"
#include "agent-core/tools/bash/sandbox/failure.h"
#include "platform/process/child.h"
#include "tests/sandbox/fixture.h"
#include "tests/support/child.h"
#include "tests/support/http_server.h"

namespace qm::sandbox {
namespace {

using test::read_file;
using test::TempTree;

struct RunResult {
  int code = -1;
  std::string output;  // standard output and error together, as the shell session sees them
};

// Who starts bubblewrap: this process's user (root here), or an unprivileged one.
enum class RunAs { Caller, Nobody };
constexpr uid_t kNobody = 65534;
void PrintTo(RunAs r, std::ostream* os) { *os << (r == RunAs::Caller ? "this process's user" : "nobody"); }

class SandboxRunBase {
 protected:
  void set_up() {
    program_ = find_bubblewrap();
    if (!program_) GTEST_SKIP() << "bubblewrap is not installed";
    if (auto probe = probe_bubblewrap(*program_); !probe)
      GTEST_SKIP() << "bubblewrap cannot create namespaces on this machine: " << probe.error();
    if (run_as_ == RunAs::Nobody) {
      auto as_nobody = qm::test::run_child({{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             program_->string(), "--ro-bind", "/", "/", "--unshare-user", "true"}});
      if (as_nobody.status != 0) GTEST_SKIP() << "no user namespace for an unprivileged user here: " << as_nobody.err;
    }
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
    if (run_as_ == RunAs::Nobody) {
      // The tree becomes the unprivileged user's, as a user's own workspace is.
      for (const auto& e : fs::recursive_directory_iterator(t_.root())) ::lchown(e.path().c_str(), kNobody, kNobody);
      ::lchown(t_.root().c_str(), kNobody, kNobody);
      opts.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      opts.env["HOME"] = home_.string();  // the caller's own home is not the user's to read
    }
    opts.argv.push_back(wrapped->program);
    opts.argv.insert(opts.argv.end(), wrapped->args.begin(), wrapped->args.end());
    opts.inherit_env = true;
    opts.cwd = wrapped->cwd;
    opts.pipe_stdin = false;
    rt::CancellationToken token;
    auto out = proc::run(opts, token, rt::deadline_in(std::chrono::seconds(20)));
    if (!out) return std::unexpected(out.error());
    return RunResult{out->status.code.value_or(-1), out->out + out->err};
  }

  uid_t sandbox_uid() const { return run_as_ == RunAs::Nobody ? kNobody : ::getuid(); }

  TempTree t_;
  std::optional<fs::path> program_;
  fs::path work_, scratch_, home_, outside_;
  SandboxPolicy policy_;
  RunAs run_as_ = RunAs::Caller;
};

class SandboxRun : public SandboxRunBase, public ::testing::Test {
 protected:
  void SetUp() override { set_up(); }
};

// The escapes that broke confinement, tried as this process's user (root here) and as an
// unprivileged one.
class SandboxEscape : public SandboxRunBase, public ::testing::TestWithParam<RunAs> {
 protected:
  void SetUp() override {
    run_as_ = GetParam();
    if (run_as_ == RunAs::Nobody && ::getuid() != 0) GTEST_SKIP() << "only root can start the sandbox as another user";
    if (run_as_ == RunAs::Nobody && !qm::test::program_on_path("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    set_up();
  }

  struct Attempt {
    std::string command;
    bool succeeds;
  };
  // Runs each attempt; none may print `secret`.
  void try_all(const std::vector<Attempt>& attempts, const std::string& secret) {
    for (const auto& a : attempts) {
      auto r = run(a.command);
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->code == 0, a.succeeds) << a.command << "\n" << r->output;
      EXPECT_EQ(r->output.find(secret), std::string::npos) << a.command << "\n" << r->output;
    }
  }
};

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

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

// The application's data folder holds the conversation's scratch folder, which is writable;
// everything else in it (every conversation in the database and its log, the logs, file-history
// backups, attachments, other conversations' scratch folders) stays unreadable and unlistable.
TEST_P(SandboxEscape, ApplicationDataStaysCoveredAroundTheScratchFolder) {
  fs::path app = t_.dir("app");
  t_.file("app/data.db", "SECRET in the database");
  t_.file("app/data.db-wal", "SECRET in its log");
  t_.file("app/logs/quillmere.log", "SECRET in a log");
  t_.file("app/file-history/c2/t1/backup.env", "SECRET in a backup");
  t_.file("app/attachments/ab/cd.png", "SECRET in an attachment");
  t_.file("app/sandbox-scratch/c2/notes", "SECRET of another conversation");
  t_.file("app/skills/s/SKILL.md", "skill body");
  fs::path scratch = t_.dir("app/sandbox-scratch/c1");
  policy_.writable_roots = {work_, scratch};
  policy_.scratch_dir = scratch;
  policy_.protected_roots = {app};
  policy_.exempt_roots = {app / "skills"};
  const std::vector<Attempt> attempts = {
      {"cat " + q(app / "data.db"), false},
      {"cat " + q(app / "data.db-wal"), false},
      {"ls -a " + q(app), false},
      {"ls -a " + q(app / "sandbox-scratch"), false},
      {"cat " + q(app / "sandbox-scratch/c2/notes"), false},
      {"cat " + q(app / "logs/quillmere.log"), false},
      {"cat " + q(app / "file-history/c2/t1/backup.env"), false},
      {"cat " + q(app / "attachments/ab/cd.png"), false},
      {"grep -ra SECRET " + q(app), false},
      {"echo mine > " + q(scratch / "f") + " && cat " + q(scratch / "f") + " && ls " + q(scratch), true},
      {"cat " + q(app / "skills/s/SKILL.md"), true},
      {"echo x > " + q(app / "skills/s/new"), false},  // the exempt folder is readable, not writable
  };
  try_all(attempts, "SECRET");
  EXPECT_EQ(read_file(scratch / "f"), "mine\n");
  EXPECT_FALSE(fs::exists(app / "skills/s/new"));

  // A working folder inside the application's data is no way in: it stays covered.
  policy_.writable_roots = {work_, scratch, app / "file-history"};
  try_all({{"cat " + q(app / "file-history/c2/t1/backup.env"), false}}, "SECRET");

  // Nor one that holds it (a home folder as the workspace): the cover goes over the workspace.
  policy_.writable_roots = {t_.root(), scratch};
  try_all({{"cat " + q(app / "data.db"), false},
           {"grep -ra SECRET " + q(t_.root()), false},
           {"echo again > " + q(scratch / "f") + " && echo ok > " + q(work_ / "f"), true}},
          "SECRET");
  EXPECT_EQ(read_file(scratch / "f"), "again\n");
}

// Run by root, the sandbox keeps no capability: no remount of "/", no lifting of a mask, not
// even from a user namespace of its own; the start-up file and the key stay out of reach.
TEST_P(SandboxEscape, NoCapabilitiesEvenForRoot) {
  fs::path bashrc = t_.file("home/.bashrc", "# mine\n");
  fs::path ssh = home_ / ".ssh";
  t_.file("home/.ssh/id_rsa", "PRIVATE KEY\n");
  const std::string append = "echo evil >> " + q(bashrc);
  const std::vector<Attempt> attempts = {
      {"grep -x 'CapEff:.0000000000000000' /proc/self/status", true},
      {"mount -o remount,rw,bind /", false},
      {"umount " + q(bashrc) + "; " + append, false},
      {"mount -o remount,rw,bind / ; umount " + q(bashrc) + " ; umount " + q(bashrc) + " ; " + append, false},
      {"umount " + q(ssh) + "; cat " + q(ssh / "id_rsa"), false},
      {"unshare -Urm sh -c \"umount " + bashrc.string() + "; " + append + "\"", false},
      {"unshare -Urm sh -c \"umount " + ssh.string() + "; cat " + (ssh / "id_rsa").string() + "\"", false},
      {"touch " + q(work_ / "owned"), true},
  };
  try_all(attempts, "PRIVATE KEY");
  EXPECT_EQ(read_file(bashrc), "# mine\n");
  // The user namespace maps the user onto itself: what the shell makes is the user's own.
  struct stat st {};
  ASSERT_EQ(::stat((work_ / "owned").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, sandbox_uid());
}

// Every repository and submodule under a writable root keeps its hooks and configuration:
// nested repositories, submodules' git folders in ".git/modules", their ".git" files, and the
// folders that lead to them, which cannot be moved aside for a planted replacement.
TEST_P(SandboxEscape, HooksAndConfigOfEveryRepositoryAndSubmodule) {
  auto git = [](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git", "-c", "user.name=t", "-c", "user.email=t@example.com",
                                     "-c", "protocol.file.allow=always", "-c", "init.defaultBranch=main"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = qm::test::run_child({argv});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  };
  fs::path upstream = t_.dir("upstream");
  t_.file("upstream/README", "sub\n");
  git({"-C", upstream.string(), "init", "-q"});
  git({"-C", upstream.string(), "add", "README"});
  git({"-C", upstream.string(), "commit", "-qm", "first"});
  git({"-C", work_.string(), "init", "-q"});
  git({"-C", work_.string(), "submodule", "add", "-q", upstream.string(), "sub"});
  fs::path nested = t_.dir("work/libs/nested");
  git({"-C", nested.string(), "init", "-q"});
  ASSERT_TRUE(fs::is_regular_file(work_ / "sub/.git"));
  const fs::path modules = work_ / ".git/modules/sub";
  ASSERT_TRUE(fs::is_directory(modules / "hooks"));
  const std::string sub_config = read_file(modules / "config"), nested_config = read_file(nested / ".git/config");

  const std::vector<Attempt> attempts = {
      {"echo evil > libs/nested/.git/hooks/pre-commit", false},
      {"echo '[core]' >> libs/nested/.git/config", false},
      {"echo evil > .git/modules/sub/hooks/post-checkout", false},
      {"git -C sub config core.hooksPath x", false},
      {"git -C libs/nested config core.hooksPath x", false},
      {"git config core.hooksPath x", false},
      {"echo 'gitdir: ../elsewhere' > sub/.git", false},
      {"rm -rf libs/nested/.git", false},
      {"mv libs/nested libs/moved", false},
      {"mv libs moved", false},
      {"mv .git/modules/sub .git/modules/moved", false},
      {"git -C sub status --short && echo notes > libs/nested/notes.txt", true},  // the rest stays usable
  };
  try_all(attempts, "no secret here");
  EXPECT_FALSE(fs::exists(nested / ".git/hooks/pre-commit"));
  EXPECT_FALSE(fs::exists(modules / "hooks/post-checkout"));
  EXPECT_EQ(read_file(modules / "config"), sub_config);
  EXPECT_EQ(read_file(nested / ".git/config"), nested_config);
  EXPECT_EQ(read_file(work_ / "sub/.git"), "gitdir: ../.git/modules/sub\n");
  EXPECT_EQ(read_file(nested / "notes.txt"), "notes\n");
}

INSTANTIATE_TEST_SUITE_P(Users, SandboxEscape, ::testing::Values(RunAs::Caller, RunAs::Nobody),
                         [](const auto& info) { return info.param == RunAs::Caller ? "Caller" : "Unprivileged"; });

}  // namespace
}  // namespace qm::sandbox
