// The glob search: relative paths newest first, the count footers and the 1000-file cap, and
// its failure messages.

#include <gtest/gtest.h>

#include "agent-core/tools/search/glob_search.h"
#include "tests/support/temp_tree.h"

namespace qm::tools::search {
namespace {

const file_tools::LocalFileAccess local;

TEST(GlobSearch, NewestFirstWithStableTiesAndFooter) {
  test::TempTree t;
  t.write("old.json", "");
  t.write("sub/new.json", "");
  t.write("sub/x.txt", "");
  t.set_mtime("old.json", 1000);
  t.set_mtime("sub/new.json", 2000);
  auto r = run_glob_search(local, "*.json", t.str(), 2);
  ASSERT_TRUE(r);
  // x.txt does not match and is not counted. A pattern without a slash finds files at any depth,
  // so sub/new.json is found, and its time of 2000 puts it before old.json with 1000.
  EXPECT_EQ(*r, "sub/new.json\nold.json\n\n(2 files found, relative to " + t.str() + ")");
  auto one = run_glob_search(local, "sub/*.txt", t.str(), 2);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, "sub/x.txt\n\n(1 files found, relative to " + t.str() + ")");
  // Finding nothing is a successful answer without a footer, not an error.
  EXPECT_EQ(*run_glob_search(local, "*.none", t.str()), "No files found matching the pattern.");
}

// Exactly 1000 files already get the capped wording, although none was left out; 999 is the
// largest count with the plain footer.
TEST(GlobSearch, CapAtAThousand) {
  test::TempTree t;
  for (int i = 0; i < 1000; ++i) t.write("f/" + std::to_string(i) + ".c", "");
  for (int i = 0; i < 999; ++i) t.write("g/" + std::to_string(i) + ".c", "");
  for (auto [pattern, count, capped] : {std::tuple{"f/*.c", 1000, true}, std::tuple{"g/*.c", 999, false}}) {
    auto r = run_glob_search(local, pattern, t.str(), 3);
    ASSERT_TRUE(r);
    const auto lines = std::count(r->begin(), r->end(), '\n');
    // Newlines stand between the paths and two more precede the footer: 1000 files give 999 + 2 =
    // 1001, and 999 files give 1000.
    EXPECT_EQ(lines, std::min(count, 1000) - 1 + 2) << pattern;
    const std::string tail = capped ? "[results capped at 1000 files — narrow the pattern (add a directory level or a more "
                                      "specific extension) or set path closer to the targets; 1000 files found, relative to " +
                                          t.str() + "]"
                                    : "(999 files found, relative to " + t.str() + ")";
    EXPECT_TRUE(r->ends_with(tail)) << pattern;
  }
}

TEST(GlobSearch, Failures) {
  test::TempTree t;
  EXPECT_EQ(run_glob_search(local, "*", t.path("nope")).error(), "Directory not found: " + t.path("nope"));
  // The text after the colon is the pattern compiler's own reason, so the test compares just the
  // start.
  EXPECT_TRUE(run_glob_search(local, "src/{a,b", t.str()).error().starts_with("Failed to walk directory: invalid glob pattern src/{a,b: "));
}

}  // namespace
}  // namespace qm::tools::search
