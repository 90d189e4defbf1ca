// What keeps one search from running away or showing what it must not: pseudo-filesystems are
// not walked, a stop ends the search, a named file is read up to the byte cap, second names of
// read-blocked files are left out, the files a search leaves out are those the path policy names,
// and glob does not list names in sensitive places.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/tools/search/glob_search.h"
#include "agent-core/tools/search/grep.h"
#include "agent-core/tools/search/search_policy.h"
#include "agent-core/tools/search/walk.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_tree.h"

namespace qm::tools::search {
namespace {

GrepArgs guard_args(std::string pattern) {
  GrepArgs a;
  a.pattern = std::move(pattern);
  return a;
}

TEST(SearchGuards, PseudoFilesystemsAreKnownByTheirType) {
  test::TempTree t;
  struct Case {
    std::string folder;
    bool pseudo;
  };
  const std::vector<Case> cases = {{"/proc", true}, {"/proc/self", true}, {"/sys", true},
                                   {"/dev", true},  {t.str(), false},     {"/usr", false}};
  for (const auto& c : cases) EXPECT_EQ(is_pseudo_filesystem_folder(c.folder), c.pseudo) << c.folder;
  auto walked = walk_tree("/proc/self", {});
  ASSERT_TRUE(walked);
  EXPECT_TRUE(walked->empty()) << walked->size() << " files listed under /proc/self";

  file_tools::LocalFileAccess local;
  auto r = run_grep_search(local, guard_args("x"), "/proc/self", {}, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "/proc/self is on a pseudo-filesystem (such as /proc, /sys or /dev), which the search does not "
                       "walk: name a file there to search it.");
  // A file there named directly is searched.
  r = run_grep_search(local, guard_args("^Name:"), "/proc/self/status", {}, 2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->starts_with("/proc/self/status:1:Name:")) << *r;
}

// A kernel file reports size 0 and gives about a page per read: a named one is read to its
// end, not cut at the first short read (a regular file ends at a short read that reaches its
// reported size; these have no such size).
TEST(SearchGuards, ANamedKernelFileIsReadPastItsFirstPage) {
  std::ifstream in("/proc/cpuinfo");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (body.size() < 3 * 4096) GTEST_SKIP() << "/proc/cpuinfo holds " << body.size() << " bytes: fewer pages than the test needs";
  std::size_t want = 0;
  for (std::size_t at = body.find("processor"); at != std::string::npos; at = body.find("processor", at + 1))
    if (at == 0 || body[at - 1] == '\n') ++want;
  GrepArgs a = guard_args("^processor");
  a.output_mode = "count";
  file_tools::LocalFileAccess local;
  auto r = run_grep_search(local, a, "/proc/cpuinfo", {}, 2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "/proc/cpuinfo:" + std::to_string(want) + "\n");
}

// /proc mounted again under another name, inside a searched folder: skipped by its type.
TEST(SearchGuards, AKernelFolderUnderAnyNameIsSkipped) {
  test::TempTree t;
  t.write("mine.txt", "Name: mine\n");
  const std::string mount_point = t.mkdir("innocent");
  if (::mount("/proc", mount_point.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount /proc here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  file_tools::LocalFileAccess local;
  auto r = run_grep_search(local, guard_args("^Name:"), t.str(), {}, 2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, t.path("mine.txt") + ":1:Name: mine\n");
  auto g = run_glob_search(local, "**/status", t.str(), 2);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(*g, "No files found matching the pattern.");
}

TEST(SearchGuards, AStoppedSearchEndsAtOnce) {
  test::TempTree t;
  for (int i = 0; i < 50; ++i) t.write("d" + std::to_string(i) + "/f.txt", "hit\n");
  file_tools::LocalFileAccess local;
  rt::CancellationToken stop;
  stop.cancel();
  auto r = run_grep_search(local, guard_args("hit"), t.str(), {}, 3, stop);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "No matches found.");
  auto g = run_glob_search(local, "**/*.txt", t.str(), 3, {}, stop);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(*g, "No files found matching the pattern.");
  // The same searches, not stopped, find every file.
  EXPECT_NE(*run_glob_search(local, "**/*.txt", t.str(), 3), "No files found matching the pattern.");
}

TEST(SearchGuards, ANamedFileIsSearchedUpToTheByteCap) {
  test::TempTree t;
  const std::string big = t.write("big.log", "needle at the start\n");
  const int fd = ::open(big.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(file_tools::kMaxFileReadBytes + (1u << 20))), 0);
  ::close(fd);
  file_tools::LocalFileAccess local;
  auto r = run_grep_search(local, guard_args("needle"), big, {}, 2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, big + ":1:needle at the start\n\n[searched the first 268435456 bytes of " + big +
                    ", the most one call reads from a file]");
}

TEST(SearchGuards, SecondNamesOfBlockedFilesAndSensitiveNamesAreLeftOut) {
  test::TempTree t;
  qm::test::EnvGuard home("HOME", t.path("home"));
  const std::string work = t.mkdir("home/work");
  t.write("home/.ssh/id_rsa", "hit: private key\n");
  t.write("home/work/.env", "hit: TOKEN=abc\n");
  t.write("home/work/plain.txt", "hit: plain\n");
  ASSERT_EQ(::link(t.path("home/work/.env").c_str(), t.path("home/work/notes.txt").c_str()), 0);
  ASSERT_EQ(::link(t.path("home/.ssh/id_rsa").c_str(), t.path("home/work/key.txt").c_str()), 0);
  ASSERT_EQ(::link(t.path("home/work/plain.txt").c_str(), t.path("home/work/plain2.txt").c_str()), 0);

  const SearchPolicy policy = default_search_policy();
  const LinkedFilterLoader linked = [&](const std::string& root) { return policy.linked(root, work); };
  file_tools::LocalFileAccess local;
  GrepArgs a = guard_args("hit");
  a.output_mode = "files_with_matches";
  auto r = run_grep_search(local, a, work, policy.sensitive, 2, rt::CancellationToken(), linked);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> listed;
  for (std::size_t at = 0; at < r->size();) {
    auto nl = r->find('\n', at);
    listed.push_back(r->substr(at, nl - at));
    at = nl == std::string::npos ? r->size() : nl + 1;
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{t.path("home/work/plain.txt"), t.path("home/work/plain2.txt")})) << *r;
  for (const char* name : {"notes.txt", "key.txt"}) {
    auto named = run_grep_search(local, a, t.path("home/work/") + name, policy.sensitive, 2, rt::CancellationToken(), linked);
    ASSERT_FALSE(named) << name << ": " << *named;
    EXPECT_TRUE(named.error().starts_with("Read blocked: ")) << named.error();
    EXPECT_NE(named.error().find("hard link"), std::string::npos) << named.error();
  }

