/*
 * Checks how a PATH-like string is split under three policies and how a program file is then
 * searched for in the resulting folders. The splitting test compares plain lists, while the
 * fixture builds a small tree of real files, folders and a link for the search tests. Two of those
 * feed split results or fixed folder lists straight to the search, and the last goes through a
 * child process, whose output tells which file was run.
 */
#include "platform/process/search_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace qm::proc {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Two colons in a row, or one at either end, enclose an empty entry. So "/a:bin::/c" has four
// entries: the third becomes "." under EmptyIsCurrent and is dropped by the other two, and
// AbsoluteOnly drops "bin" as well. An empty value counts as one empty entry, and ":" as two.
TEST(SearchPath, SplitsEachPolicy) {
  struct Case {
    const char* value;
    Paths shell;     // EmptyIsCurrent
    Paths skip;      // SkipEmpty
    Paths absolute;  // AbsoluteOnly
  };
  const Case cases[] = {
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}, {"/usr/bin", "/bin"}, {"/usr/bin", "/bin"}},
      {"/a:bin::/c", {"/a", "bin", ".", "/c"}, {"/a", "bin", "/c"}, {"/a", "/c"}},
      {"", {"."}, {}, {}},
      {":", {".", "."}, {}, {}},
      {"/a:", {"/a", "."}, {"/a"}, {"/a"}},
      {":./x:../y", {".", "./x", "../y"}, {"./x", "../y"}, {}},
      {"/with space/b", {"/with space/b"}, {"/with space/b"}, {"/with space/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(split_search_path(c.value, PathEntries::EmptyIsCurrent), c.shell);
    EXPECT_EQ(split_search_path(c.value, PathEntries::SkipEmpty), c.skip);
    EXPECT_EQ(split_search_path(c.value, PathEntries::AbsoluteOnly), c.absolute);
  }
}

