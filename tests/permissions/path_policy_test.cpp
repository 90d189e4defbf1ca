// The path policy judges the place a path really leads to: symbolic links and ".." cannot hide
// a protected or sensitive location.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "agent-core/judgment/permission/classifier.h"
#include "agent-core/judgment/permission/path_policy.h"
#include "tests/permissions/temp_home.h"
#include "tests/support/child.h"

namespace qm::permission_test {
namespace {

using namespace qm::permission;

TEST(PathPolicy, WriteThroughALinkInTheWorkspaceIsJudgedWhereItLeads) {
  TempHome t;
  fs::create_directories(t.home() / ".ssh");
  fs::create_symlink(t.home() / ".ssh", t.workspace() / "keys");
  fs::create_symlink("/etc", t.workspace() / "sys");

  EXPECT_EQ(check_protected_write_path(t.workspace() / "keys" / "authorized_keys"),
            "Write blocked: protected user file (~/.ssh/)");
  EXPECT_EQ(check_protected_write_path(t.workspace() / "sys" / "hosts"),
            "Write blocked: protected system directory (" + (t.workspace() / "sys" / "hosts").string() + ")");
  EXPECT_EQ(check_protected_write_path(t.workspace() / "notes.txt"), std::nullopt);

  // The write tool and bash are refused in every mode, yolo included.
  for (GateMode mode : {GateMode::Ask, GateMode::Judged, GateMode::Yolo}) {
    ToolCallContext ctx;
    ctx.workspace = t.workspace();
    auto write = classify_tool_call(mode, ctx, "write", {{"path", "keys/authorized_keys"}, {"content", "x"}}, {});
    ASSERT_TRUE(std::holds_alternative<Blocked>(write)) << static_cast<int>(mode);
    EXPECT_EQ(std::get<Blocked>(write).message, "Write blocked: protected user file (~/.ssh/)");
    ctx.sandbox_enabled = true;
    auto shell = classify_tool_call(mode, ctx, "bash", {{"command", "echo key >> keys/authorized_keys"}}, {});
    ASSERT_TRUE(std::holds_alternative<Blocked>(shell)) << static_cast<int>(mode);
  }
}

TEST(PathPolicy, DotDotIsResolvedBeforeAnyRule) {
  TempHome t;
  EXPECT_EQ(check_protected_write_path("/work/../etc/passwd"),
            "Write blocked: protected system directory (/work/../etc/passwd)");
  EXPECT_EQ(check_protected_write_path("/etc"), std::nullopt);
  EXPECT_EQ(check_protected_write_path("/srv/repo/.git/config"), "Write blocked: protected repository path (.git/config)");
  EXPECT_EQ(check_protected_write_path("/srv/repo/.git/config.lock"), std::nullopt);
  EXPECT_EQ(check_protected_write_path("/srv/repo/.git/hooks/pre-commit"),
            "Write blocked: protected repository path (.git/hooks/)");
  EXPECT_EQ(check_protected_write_path(t.home() / ".bashrc.bak"), "Write blocked: protected user file (~/.bashrc)");
  EXPECT_EQ(check_protected_write_path(t.home() / ".sshx"), std::nullopt);
}

TEST(PathPolicy, SensitiveReadsFollowLinksAndKeepTheirCategories) {
  TempHome t;
  fs::create_directories(t.home() / ".aws");
  std::ofstream(t.home() / ".aws" / "credentials") << "secret";
  fs::create_symlink(t.home() / ".aws" / "credentials", t.workspace() / "creds");

  EXPECT_EQ(read_block_reason(t.workspace() / "creds"), "Read blocked: cloud and tool credentials (~/.aws)");
  EXPECT_EQ(read_block_reason(t.home() / ".ssh" / "id_rsa"), "Read blocked: cloud and tool credentials (~/.ssh)");
  // Shell configuration guards writes only.
  EXPECT_EQ(read_block_reason(t.home() / ".bashrc"), std::nullopt);
  EXPECT_EQ(read_block_reason("/etc/shadow"), "Read blocked: sensitive system file (/etc/shadow)");
  EXPECT_EQ(read_block_reason("/etc/shadowed"), std::nullopt);

  struct Case {
    const char* name;
    std::optional<std::string> reason;
  };
  for (const Case& c : {Case{".env", "Read blocked: secrets file (.env)"},
                        Case{".env.local", "Read blocked: secrets file (.env.local)"}, Case{".env.example", {}},
                        Case{".env.", {}}, Case{"env", {}}}) {
    EXPECT_EQ(read_block_reason(t.workspace() / c.name), c.reason) << c.name;
  }
}

// The forms of one key's path that read like other places: each reaches ~/.ssh/id_rsa when the
// kernel walks it, so each is refused as the absolute path is, and a write that would create a
// file there (or in another guarded place) is judged by where it lands.
TEST(PathPolicy, EveryFormThatReachesAGuardedPlaceIsJudgedThere) {
  TempHome t;
  fs::create_directories(t.home() / ".ssh");
  fs::create_directories(t.home() / ".aws");
  std::ofstream(t.home() / ".ssh" / "id_rsa") << "KEY";
  fs::create_directories(t.workspace() / "sub");
  fs::create_symlink(t.workspace() / "sub", t.workspace() / "down");
  const fs::path key = t.home() / ".ssh" / "id_rsa";
  fs::path up;  // from the process's folder to the root
  for (const auto& part : fs::current_path().relative_path()) {
    (void)part;
    up /= "..";
  }
  const fs::path relative_key = up / key.relative_path();
  // "down" leads to work/sub, so "down/../../.ssh" climbs from work/sub to the home.
  const fs::path climbed = t.workspace() / "down" / ".." / ".." / ".ssh" / "id_rsa";
  const int fd = ::open(key.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string via_fd = "/proc/self/fd/" + std::to_string(fd);
  const std::string reason = "Read blocked: cloud and tool credentials (~/.ssh)";
  for (const fs::path& p : {key, relative_key, "/proc/self/cwd" / relative_key,
                            "/proc/self/root" / key.relative_path(), fs::path(via_fd), climbed}) {
    EXPECT_EQ(read_block_reason(p), reason) << p;
    auto m = classify_path_against_policy(p);
    ASSERT_TRUE(m) << p;
    EXPECT_EQ(m->matched, "~/.ssh") << p;
  }
  ::close(fd);

  // A file that does not exist yet is judged by its deepest existing folder.
  const fs::path new_key = "/proc/self/cwd" / up / (t.home() / ".ssh" / "new_key").relative_path();
  EXPECT_EQ(check_protected_write_path(new_key), "Write blocked: protected user file (~/.ssh/)");
  const fs::path new_rc = "/proc/self/cwd" / up / (t.home() / ".bashrc").relative_path();
  EXPECT_EQ(check_protected_write_path(new_rc), "Write blocked: protected user file (~/.bashrc)");
  auto cred = classify_credential_path(load_path_policy(), "/proc/self/cwd" / up / (t.home() / ".aws/config").relative_path());
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->matched, "~/.aws");
  // What stays harmless stays allowed: a file of the workspace through the same forms.
  std::ofstream(t.workspace() / "notes.txt") << "n";
  EXPECT_EQ(read_block_reason("/proc/self/cwd" / up / (t.workspace() / "notes.txt").relative_path()), std::nullopt);
  EXPECT_EQ(check_protected_write_path(t.workspace() / "down" / "x.txt"), std::nullopt);
}

// Through another mount namespace's /proc links no text of ours says what is opened: reads and
// writes that way are refused, naming the link.
TEST(PathPolicy, AnotherNamespacesViewIsRefused) {
  if (qm::test::run_child({{"bwrap", "--ro-bind", "/", "/", "true"}}).status != 0)
    GTEST_SKIP() << "bubblewrap cannot run here, so no second mount namespace can be made";
  TempHome t;
  qm::test::ChildProcess sandboxed(
      {{"bwrap", "--ro-bind", "/", "/", "--tmpfs", "/tmp", "sh", "-c", "echo pid=$$; exec sleep 60"}});
  auto line = sandboxed.wait_for_line("pid=", std::chrono::seconds(20));
  ASSERT_TRUE(line) << sandboxed.err();
  const std::string root = "/proc/" + line->substr(4) + "/root";
  const fs::path key = fs::path(root) / (t.home() / ".ssh" / "id_rsa").relative_path();
  EXPECT_EQ(read_block_reason(key), "Read blocked: another process's view of the file system (" + root + ")");
  EXPECT_EQ(read_block_reason(fs::path(root) / "etc" / "hostname"),
            "Read blocked: another process's view of the file system (" + root + ")");
  EXPECT_EQ(check_protected_write_path(fs::path(root) / "tmp" / "x"),
            "Write blocked: another process's view of the file system (" + root + ")");
  sandboxed.kill();
}

// "Inside the workspace" is decided by where a path lands: a ".." after a link that leads out
// does not climb back in.
TEST(PathHelpers, InsideMeansWhereTheKernelLands) {
  TempHome t;
  fs::create_directories(t.root() / "elsewhere" / "deep");
  fs::create_symlink(t.root() / "elsewhere" / "deep", t.workspace() / "out");
  EXPECT_FALSE(resolves_inside(t.workspace() / "out" / ".." / "x.txt", t.workspace()));
  EXPECT_EQ(canonicalize_best_effort(t.workspace() / "out" / ".." / "x.txt"), t.root() / "elsewhere" / "x.txt");
  EXPECT_TRUE(resolves_inside(t.workspace() / "sub" / ".." / "x.txt", t.workspace()));
}

TEST(PathPolicy, ApplicationDataIsProtectedExceptItsExemptFolder) {
  TempHome t;
  fs::path app = t.root() / "appdata";
  register_protected_app_root(app);
  register_exempt_app_root(app / "skills");
  EXPECT_EQ(read_block_reason(app / "data.db"), "Read blocked: Quillmere app data (" + app.string() + ")");
  EXPECT_EQ(read_block_reason(app / "skills" / "a.md"), std::nullopt);
  auto m = classify_credential_path(load_path_policy(), app / "x");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->label, "Quillmere app data");
}

TEST(PathHelpers, CanonicalFormsAndInsideTests) {
  TempHome t;
  EXPECT_EQ(canonicalize_best_effort("relative/x"), std::nullopt);
  EXPECT_EQ(canonicalize_best_effort(t.workspace() / "a" / "." / "b" / ".." / "c"), t.workspace() / "a" / "c");
  EXPECT_TRUE(resolves_inside(t.workspace() / "sub" / "f.txt", t.workspace()));
  EXPECT_FALSE(resolves_inside(t.workspace(), t.workspace()));
  EXPECT_FALSE(resolves_inside("../w2/x", t.workspace()));
  fs::create_symlink(t.root(), t.workspace() / "out");
  EXPECT_FALSE(resolves_inside(t.workspace() / "out" / "x", t.workspace()));

  auto moved = resolve_command_workdir("sub", fs::path("/w"), true);
  EXPECT_EQ(moved.dir, fs::path("/w/sub"));
  EXPECT_FALSE(moved.known);
  EXPECT_TRUE(resolve_command_workdir("/tmp", fs::path("/w"), true).known);
  EXPECT_EQ(file_url_to_path("file://localhost/tmp/a%20b"), fs::path("/tmp/a b"));
  EXPECT_EQ(file_url_to_path("https://x/y"), std::nullopt);
}

}  // namespace
}  // namespace qm::permission_test
