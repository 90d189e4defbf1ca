// The stored Markdown of fetch results: one file per content under "fetch/", written again
// when it went missing, and read back only from inside the attachments folder.

#include <gtest/gtest.h>

#include "src/web_fetch/store.h"
#include "tests/support/temp_folder.h"

namespace qm::web_fetch {
namespace {

TEST(FetchContent, OneFilePerContentRewrittenWhenMissing) {
  test::TempFolder dir("attachments");
  auto first = store_fetch_content(dir.path(), "# Page\n\ntext");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->storage_path, "fetch/" + first->content_hash + ".md");
  EXPECT_EQ(first->content_hash.size(), 64u);
  auto again = store_fetch_content(dir.path(), "# Page\n\ntext");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->storage_path, first->storage_path);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "fetch"), {}), 1) << "no temporary file is left";

  std::filesystem::remove(dir / first->storage_path);
  ASSERT_TRUE(store_fetch_content(dir.path(), "# Page\n\ntext"));
  EXPECT_EQ(test::read_file(dir / first->storage_path), "# Page\n\ntext") << "a reused copy that went missing is written again";

  auto read = read_fetch_content(dir.path(), first->storage_path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "# Page\n\ntext");
}

TEST(FetchContent, StoredPathsOutsideTheFolderAreNotRead) {
  test::TempFolder root("root");
  root.write("secret.txt", "outside");
  root.mkdir("attachments");
  for (const char* path : {"../secret.txt", "/etc/passwd", "", "fetch/../../secret.txt"}) {
    auto r = read_fetch_content(root / "attachments", path);
    EXPECT_FALSE(r) << path;
  }
}

}  // namespace
}  // namespace qm::web_fetch