// The script prints the name of its own folder, so a run shows which copy was picked. The
// temporary stream is closed at the end of its statement, before the mode is set. A failed ASSERT
// leaves only this helper, not the calling test.
void write_file(const fs::path& p, mode_t mode) {
  std::ofstream(p) << "#!/bin/sh\necho " << p.parent_path().filename().string() << "\n";
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// Folders named for what they hold: "plain" a non-executable "tool", "runnable" an executable
// one, "dir" a searchable folder named "tool", "linked" a link to the runnable one, "names" both
// "tool.cmd" and "tool", "missing" nothing at all.
class Finder : public ::testing::Test {
 protected:
  // Folders come first, because opening a file for writing does not create its parent.
  void SetUp() override {
    for (const char* d : {"plain", "runnable", "dir", "linked", "names"}) fs::create_directory(at(d));
    write_file(at("plain") / "tool", 0644);
    write_file(at("runnable") / "tool", 0755);
    fs::create_directory(at("dir") / "tool");
    // Gives the folder execute bits, so a search that looked at permissions alone would take it
    // for a program.
    fs::permissions(at("dir") / "tool", fs::perms::all);
    fs::create_symlink(at("runnable") / "tool", at("linked") / "tool");
    write_file(at("names") / "tool.cmd", 0644);
    write_file(at("names") / "tool", 0755);
  }
  fs::path at(const char* name) const { return root_.path() / name; }

  // GoogleTest builds a new fixture object for each test, so no test sees another's tree.
  qm::test::TempFolder root_;
};

TEST_F(Finder, FindsTheFirstFittingFileFolderByFolder) {
  struct Case {
    std::vector<const char*> folders;
    std::vector<std::string_view> names;
    FileNeed need;
    // The path is expected as it was found: the link case wants "linked/tool", not the file it
    // points to.
    std::optional<fs::path> found;  // relative to the root
  };
  using N = std::vector<std::string_view>;
  const Case cases[] = {
      {{"plain", "runnable"}, N{"tool"}, FileNeed::Executable, "runnable/tool"},
      {{"plain", "runnable"}, N{"tool"}, FileNeed::RegularFile, "plain/tool"},
      {{"plain"}, N{"tool"}, FileNeed::Executable, std::nullopt},
      {{"dir", "plain"}, N{"tool"}, FileNeed::RegularFile, "plain/tool"},  // a folder is no program
      {{"dir"}, N{"tool"}, FileNeed::Executable, std::nullopt},
      {{"missing", "linked", "runnable"}, N{"tool"}, FileNeed::Executable, "linked/tool"},
      {{"runnable"}, N{"other"}, FileNeed::RegularFile, std::nullopt},
      {{}, N{"tool"}, FileNeed::RegularFile, std::nullopt},
      // Names in order within a folder; an earlier folder wins over an earlier name.
      {{"names"}, N{"tool.exe", "tool.cmd", "tool"}, FileNeed::RegularFile, "names/tool.cmd"},
      {{"names"}, N{"tool.exe", "tool.cmd", "tool"}, FileNeed::Executable, "names/tool"},
      {{"plain", "names"}, N{"tool.cmd", "tool"}, FileNeed::RegularFile, "plain/tool"},
  };
  for (const auto& c : cases) {
    Paths folders;
    std::string trace;
    for (const char* f : c.folders) {
      folders.push_back(at(f));
      trace += std::string(f) + " ";
    }
    SCOPED_TRACE(trace + (c.need == FileNeed::Executable ? "executable" : "regular"));
    auto found = find_in_folders(folders, c.names, c.need);
    if (c.found) {
      EXPECT_EQ(found, root_.path() / *c.found);
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

// A relative entry is read against the working folder at the time of the search.
TEST_F(Finder, RelativeEntriesFollowTheWorkingFolder) {
  // The working folder belongs to the whole process, so it is put back before the checks.
  auto old = fs::current_path();
  fs::current_path(root_.path());
  // The entries are ".", "plain" and "runnable". The root itself holds no "tool" and the one in
  // "plain" is not executable, so the third entry wins.
  auto found = find_in_folders(split_search_path(":plain:runnable", PathEntries::EmptyIsCurrent), "tool",
                               FileNeed::Executable);
  // Both entries are relative and get dropped, so nothing is found although "plain" does hold a
  // regular file.
  auto skipped = find_in_folders(split_search_path("plain:runnable", PathEntries::AbsoluteOnly), "tool",
                                 FileNeed::RegularFile);
  fs::current_path(root_.path() / "runnable");
  auto current = find_in_folders(split_search_path("::/nonexistent", PathEntries::EmptyIsCurrent), "tool",
                                 FileNeed::Executable);
  fs::current_path(old);
  EXPECT_EQ(found, fs::path("runnable/tool"));
  EXPECT_EQ(skipped, std::nullopt);
  // Paths compare element by element, so "./tool" differs from "tool": the "." entry must stay in
  // the result.
  EXPECT_EQ(current, fs::path("./tool"));
}

// A child's program is looked up in the child's PATH; with none anywhere, in the usual folders.
TEST_F(Finder, ChildUsesItsPathOrTheUsualFolders) {
  rt::CancellationToken token;
  auto deadline = rt::deadline_in(std::chrono::seconds(20));
  SpawnOptions o;
  o.argv = {"tool"};
  // The search has to pass a folder and then a non-executable file, both named "tool", before it
  // reaches the script.
  o.env = {{"PATH", at("dir").string() + ":" + at("plain").string() + ":" + at("runnable").string()}};
  auto ran = run(o, token, deadline);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "runnable\n");

  o.env = {{"PATH", at("dir").string() + ":" + at("plain").string()}};
  auto none = run(o, token, deadline);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "program not found: tool");

  // With no PATH in this process nor in the child's options, only the usual folders remain. The
  // program is now "sh", since the fixture's "tool" is not in them.
  qm::test::EnvGuard unset("PATH", std::nullopt);
  o.argv = {"sh", "-c", "echo ran"};
  o.env.clear();
  auto fallback = run(o, token, deadline);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->out, "ran\n");
}

}  // namespace
}  // namespace qm::proc
