#include <gtest/gtest.h>

#include <algorithm>

#include "agent-core/tools/bash/sandbox/bubblewrap.h"
#include "tests/sandbox/fixture.h"

namespace qm::sandbox {
namespace {

using test::TempTree;
using Args = std::vector<std::string>;

bool contains_run(const Args& args, const Args& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

std::string s(const fs::path& p) { return p.string(); }

const Args kFixed = {"--die-with-parent", "--ro-bind", "/", "/", "--dev", "/dev", "--unshare-user",
                     "--unshare-pid", "--proc", "/proc", "--new-session", "--cap-drop", "ALL"};

// A workspace repository, the conversation's scratch folder inside the application's data
// folder (beside another conversation's and the exempt skills folder), and a home with
// start-up files and keys.
TEST(BubblewrapArgs, FullArgumentListInOrder) {
  TempTree t;
  fs::path work = t.dir("work"), home = t.dir("home"), app = t.dir("app");
  fs::path scratch = t.dir("app/sandbox-scratch/c1");
  t.file("work/.git/config", "[core]");
  t.dir("work/.git/hooks");
  t.file("work/.env", "SECRET=1");
  t.file("work/.env.example", "SECRET=");
  t.file("work/a/b/c/.env.production", "SECRET=2");
  t.file("work/node_modules/pkg/.env", "x");
  t.file("app/sandbox-scratch/c1/.env", "SECRET=3");
  t.file("app/sandbox-scratch/c2/notes");
  t.file("home/.bashrc");
  t.file("home/.gitconfig");
  t.file("home/.ssh/id_ed25519", "key");
  t.dir("app/skills");
  t.dir("app/logs");
  t.file("app/data.db");

  SandboxPolicy p;
  p.writable_roots = {work, scratch};
  p.scratch_dir = scratch;
  p.home_dir = home;
  p.protected_roots = {app};
  p.exempt_roots = {app / "skills"};
  auto roots = validate_writable_roots(p.writable_roots).value();

  Args want = kFixed;
  Args rest = {"--bind", s(work), s(work), "--bind", s(scratch), s(scratch),
               "--bind", s(work / ".git"), s(work / ".git"),
               "--ro-bind", s(work / ".git/hooks"), s(work / ".git/hooks"),
               "--ro-bind", s(work / ".git/config"), s(work / ".git/config"),
               "--ro-bind", s(home / ".bashrc"), s(home / ".bashrc"),
               "--ro-bind", s(home / ".ssh"), s(home / ".ssh"),
               "--ro-bind", s(home / ".gitconfig"), s(home / ".gitconfig")};
  want.insert(want.end(), rest.begin(), rest.end());
  for (const char* sys : {"/etc/gshadow", "/etc/master.passwd", "/etc/shadow"})
    if (fs::exists(sys)) want.insert(want.end(), {"--ro-bind", "/dev/null", sys});
  // The whole application folder is covered (files made later included), crossable but not
  // listable; then its exceptions are bound back: the conversation's scratch folder writable,
  // the skills read-only; and the secret file inside the scratch folder is covered again.
  Args masks = {"--perms", "0111", "--tmpfs", s(app),
                "--ro-bind", "/dev/null", s(home / ".bashrc"),
                "--perms", "0000", "--tmpfs", s(home / ".ssh"),
                "--ro-bind", "/dev/null", s(work / ".env"),
                "--ro-bind", "/dev/null", s(work / "a/b/c/.env.production"),
                "--perms", "0111", "--dir", s(app / "sandbox-scratch"),
                "--bind", s(scratch), s(scratch),
                "--ro-bind", s(app / "skills"), s(app / "skills"),
                "--ro-bind", "/dev/null", s(scratch / ".env")};
  want.insert(want.end(), masks.begin(), masks.end());
  want.insert(want.end(), {"--unshare-net", "--chdir", s(work), "--"});

  auto got = bubblewrap_args(p, roots, work);
  EXPECT_EQ(got, want);
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i)
    if (i >= got.size() || i >= want.size() || got[i] != want[i]) {
      std::string tail;
      for (std::size_t k = i; k < got.size(); ++k) tail += got[k] + " ";
      ADD_FAILURE() << "first difference at " << i << ": " << tail;
      break;
    }

  p.network_enabled = true;
  auto with_net = bubblewrap_args(p, roots, work);
  EXPECT_EQ(std::count(with_net.begin(), with_net.end(), "--unshare-net"), 0);
  EXPECT_EQ(with_net.size() + 1, want.size());

  // A writable root inside the application folder that is not the conversation's scratch
  // folder (a working folder or a granted path there) is bound, then covered, never reopened.
  fs::path history = t.dir("app/file-history");
  p.writable_roots = {work, scratch, history};
  auto more = bubblewrap_args(p, validate_writable_roots(p.writable_roots).value(), work);
  EXPECT_EQ(std::count(more.begin(), more.end(), s(history)), 2) << "only its first bind";
  EXPECT_TRUE(contains_run(more, {"--perms", "0111", "--tmpfs", s(app)}));
}

// The git arguments of a root, written as "bind PATH", "ro PATH" or "tmpfs PATH" (an empty
// read-only folder), paths relative to the temporary tree.
Args expand(const TempTree& t, const std::vector<std::string>& ops) {
  Args out;
  for (const auto& op : ops) {
    auto space = op.find(' ');
    std::string verb = op.substr(0, space), path = s(t.path(op.substr(space + 1)));
    if (verb == "tmpfs")
      out.insert(out.end(), {"--tmpfs", path, "--remount-ro", path});
    else
      out.insert(out.end(), {verb == "bind" ? "--bind" : "--ro-bind", path, path});
  }
  return out;
}

TEST(BubblewrapArgs, GitProtectionOfEveryRepositoryAndSubmodule) {
  struct Case {
    const char* name;
    void (*lay_out)(const TempTree&);
    std::vector<std::string> want;  // {} means no git arguments
  };
  const Case cases[] = {
      {"no .git", [](const TempTree&) {}, {}},
      {".git file of a worktree", [](const TempTree& t) { t.file("r/.git", "gitdir: /x"); }, {"ro r/.git"}},
      {"no hooks folder", [](const TempTree& t) { t.file("r/.git/config"); },
       {"bind r/.git", "tmpfs r/.git/hooks", "ro r/.git/config"}},
      {"hooks is a link, no config",
       [](const TempTree& t) {
         t.dir("elsewhere");
         t.dir("r/.git");
         fs::create_directory_symlink(t.path("elsewhere"), t.path("r/.git/hooks"));
       },
       {"bind r/.git"}},
      // A repository below the root: the folders down to it are anchored, so it cannot be
      // moved aside and replaced; a ".git" inside node_modules is not searched for.
      {"nested repository",
       [](const TempTree& t) {
         t.file("r/libs/nested/.git/config");
         t.dir("r/libs/nested/.git/hooks");
         t.file("r/node_modules/pkg/.git/config");
       },
       {"bind r/libs", "bind r/libs/nested", "bind r/libs/nested/.git", "ro r/libs/nested/.git/hooks",
        "ro r/libs/nested/.git/config"}},
      {"submodule: its git folder in modules, its .git file in the checkout",
       [](const TempTree& t) {
         t.file("r/.git/config");
         t.dir("r/.git/hooks");
         t.file("r/.git/modules/sub/HEAD", "ref: refs/heads/main");
         t.file("r/.git/modules/sub/config");
         t.dir("r/.git/modules/sub/hooks");
         t.file("r/sub/.git", "gitdir: ../.git/modules/sub");
       },
       {"bind r/.git", "bind r/sub", "ro r/.git/hooks", "ro r/.git/config", "bind r/.git/modules", "ro r/sub/.git",
        "bind r/.git/modules/sub", "ro r/.git/modules/sub/hooks", "ro r/.git/modules/sub/config"}},
      {"submodule named with a slash, with a submodule of its own",
       [](const TempTree& t) {
         t.dir("r/.git/hooks");
         t.file("r/.git/modules/libs/foo/HEAD");
         t.file("r/.git/modules/libs/foo/config");
         t.file("r/.git/modules/libs/foo/modules/bar/HEAD");
       },
       {"bind r/.git", "ro r/.git/hooks", "bind r/.git/modules", "bind r/.git/modules/libs",
        "bind r/.git/modules/libs/foo", "tmpfs r/.git/modules/libs/foo/hooks", "ro r/.git/modules/libs/foo/config",
        "bind r/.git/modules/libs/foo/modules", "bind r/.git/modules/libs/foo/modules/bar",
        "tmpfs r/.git/modules/libs/foo/modules/bar/hooks"}},
  };
  for (const auto& c : cases) {
    TempTree t;
    fs::path r = t.dir("r");
    c.lay_out(t);
    SandboxPolicy p;
    p.writable_roots = {r};
    auto args = bubblewrap_args(p, validate_writable_roots(p.writable_roots).value(), r);
    Args want = expand(t, c.want);
    // The git arguments stand right after the root's own bind.
    const auto first = static_cast<long>(kFixed.size() + 3);
    Args after_bind(args.begin() + first, args.begin() + first + static_cast<long>(want.size()));
    EXPECT_EQ(after_bind, want) << c.name;
    if (want.empty()) {
      EXPECT_EQ(std::count(args.begin(), args.end(), s(r / ".git")), 0) << c.name;
    }
  }
}

TEST(BubblewrapArgs, SecretSearchDepthSkippedFoldersAndBudget) {
  TempTree t;
  fs::path r = t.dir("r");
  t.file("r/1/2/3/4/5/6/7/8/.env", "found");      // a folder eight levels down
  t.file("r/1/2/3/4/5/6/7/8/9/.env", "too deep");  // nine levels down
  t.file("r/.git/.env");
  t.file("r/venv/.env");
  t.file("r/.env.sample");
  t.file("r/.env.");  // the prefix needs a character after it
  t.file("r/secrets.yml");
  SandboxPolicy p;
  auto d = collect_read_denials(p, {r});
  std::vector<fs::path> masks;
  std::size_t budget = kSecretSearchBudget;
  find_secret_files(d, r, 0, budget, masks);
  std::sort(masks.begin(), masks.end());
  EXPECT_EQ(masks, (std::vector<fs::path>{r / "1/2/3/4/5/6/7/8/.env", r / "secrets.yml"}));

  // A spent budget leaves later roots unsearched.
  TempTree u;
  fs::path first = u.dir("first"), second = u.dir("second");
  for (int i = 0; i < 5; ++i) u.file("first/f" + std::to_string(i));
  u.file("second/.env");
  masks.clear();
  budget = 5;
  find_secret_files(d, first, 0, budget, masks);
  find_secret_files(d, second, 0, budget, masks);
  EXPECT_TRUE(masks.empty());
  EXPECT_EQ(budget, 0u);
}

TEST(BubblewrapArgs, MaskListKeepsOnlyOutermostPaths) {
  TempTree t;
  fs::path home = t.dir("home");
  t.file("home/.ssh/.env", "x");  // found by the search, but its folder is covered already
  SandboxPolicy p;
  p.home_dir = home;
  p.writable_roots = {home};
  // The home folder is writable, so only the denied folder inside it is covered.
  auto args = bubblewrap_args(p, validate_writable_roots(p.writable_roots).value(), home);
  EXPECT_TRUE(contains_run(args, {"--perms", "0000", "--tmpfs", s(home / ".ssh")}));
  EXPECT_FALSE(contains_run(args, {"--ro-bind", "/dev/null", s(home / ".ssh/.env")}));
}

TEST(BubblewrapArgs, IsUnderTmp) {
  EXPECT_TRUE(is_under_tmp("/tmp"));
  EXPECT_TRUE(is_under_tmp("/tmp/x/y"));
  EXPECT_TRUE(is_under_tmp("/private/tmp/x"));
  EXPECT_FALSE(is_under_tmp("/tmpfoo"));
  EXPECT_FALSE(is_under_tmp("/var/tmp"));
}

}  // namespace
}  // namespace qm::sandbox
