// A process's private folder under the shared temporary folder: made anew each time, with an
// unpredictable name, and open to this user only.

#include "platform/fs/private_temp.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace qm::fsys {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempFolder, EachCallMakesANewFolderOnlyItsOwnerCanOpen) {
  qm::test::TempFolder root{"private-temp"};
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", root.path().c_str(), 1);
  const fs::path a = make_private_temp_folder("qm-probe");
  const fs::path b = make_private_temp_folder("qm-probe");
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");

  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const fs::path& p : {a, b}) {
    EXPECT_EQ(p.parent_path(), root.path());
    EXPECT_EQ(p.filename().string().rfind("qm-probe-", 0), 0u) << p;
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

}  // namespace
}  // namespace qm::fsys
