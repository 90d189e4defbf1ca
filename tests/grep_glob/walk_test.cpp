// The shared walk: hidden entries, ignore files inside and outside repositories, the include
// glob's precedence, the file-type filter, depth and count limits, links, and the number of
// threads a search starts.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/tools/search/walk.h"
#include "tests/support/temp_tree.h"
#include "tests/support/env_guard.h"

namespace qm::tools::search {
namespace {

std::vector<std::string> rel_sorted(const test::TempTree& t, std::vector<std::string> files) {
  for (auto& f : files) f = f.substr(t.str().size() + 1);
  std::ranges::sort(files);
  return files;
}

std::vector<std::string> walk(const test::TempTree& t, WalkRequest req = {}, unsigned threads = 3) {
  auto r = walk_tree(t.str(), req, threads);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? rel_sorted(t, *r) : std::vector<std::string>{};
}

using V = std::vector<std::string>;

WalkRequest globs(V g) {
  WalkRequest r;
  r.include_globs = std::move(g);
  return r;
}
WalkRequest types(V names) {
  WalkRequest r;
  r.type_names = std::move(names);
  return r;
}
WalkRequest limits(std::optional<std::size_t> depth, std::optional<std::size_t> files) {
  WalkRequest r;
  r.max_depth = depth;
  r.max_files = files;
  return r;
}

class WalkTest : public ::testing::Test {
 protected:
  test::TempTree t;
  // No global excludes file of the machine's user may change what the tests see.
  test::EnvGuard config_home{"XDG_CONFIG_HOME", t.path("xdg-none")};
  test::EnvGuard home{"HOME", t.path("home-none")};
};

TEST_F(WalkTest, GitignoreAppliesOnlyInsideARepository) {
  t.write("plain/.gitignore", "*.log\n");
  t.write("plain/a.log", "");
  t.write("repo/.git/HEAD", "");
  t.write("repo/.gitignore", "*.log\nbuild/\n!keep.log\n");
  t.write("repo/a.log", "");
  t.write("repo/keep.log", "");
  t.write("repo/src/b.log", "");
  t.write("repo/src/b.rs", "");
  t.write("repo/build/out.rs", "");
  t.write("repo/.hidden.rs", "");
  EXPECT_EQ(walk(t), (V{"plain/a.log", "repo/keep.log", "repo/src/b.rs"}));
}

TEST_F(WalkTest, DotIgnoreAppliesEverywhereAndDeeperFilesDecide) {
  t.write(".ignore", "*.tmp\n");
  t.write("x.tmp", "");
  t.write("sub/.ignore", "!y.tmp\n");
  t.write("sub/y.tmp", "");
  t.write("sub/z.tmp", "");
  EXPECT_EQ(walk(t), (V{"sub/y.tmp"}));
}

TEST_F(WalkTest, IgnoreFilesOfTheRootsParentsCount) {
  t.write(".git/HEAD", "");
  t.write(".gitignore", "gen/\n");
  t.write("proj/gen/a.c", "");
  t.write("proj/b.c", "");
  auto r = walk_tree(t.path("proj"), {}, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, V{t.path("proj/b.c")});
}

TEST_F(WalkTest, GlobalExcludesFileInsideARepository) {
  t.write("xdg-none/git/ignore", "*.bak\n");
  t.write("repo/.git/HEAD", "");
  t.write("repo/a.bak", "");
  t.write("repo/a.c", "");
  t.write("out/b.bak", "");
  EXPECT_EQ(walk(t), (V{"out/b.bak", "repo/a.c", "xdg-none/git/ignore"}));
}

TEST_F(WalkTest, IncludeGlobTakesPrecedence) {
  t.write("repo/.git/HEAD", "");
  t.write("repo/.gitignore", "build/\n*.log\n");
  t.write("repo/build/x.log", "");
  t.write("repo/a.log", "");
  t.write("repo/src/b.log", "");
  t.write("repo/.x.txt", "");
  t.write("repo/.hid/c.txt", "");
  t.write("repo/d.txt", "");
  t.write("repo/e.md", "");
  struct Case {
    std::string glob;
    V want;
  };
  const Case cases[] = {
      // Ignored folders stay unwalked, but ignored files that match are listed.
      {"**/*.log", {"repo/a.log", "repo/src/b.log"}},
      // Hidden folders are not walked; a hidden file that matches is listed.
      {"**/*.txt", {"repo/.x.txt", "repo/d.txt"}},
      // "*" matches every name, folders included: everything is listed.
      {"*",
       {"repo/.git/HEAD", "repo/.gitignore", "repo/.hid/c.txt", "repo/.x.txt", "repo/a.log", "repo/build/x.log",
        "repo/d.txt", "repo/e.md", "repo/src/b.log"}},
      // Anchored at the root.
      {"repo/src/*.log", {"repo/src/b.log"}},
      // An exclusion drops what it matches and leaves the other rules in force.
      {"!*.txt", {"repo/e.md"}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(t, globs({c.glob})), c.want) << c.glob;
  // Only the last glob takes effect.
  EXPECT_EQ(walk(t, globs({"*.txt", "**/b.log"})), V{"repo/src/b.log"});
}

TEST_F(WalkTest, FileTypeFilter) {
  t.write("a.py", "");
  t.write("b.pyi", "");
  t.write("c.pyc", "");
  t.write("deep/d.py", "");
  t.write("e.hpp", "");
  EXPECT_EQ(walk(t, types({"py"})), (V{"a.py", "b.pyi", "deep/d.py"}));
  EXPECT_EQ(walk(t, types({"python"})), (V{"a.py", "b.pyi", "deep/d.py"}));
  EXPECT_EQ(walk(t, types({"cpp"})), V{"e.hpp"});
  auto bad = walk_tree(t.str(), types({"nosuchtype"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "type matcher build failed: unrecognized file type: nosuchtype");
  auto glob = walk_tree(t.str(), globs({"src/{a,b"}));
  ASSERT_FALSE(glob);
  EXPECT_TRUE(glob.error().starts_with("invalid glob pattern src/{a,b: ")) << glob.error();
}

TEST_F(WalkTest, DepthAndCountLimitsAndLinks) {
  std::string deep;
  for (int i = 0; i < 25; ++i) deep += "d/";
  t.write(deep + "deep.txt", "");
  t.write("d/level2.txt", "");
  t.write("target/t.txt", "");
  ASSERT_EQ(::symlink(t.path("target").c_str(), t.path("link").c_str()), 0);
  ASSERT_EQ(::symlink(t.path("target/t.txt").c_str(), t.path("file-link").c_str()), 0);
  EXPECT_EQ(walk(t, limits(20, std::nullopt)), (V{"d/level2.txt", "target/t.txt"}));
  EXPECT_EQ(walk(t, limits(20, 1)).size(), 1u);
}

TEST_F(WalkTest, OrderIsDepthFirstAndTheSameOnAnyThreadCount) {
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 5; ++j) t.write("f" + std::to_string(i) + "/g" + std::to_string(j) + "/x.c", "");
  auto one = walk_tree(t.str(), {}, 1);
  auto many = walk_tree(t.str(), {}, 4);
  ASSERT_TRUE(one && many);
  EXPECT_EQ(*one, *many);
  // A folder's files come together: depth first, never interleaved with another folder's.
  std::string last_dir;
  std::set<std::string> closed;
  for (const auto& f : *one) {
    const std::string dir = f.substr(0, f.rfind('/'));
    if (dir != last_dir) {
      EXPECT_FALSE(closed.contains(dir)) << f;
      if (!last_dir.empty()) closed.insert(last_dir);
      last_dir = dir;
    }
  }
}

TEST_F(WalkTest, ARootFileIsTheOnlyFile) {
  const std::string f = t.write("only.txt", "x");
  auto r = walk_tree(f, globs({"*.nomatch"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, V{f});
}

// A search run under a narrowed CPU set (taskset, a container's cpuset) starts one thread per
// CPU it may use, not one per CPU of the machine.
TEST(SearchThreads, FollowTheCpusTheProcessMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  unsigned seen = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) seen = default_search_threads();
  }).join();
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(default_search_threads(), std::min(static_cast<unsigned>(CPU_COUNT(&allowed)), kMaxSearchThreads));
}

}  // namespace
}  // namespace qm::tools::search

namespace qm::tools::search {
namespace {

// Many searches at once share one budget of extra reading threads: what one lease holds the
// next cannot take, and it comes back when the lease ends.
TEST(ReaderLease, SearchesShareOneBudgetOfExtraReaders) {
  const unsigned budget = default_search_threads();
  {
    ReaderLease first(1000);
    EXPECT_EQ(first.granted(), budget);
    ReaderLease second(3);
    EXPECT_EQ(second.granted(), 0u);
  }
  ReaderLease one(1);
  EXPECT_EQ(one.granted(), 1u);
  ReaderLease rest(1000);
  EXPECT_EQ(rest.granted(), budget - 1);
}

}  // namespace
}  // namespace qm::tools::search
