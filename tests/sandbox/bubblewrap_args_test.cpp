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

// A workspace repository, a scratch folder, a home with start-up files and keys, and the
// application's data folder with its exempt skills folder.
TEST(BubblewrapArgs, FullArgumentListInOrder) {
  TempTree t;
  fs::path work = t.dir("work"), scratch = t.dir("scratch"), home = t.dir("home"), app = t.dir("app");
  t.file("work/.git/config", "[core]");
  t.dir("work/.git/hooks");
  t.file("work/.env", "SECRET=1");
  t.file("work/.env.example", "SECRET=");
  t.file("work/a/b/c/.env.production", "SECRET=2");
  t.file("work/node_modules/pkg/.env", "x");
  t.file("home/.bashrc");
  t.file("home/.gitconfig");
  t.file("home/.ssh/id_ed25519", "key");
  t.dir("app/skills");
  t.dir("app/logs");
  t.file("app/data.db");

  SandboxPolicy p;
  p.writable_roots = {work, scratch};
  p.home_dir = home;
  p.protected_roots = {app};
  p.exempt_roots = {app / "skills"};
  auto roots = validate_writable_roots(p.writable_roots).value();

  Args want = {"--die-with-parent", "--ro-bind", "/", "/", "--dev", "/dev", "--unshare-pid", "--proc", "/proc",
               "--new-session",
               "--bind", s(work), s(work), "--bind", s(scratch), s(scratch),
               "--ro-bind", s(home / ".bashrc"), s(home / ".bashrc"),
               "--ro-bind", s(home / ".ssh"), s(home / ".ssh"),
               "--ro-bind", s(home / ".gitconfig"), s(home / ".gitconfig"),
               "--bind", s(work / ".git"), s(work / ".git"),
               "--ro-bind", s(work / ".git/hooks"), s(work / ".git/hooks"),
               "--ro-bind", s(work / ".git/config"), s(work / ".git/config")};
  for (const char* sys : {"/etc/gshadow", "/etc/master.passwd", "/etc/shadow"})
    if (fs::exists(sys)) want.insert(want.end(), {"--ro-bind", "/dev/null", sys});
  Args masks = {"--ro-bind", "/dev/null", s(app / "data.db"),
                "--perms", "0000", "--tmpfs", s(app / "logs"),
                "--ro-bind", "/dev/null", s(home / ".bashrc"),
                "--perms", "0000", "--tmpfs", s(home / ".ssh"),
                "--ro-bind", "/dev/null", s(work / ".env"),
                "--ro-bind", "/dev/null", s(work / "a/b/c/.env.production")};
  want.insert(want.end(), masks.begin(), masks.end());
  want.insert(want.end(), {"--unshare-net", "--chdir", s(work), "--"});

  auto got = bubblewrap_args(p, roots, work);
  EXPECT_EQ(got, want);
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i)
    if (i >= got.size() || i >= want.size() || got[i] != want[i]) {
      std::string rest;
      for (std::size_t k = i; k < got.size(); ++k) rest += got[k] + " ";
      ADD_FAILURE() << "first difference at " << i << ": " << rest;
      break;
    }

  p.network_enabled = true;
  auto with_net = bubblewrap_args(p, roots, work);
  EXPECT_EQ(std::count(with_net.begin(), with_net.end(), "--unshare-net"), 0);
  EXPECT_EQ(with_net.size() + 1, want.size());
}

TEST(BubblewrapArgs, GitProtectionByShapeOfTheRepository) {
  struct Case {
    const char* name;
    void (*lay_out)(const TempTree&);
    Args want;  // relative to the root "r"; {} means no git arguments
  };
  const Case cases[] = {
      {"no .git", [](const TempTree&) {}, {}},
      {".git file of a worktree", [](const TempTree& t) { t.file("r/.git", "gitdir: /x"); },
       {"--ro-bind", "r/.git", "r/.git"}},
      {"no hooks folder",
       [](const TempTree& t) { t.file("r/.git/config"); },
       {"--bind", "r/.git", "r/.git", "--tmpfs", "r/.git/hooks", "--remount-ro", "r/.git/hooks", "--ro-bind",
        "r/.git/config", "r/.git/config"}},
      {"hooks is a link, no config",
       [](const TempTree& t) {
         t.dir("elsewhere");
         t.dir("r/.git");
         fs::create_directory_symlink(t.path("elsewhere"), t.path("r/.git/hooks"));
       },
       {"--bind", "r/.git", "r/.git"}},
  };
  for (const auto& c : cases) {
    TempTree t;
    fs::path r = t.dir("r");
    c.lay_out(t);
    SandboxPolicy p;
    p.writable_roots = {r};
    auto args = bubblewrap_args(p, validate_writable_roots(p.writable_roots).value(), r);
    Args want;
    for (const auto& a : c.want) want.push_back(a.starts_with("r") ? s(t.path(a)) : a);
    // The git arguments stand right after the root's own bind.
    Args after_bind(args.begin() + 13, args.begin() + 13 + static_cast<long>(want.size()));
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
