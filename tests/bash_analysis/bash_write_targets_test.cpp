// Write and deletion targets, shell-state changes, path scopes and the sandbox warning filter,
// on real folders and links in a temporary directory.
#include "agent-core/judgment/bash/bash_write_targets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qm::bash {
namespace {

using V = std::vector<std::string>;

// Results come in the order the function reports them, redirections before command operands, so
// "/usr/bin/touch x 2> err.log" gives err.log and then x. A copied descriptor such as 2>&1 and the
// null device are no targets, but >& followed by a name is. A copy counts only its destination, so
// "cp a", which has none, gives nothing.
TEST(WriteTargets, Table) {
  // Rows whose text could mislead a plain search: the "cp a b" in the here-document body is data,
  // so only f.txt counts, and the quoted semicolon in 'a;b' starts no new command. "timeout 5 tee
  // out" must be looked through to the command it starts.
  const std::vector<std::pair<std::string, V>> cases = {
      {"echo a > out.txt 2>&1", {"out.txt"}},
      {"echo a > out.txt 2>&1 2> /dev/null", {"out.txt"}},
      {"cat x >> 'my file'", {"my file"}},
      {"ls >&2", {}},
      {"ls >& log", {"log"}},
      {"cp -r src dst", {"dst"}},
      {"cp -t /tmp/d a b", {"/tmp/d"}},
      {"mv --target-directory=/x a", {"/x"}},
      {"cp a", {}},
      {"touch -c a b", {"a", "b"}},
      {"tee -a log.txt", {"log.txt"}},
      {"timeout 5 tee out", {"out"}},
      {"cat <<EOF > f.txt\ncp a b\nEOF\n", {"f.txt"}},
      {"echo 'a;b' ; touch c", {"c"}},
      {"/usr/bin/touch x 2> err.log", {"err.log", "x"}},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(write_targets(command), expected) << command;
}

TEST(WriteTargets, FallbackScanWithoutAParse) {
  // Longer than the parser accepts: the redirections come from the text scan.
  std::string pad(kMaxParsedCommandBytes, 'x');
  // The scan must still tell >&3, a descriptor, from >&file, a file, and strip the quotes of 'out
  // file' without splitting at its blank.
  EXPECT_EQ(write_targets("echo " + pad + " > 'out file' 2>&1 >&3 >&file >/dev/null"),
            (V{"out file", "file"}));
}

// After -- a word with a leading dash is an operand, hence -weird, while the -- itself is never a
// target. Operands are gathered from each simple command, and /bin/rm counts as rm.
TEST(DeletionTargets, Table) {
  const std::vector<std::pair<std::string, V>> cases = {
      {"rm -rf -- -weird 'x'", {"-weird", "x"}},
      {"rm -f x -- y", {"x", "y"}},
      {"rm 'a b'", {"a", "b"}},
      {"sudo rm x", {}},
      {"ls && /bin/rm -r build; shred -u key", {"build", "key"}},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(deletion_targets(command), expected) << command;
}

TEST(SplitSimpleCommands, SeparatorsAndRedirections) {
  // The & in 2>&1 and in &> belongs to a redirection and must not split, while a lone & does.
  // Blanks around the separators stay in the pieces.
  EXPECT_EQ(split_simple_commands("a 2>&1 && b &> f | c; d & e"), (V{"a 2>&1 ", " b &> f ", " c", " d ", " e"}));
  // Nothing between two semicolons still gives an empty piece, so a caller has to cope with empty
  // strings.
  EXPECT_EQ(split_simple_commands("a;;b"), (V{"a", "", "b"}));
  EXPECT_EQ(split_simple_commands("echo \"x;y\" 'p|q'"), (V{"echo \"x;y\" 'p|q'"}));
}

// The dot counts only as a command name: "ls; . x" sources a file, "ls ./x" and "echo a.b" do not.
// $CMD counts because its name is unknown until the shell expands it.
TEST(ShellState, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"cd src && make", true}, {"source env.sh", true}, {". ./env.sh", true}, {"ls; . x", true},
      {"echo a.b", false},      {"make -C dir", false},  {"ls ./x", false},     {"$CMD", true},
      {"trap 'x' EXIT", true},  {"echo cdrom", false},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(changes_shell_state(command), expected) << command;
  // A plain ls, but too long to parse, so the answer falls to the careful side.
  EXPECT_TRUE(changes_shell_state("ls " + std::string(kMaxParsedCommandBytes, 'a')));
}

// w serves as the workspace, s as a second root, and outside lies beyond both. w/link leads to
// outside, so a path can look as if it were in the workspace while its file is not.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory is made canonical first, since the expected paths are compared with
    // resolved ones and would differ if it were itself reached through a link.
    root_ = fs::canonical(fs::temp_directory_path()) /
            ("qm-bash-targets-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "w");
    fs::create_directories(root_ / "s");
    fs::create_directories(root_ / "outside");
    // The unnamed stream closes at the end of the statement, so the file exists before a test uses
    // the folder.
    std::ofstream(root_ / "outside" / "old.bak") << "x";
    fs::create_directory_symlink(root_ / "outside", root_ / "w" / "link");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(TempTree, ScopeHoldsRootsAndResolvesFinalLinks) {
  PathScope scope = new_path_scope(root_ / "w", {root_ / "s"});
  EXPECT_TRUE(scope_contains(scope, root_ / "s" / "out.log"));
  EXPECT_TRUE(scope_contains(scope, root_ / "w"));
  EXPECT_FALSE(scope_contains(scope, root_ / "outside"));
  // With false the final link is judged by where it sits, in w; with true, by where it leads.
  EXPECT_TRUE(is_inside_path_scope(scope, root_ / "w" / "link", false));
  EXPECT_FALSE(is_inside_path_scope(scope, root_ / "w" / "link", true));
  // The path begins with w as text, yet its .. leaves it.
  EXPECT_FALSE(is_inside_path_scope(scope, root_ / "w" / ".." / "outside" / "x", true));
}

TEST_F(TempTree, ResolveAndNormalize) {
  EXPECT_EQ(resolve_target_path("y", fs::path("/w")), fs::path("/w/y"));
  EXPECT_EQ(resolve_target_path("/abs", fs::path("/w")), fs::path("/abs"));
  if (const char* home = std::getenv("HOME")) {
    EXPECT_EQ(resolve_target_path("\"~/x\"", std::nullopt), fs::path(home) / "x");
  }
  EXPECT_EQ(normalize_target_path("out.txt", true), fs::path("out.txt"));
  // The link is followed before .. is applied: link/new/../f becomes outside/new/../f and then
  // outside/f, although new does not exist.
  EXPECT_EQ(normalize_target_path(root_ / "w" / "link" / "new" / ".." / "f", false),
            root_ / "outside" / "f");
  EXPECT_EQ(canonicalize_existing_prefix(root_ / "w" / "link" / "a" / ".." / "b"), root_ / "outside" / "b");
}

TEST_F(TempTree, WritesOutsideRoots) {
  fs::path w = root_ / "w";
  std::string out = (root_ / "outside" / "a").string();
  // The same file named twice is listed once.
  EXPECT_EQ(writes_outside_roots("echo x > " + out + " > " + out, w, std::nullopt, {}), (std::vector{fs::path(out)}));
  EXPECT_TRUE(writes_outside_roots("echo x > $OUT; cp a $D", w, std::nullopt, {}).empty());
  EXPECT_TRUE(writes_outside_roots("echo x > in.txt > /dev/null", w, std::nullopt, {}).empty());
  // The path reported is the resolved one, not the text in the command.
  EXPECT_EQ(writes_outside_roots("echo x > link/f", w, std::nullopt, {}), (std::vector{root_ / "outside" / "f"}));
  EXPECT_TRUE(writes_outside_roots("echo x > " + out, std::nullopt, std::nullopt, {}).empty());
}

TEST_F(TempTree, FirstDeletionOutsideRoots) {
  fs::path w = root_ / "w";
  std::string glob = (root_ / "outside").string() + "/*.bak";
  // A pattern is reported as the folder that holds its matches. The empty last part gives the
  // expected path its trailing slash, without which the two paths would not compare equal.
  EXPECT_EQ(first_deletion_outside_roots("rm " + glob, w, std::nullopt, {}), root_ / "outside" / "");
  EXPECT_EQ(first_deletion_outside_roots("rm *.log", w, std::nullopt, {}), std::nullopt);
  // A path that does not exist leaves nothing to delete, so no finding.
  EXPECT_EQ(first_deletion_outside_roots("rm -rf " + (root_ / "missing").string(), w, std::nullopt, {}),
            std::nullopt);
  // The result is joined to the working directory but keeps its .. unresolved.
  EXPECT_EQ(first_deletion_outside_roots("rm -rf ../outside", w, std::nullopt, {}), w / ".." / "outside");
}

// A message means the path is protected, nullopt that it is not.
const ProtectedWriteCheck kProtected = [](const fs::path& p) -> std::optional<std::string> {
  std::string s = p.string();
  if (s.starts_with("/etc") || s.find(".bashrc") != std::string::npos) return "Write blocked";
  return std::nullopt;
};

TEST_F(TempTree, SandboxFilter) {
  SandboxWriteContext ctx{{root_ / "w"}, root_ / "w", true, true};
  auto filter = [&](const std::string& cmd, const SandboxWriteContext& c) {
    return filter_warnings_for_sandbox(cmd, analyze_command_cached(cmd), c, kProtected);
  };
  const std::string out_msg =
      "[security notice] Command contains output redirection (>) which could write to arbitrary files";
  EXPECT_EQ(filter("echo hi > out.txt", ctx), std::nullopt);
  // The ~ has to be expanded before the protected check can see the path.
  EXPECT_EQ(filter("echo hi > ~/.bashrc", ctx), out_msg);
  EXPECT_EQ(filter("echo hi > /dev/null", ctx), std::nullopt);
  EXPECT_EQ(filter("echo hi > /dev/sdb1", ctx), out_msg);
  EXPECT_TRUE(filter("cat < in.txt", ctx).has_value());
  EXPECT_EQ(filter("cat <<EOF > notes.txt\none\ntwo\nEOF\n", ctx), std::nullopt);
  // Only the redirection warning is dropped; the other stays alone, without the count suffix.
  EXPECT_EQ(filter("echo {a,b} > out.txt", ctx),
            "[security notice] Command contains brace expansion that could alter command parsing");
  SandboxWriteContext unknown = ctx;
  // Without a known working directory the relative out.txt cannot be placed, so its warning stays.
  unknown.working_directory_known = false;
  EXPECT_EQ(filter("echo hi > out.txt", unknown), out_msg);
  SandboxWriteContext no_sandbox = ctx;
  // With no sandbox to confine the write, even one inside the workspace keeps its warning.
  no_sandbox.sandbox_applies = false;
  EXPECT_EQ(filter("echo hi > out.txt", no_sandbox), out_msg);
  EXPECT_EQ(filter("ls", ctx), std::nullopt);
}

}  // namespace
}  // namespace qm::bash
