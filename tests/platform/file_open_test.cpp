// The file helpers on real folders: links are never crossed or written through, only regular
// files are opened, and removal stays on this side of every link.

#include "platform/fs/file_open.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace qm::fsys {
namespace {

namespace fs = std::filesystem;

// A root folder to work in and a folder beside it that must stay untouched, joined by links of
// several kinds. The members are initialised in the order written: base needs folder, and root
// needs base.
struct Tree {
  qm::test::TempFolder folder{"fsys"};
  fs::path base = folder.path(), root = base / "root";
  Tree() {
    fs::create_directories(root / "sub/deeper");
    fs::create_directories(base / "outside/dir");
    std::ofstream(root / "sub/file.txt") << "inside";
    std::ofstream(base / "outside/secret.txt") << "secret";
    std::ofstream(base / "outside/dir/kept.txt") << "kept";
    fs::create_symlink(base / "outside", root / "dir-link");
    fs::create_symlink(base / "outside/secret.txt", root / "file-link");
    // The target does not exist, so a write that followed this link would create outside/new.txt,
    // and the write test looks for that file.
    fs::create_symlink(base / "outside/new.txt", root / "dangling");
    fs::create_symlink(root / "sub/file.txt", root / "inner-link");
    // Opening a pipe for reading normally waits for a writer, so a helper that did so plainly
    // would hang the test here.
    EXPECT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  }
  // Takes the descriptor out of the result without checking it, relying on the constructor having
  // made the root.
  Fd dir() const { return std::move(*open_folder(root)); }
};

TEST(FileOpen, ReadsRegularFilesBelowARootAndNothingElse) {
  Tree t;
  // An empty error marks the row that must be read. The others cover a link as last and as middle
  // component, a file used as a folder, and a ".." that is refused although the path ends up
  // inside the root.
  const std::pair<const char*, const char*> cases[] = {
      {"sub/file.txt", ""},
      {"file-link", "symbolic link not followed"},
      {"inner-link", "symbolic link not followed"},  // even one that stays inside
      {"dangling", "symbolic link not followed"},
      {"dir-link/secret.txt", "symbolic link not followed"},
      {"fifo", "not a regular file (named pipe)"},
      {"sub", "not a regular file (directory)"},
      {"sub/missing.txt", "No such file or directory"},
      {"sub/file.txt/x", "Not a directory"},
      {"sub/../sub/file.txt", "parent-directory component refused"},
  };
  for (const auto& [rel, error] : cases) {
    auto r = read_regular_below(t.root, rel);
    if (*error == '\0') {
      EXPECT_EQ(r.value_or("?"), "inside") << rel;
    } else {
      // A read that should have been refused shows up as "read" in the failure message.
      EXPECT_EQ(r.has_value() ? "read" : r.error(), error) << rel;
    }
  }
}

TEST(FileOpen, WritesNeverGoThroughALink) {
  Tree t;
  Fd dir = t.dir();
  const char* refused[] = {"dangling", "file-link", "fifo", "sub"};
  for (const char* name : refused) {
    // Both modes are tried, since an open that truncates and one that appends could each do harm
    // through a link.
    for (bool append : {false, true}) {
      EXPECT_FALSE(open_regular_write(dir.get(), name, {.append = append, .create = true}).has_value()) << name;
    }
    EXPECT_FALSE(create_new(dir.get(), name).has_value()) << name;
  }
  // The refusals alone do not prove that nothing happened, so the far side of the links is checked
  // for a created or emptied file.
  EXPECT_FALSE(fs::exists(t.base / "outside/new.txt"));
  std::ifstream secret(t.base / "outside/secret.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "secret");

  // The same options succeed on an ordinary new name, so the refusals above come from the entries
  // themselves.
  auto fresh = open_regular_write(dir.get(), "fresh.txt", {.append = true, .create = true});
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  ASSERT_TRUE(write_all(fresh->get(), "ab").has_value());
  EXPECT_FALSE(create_new(dir.get(), "fresh.txt").has_value()) << "creation is exclusive";
  EXPECT_FALSE(open_regular_write(dir.get(), "absent.txt", {.create = false}).has_value());
  // Followed as written, this name would land in base, next to the root.
  EXPECT_FALSE(open_regular_write(dir.get(), "../escape.txt", {}).has_value());
  EXPECT_FALSE(fs::exists(t.base / "escape.txt"));
}

TEST(FileOpen, FoldersAreOpenedWithoutCrossingLinks) {
  Tree t;
  Fd dir = t.dir();
  EXPECT_TRUE(open_folder_at(dir.get(), "sub/deeper").has_value());
  EXPECT_TRUE(open_folder_at(dir.get(), "").has_value());
  EXPECT_EQ(open_folder_at(dir.get(), "dir-link/dir").error(), "symbolic link not followed");
  EXPECT_FALSE(open_folder_at(dir.get(), "/etc").has_value());
  // The path of the temporary folder may itself contain a link. Resolving it first leaves dir-link
  // as the only link that can cause a refusal.
  EXPECT_TRUE(open_folder_nofollow(fs::canonical(t.root) / "sub").has_value());
  EXPECT_FALSE(open_folder_nofollow(fs::canonical(t.root) / "dir-link").has_value());
}

TEST(FileOpen, RemovalTakesLinksAwayAndLeavesWhatTheyLeadTo) {
  Tree t;
  // The recursive removal of sub meets this link on its way down. Following it would delete
  // kept.txt, which is checked at the end.
  fs::create_symlink(t.base / "outside/dir", t.root / "sub/deeper/out");
  Fd dir = t.dir();
  auto listed = list_folder(dir.get(), ".");
  ASSERT_TRUE(listed.has_value());
  std::set<std::string> names;
  for (const auto& e : *listed) names.insert(e.name);
  // Links and the pipe are listed under their own names, and "." and ".." are left out.
  EXPECT_EQ(names, (std::set<std::string>{"sub", "dir-link", "file-link", "dangling", "inner-link", "fifo"}));

  // Without the recursive flag a filled folder is refused and must still be there for the next
  // call.
  EXPECT_EQ(remove_at(dir.get(), "sub", false).error(), "Directory not empty");
  ASSERT_TRUE(remove_at(dir.get(), "sub", true).has_value());
  // The recursive flag on a link to a folder removes the link only.
  ASSERT_TRUE(remove_at(dir.get(), "dir-link", true).has_value());
  EXPECT_FALSE(fs::exists(t.root / "sub"));
  // symlink_status looks at the entry itself and not at its target, so this shows that the link's
  // own name is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.root / "dir-link")));
  EXPECT_TRUE(fs::exists(t.base / "outside/dir/kept.txt"));
  EXPECT_TRUE(fs::exists(t.base / "outside/secret.txt"));
}

}  // namespace
}  // namespace qm::fsys
