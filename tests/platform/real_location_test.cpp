// Where a path really leads: links followed one component at a time, the part that does not
// exist kept as written.

#include "platform/fs/real_location.h"

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
}  // namespace qm::fsys