  // glob from the home folder: names under ~/.ssh and in the application's folders are not listed.
  t.write("home/.local/share/app.quillmere.desktop/data.db", "x");
  permission::register_protected_app_root(t.path("home/.local/share/app.quillmere.desktop"));
  for (const char* pattern : {"**/id_rsa", "**/*.db", ".ssh/*"}) {
    auto g = run_glob_search(local, pattern, t.path("home"), 2, policy.sensitive);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(*g, "No files found matching the pattern.") << pattern;
  }
  auto g = run_glob_search(local, "**/plain.txt", t.path("home"), 2, policy.sensitive);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(*g, "work/plain.txt\n\n(1 files found, relative to " + t.path("home") + ")");
}


std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The search's sensitive-path test, made once per search, leaves out exactly the walked files
// the per-file check of the path policy names: sensitive folders and everything below them,
// secret file names in ordinary folders, but not ordinary files in folders that only look like
// secrets; a root reached through a link is judged where it leads, links inside the tree are not
// followed, and a second name of a blocked file is refused by its identity.
TEST(SearchGuards, TheSearchLeavesOutWhatThePerFileCheckNames) {
  test::TempTree t;
  qm::test::EnvGuard home("HOME", t.path("home"));
  for (const char* rel : {"home/.ssh/id_rsa", "home/.ssh/sub/deep.txt", "home/.aws/config", "home/.config/gcloud/a.db",
                          "home/.config/other/ok.txt", "home/.bashrc", "home/.sshx/ok.txt", "home/work/src/main.c",
                          "home/work/.env", "home/work/.env.example", "home/work/.env.d/x.txt", "home/work/credentials.json",
                          "home/work/secrets.yml/inner.txt", "home/work/deep/er/secrets.yaml", "home/appdata/db.sqlite",
                          "home/appdata/skills/s.md"})
    t.write(rel, "hit\n");
  permission::register_protected_app_root(t.path("home/appdata"));
  permission::register_exempt_app_root(t.path("home/appdata/skills"));
  std::filesystem::create_directory_symlink(t.path("home/.ssh"), t.path("home/work/keys"));
  std::filesystem::create_symlink(t.path("home/.ssh/id_rsa"), t.path("home/work/key.txt"));
  ASSERT_EQ(::link(t.path("home/.aws/config").c_str(), t.path("home/work/hard.txt").c_str()), 0);
  std::filesystem::create_directory_symlink(t.path("home"), t.path("via"));

  const SearchPolicy policy = default_search_policy();
  const std::string root = t.path("via");
  const LinkedFilterLoader linked = [&](const std::string& r) { return policy.linked(r, t.path("home/work")); };
  file_tools::LocalFileAccess local;
  GrepArgs a = guard_args("hit");
  a.glob = "*";  // hidden entries too
  a.output_mode = "files_with_matches";
  auto r = run_grep_search(local, a, root, policy.sensitive, 2, rt::CancellationToken(), linked);
  ASSERT_TRUE(r) << r.error();

  // The per-file check over the same walk, with the root's real location in front.
  file_tools::WalkRequest req;
  req.include_globs.push_back("*");
  auto walked = walk_tree(root, req, 2);
  ASSERT_TRUE(walked) << walked.error();
  const auto snapshot = permission::load_path_policy();
  const std::string real_root = std::filesystem::canonical(root).native();
  std::vector<std::string> expected;
  for (const std::string& f : *walked) {
    if (f == t.path("via/work/hard.txt")) continue;  // refused by its identity
    if (!permission::match_sensitive_category(snapshot, real_root + f.substr(root.size()))) expected.push_back(f);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines_of(*r), expected) << *r;
  std::vector<std::string> named;
  for (const char* rel : {"via/.config/other/ok.txt", "via/.sshx/ok.txt", "via/appdata/skills/s.md", "via/work/.env.d/x.txt",
                          "via/work/.env.example", "via/work/secrets.yml/inner.txt", "via/work/src/main.c"})
    named.push_back(t.path(rel));
  std::sort(named.begin(), named.end());
  EXPECT_EQ(expected, named);
}

}  // namespace
}  // namespace qm::tools::search
