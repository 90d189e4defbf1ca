// The path policy judges the place a path really leads to: symbolic links and ".." cannot hide
// a protected or sensitive location.
#include <gtest/gtest.h>

#include <fstream>

#include "agent-core/judgment/permission/classifier.h"
#include "agent-core/judgment/permission/path_policy.h"
#include "tests/permissions/temp_home.h"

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
