// Where a path really leads: links followed one component at a time, the part that does not
// exist kept as written.

#include "platform/fs/real_location.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/child.h"
#include "tests/support/temp_folder.h"

namespace qm::fsys {
namespace {

namespace fs = std::filesystem;

TEST(RealLocation, FollowsLinksAndKeepsTheMissingRest) {
  qm::test::TempFolder folder{"real"};
  const fs::path root = fs::canonical(folder.path());
  fs::create_directories(root / "a/b");
  fs::create_directories(root / "secret/inner");
  std::ofstream(root / "a/file.txt") << "x";
  fs::create_symlink(root / "secret", root / "a/abs");       // absolute target
  fs::create_symlink("../../secret/inner", root / "a/b/rel");  // relative target that climbs
  fs::create_symlink("rel", root / "a/b/chain");             // a link to a link
  fs::create_symlink(root / "nowhere/x", root / "a/dangling");
  fs::create_symlink("loop2", root / "a/loop1");
  fs::create_symlink("loop1", root / "a/loop2");
  struct Case {
    fs::path given, expected;
  };
  const Case cases[] = {
      {root / "a/b", root / "a/b"},
      {root / "a/./b/../b", root / "a/b"},
      {root / "a/abs", root / "secret"},
      {root / "a/abs/inner/new/deeper", root / "secret/inner/new/deeper"},
      {root / "a/b/rel", root / "secret/inner"},
      {root / "a/b/chain/x", root / "secret/inner/x"},
      {root / "a/b/rel/../..", root / "a"},  // a written ".." is lexical, as the policy takes it
      {root / "a/dangling/y", root / "nowhere/x/y"},
      {root / "a/file.txt/z", root / "a/file.txt/z"},
      {root / "a/loop1/q", root / "a/loop1/q"},
      {root / "missing/a/../b", root / "missing/b"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    auto got = real_location(c.given);
    ASSERT_TRUE(got.has_value()) << c.given;
    EXPECT_EQ(*got, c.expected) << c.given;
  }
  EXPECT_FALSE(real_location("relative/path").has_value());
}

// The place the kernel opens: a written ".." climbs from the folder a link really led to, so a
// path that reads like a place under /proc or under the workspace is judged where it lands.
TEST(ReachedLocation, ClimbsFromWhereLinksLead) {
  qm::test::TempFolder folder{"reach"};
  const fs::path root = fs::canonical(folder.path());
  fs::create_directories(root / "a/b");
  fs::create_directories(root / "secret/inner");
  fs::create_directories(root / "ws");
  std::ofstream(root / "secret/key") << "k";
  fs::create_symlink(root / "secret/inner", root / "ws/deep");
  fs::create_symlink("../../secret/inner", root / "a/b/rel");
  fs::create_symlink("loop2", root / "a/loop1");
  fs::create_symlink("loop1", root / "a/loop2");
  const fs::path cwd = fs::current_path();
  // From the process's folder up to the root, as a relative path or through /proc/self/cwd.
  fs::path up;
  for (const auto& part : cwd.relative_path()) {
    (void)part;
    up /= "..";
  }
  const fs::path key_from_cwd = up / (root / "secret/key").relative_path();
  struct Case {
    fs::path given, expected;
  };
  const Case cases[] = {
      {root / "ws/deep/../key", root / "secret/key"},  // lexically ws/key; really secret/key
      {root / "a/b/rel/../..", root},
      {root / "a/b/rel/../new/file", root / "secret/new/file"},  // a file a write would create
      {root / "a/./b/../b", root / "a/b"},
      {root / "missing/x/../y", root / "missing/y"},
      {root / "a/loop1/q", root / "a/loop1/q"},
      {key_from_cwd, root / "secret/key"},
      {"/proc/self/cwd" / key_from_cwd, root / "secret/key"},
      {"/proc/thread-self/cwd" / key_from_cwd, root / "secret/key"},
      {fs::path("/proc/" + std::to_string(::getpid()) + "/cwd") / key_from_cwd, root / "secret/key"},
      {"/proc/self/root" / (root / "secret/key").relative_path(), root / "secret/key"},
  };
  for (const auto& c : cases) {
    auto got = reached_location(c.given);
    EXPECT_FALSE(got.foreign_view) << c.given;
    ASSERT_TRUE(got.path.has_value()) << c.given;
    EXPECT_EQ(*got.path, c.expected) << c.given;
  }

  // An open file's /proc/self/fd entry leads to the file itself.
  const int fd = ::open((root / "secret/key").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto via_fd = reached_location("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  ASSERT_TRUE(via_fd.path);
  EXPECT_EQ(*via_fd.path, root / "secret/key");
}

bool bubblewrap_runs() {
  return qm::test::run_child({{"bwrap", "--ro-bind", "/", "/", "true"}}).status == 0;
}

// A process in another mount namespace names its folders in its own file system: through its
// /proc links the text says nothing about what this process would open, so the walk stops.
TEST(ReachedLocation, StopsAtAnotherNamespacesProcLinks) {
  if (!bubblewrap_runs()) GTEST_SKIP() << "bubblewrap cannot run here, so no second mount namespace can be made";
  qm::test::TempFolder folder{"ns"};
  const fs::path inside = fs::canonical(folder.path());
  std::ofstream(inside / "f") << "x";
  // Its /tmp is private; the folder appears there under another name.
  qm::test::ChildProcess sandboxed({{"bwrap", "--ro-bind", "/", "/", "--tmpfs", "/tmp", "--bind", inside.string(),
                                     "/tmp/elsewhere", "--chdir", "/tmp/elsewhere", "sh", "-c",
                                     "echo pid=$$; exec sleep 60"}});
  auto line = sandboxed.wait_for_line("pid=", std::chrono::seconds(20));
  ASSERT_TRUE(line) << sandboxed.err();
  const std::string proc = "/proc/" + line->substr(4);
  for (const std::string link : {"root", "cwd", "exe"}) {
    const std::string rest = link == "root" ? "/tmp/elsewhere/f" : link == "cwd" ? "/f" : "";
    auto got = reached_location(proc + "/" + link + rest);
    EXPECT_FALSE(got.path) << link;
    ASSERT_TRUE(got.foreign_view) << link;
    EXPECT_EQ(*got.foreign_view, fs::path(proc + "/" + link));
  }
  // Its folder under /proc is an ordinary place of ours: only the links into its view stop.
  auto status = reached_location(proc + "/status");
  EXPECT_FALSE(status.foreign_view);
  EXPECT_EQ(status.path, fs::path(proc + "/status"));
  sandboxed.kill();
}

}  // namespace
}  // namespace qm::fsys
