#include <gtest/gtest.h>

#include <string>

#include "agent-core/tools/files/anchors.h"

namespace qm::file_tools {
namespace {

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "l" + std::to_string(i) + "\n";
  return s;
}

TEST(ContentTag, CrlfAndLfShareATagButALoneCrDoesNot) {
  EXPECT_EQ(content_tag("a\r\nb\r\n"), content_tag("a\nb\n"));
  EXPECT_NE(content_hash("a\rb"), content_hash("a\nb"));
  EXPECT_EQ(content_hash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(content_tag(""), "2325");
  EXPECT_EQ(anchor_header("src/a.rs", "00ff"), "[src/a.rs#00ff]");
}

TEST(EditFingerprint, IgnoresReplaceAllAndJoinsWithNul) {
  std::string nul_old = std::string("a") + '\0' + "b", nul_new = std::string("c") + '\0' + "d";
  EXPECT_EQ(edit_fingerprint({{"a", "c"}, {"b", "d"}}), edit_fingerprint({{nul_old, nul_new}}));
  EXPECT_NE(edit_fingerprint({{"a", "c"}}), edit_fingerprint({{"c", "a"}}));
}

TEST(TruncateLine, Widths) {
  struct Case {
    std::string line;
    std::size_t width;
    std::string want;
  } cases[] = {
      {std::string(250, 'x'), 200, std::string(199, 'x') + "…"},
      {std::string(200, 'x'), 200, std::string(200, 'x')},
      {"héllo", 3, "hé…"},
      {"abc", 0, "…"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_line(c.line, c.width), c.want) << c.line;
}

TEST(NumberedExcerpt, Cases) {
  struct Case {
    std::string content;
    std::size_t start, end;
    std::string want;
  } cases[] = {
      {numbered(1, 10), 5, 5,
       "     2\tl2\n     3\tl3\n     4\tl4\n     5\tl5\n     6\tl6\n     7\tl7\n     8\tl8\n"
       "... (3 more lines, 10 total)"},
      {numbered(1, 4), 1, 2, "     1\tl1\n     2\tl2\n     3\tl3\n     4\tl4"},
      {numbered(1, 10), 0, 0, "     1\tl1\n     2\tl2\n     3\tl3\n     4\tl4\n... (6 more lines, 10 total)"},
      {numbered(1, 10), 50, 60, "     7\tl7\n     8\tl8\n     9\tl9\n    10\tl10\n... (6 more lines, 10 total)"},
      {"", 1, 1, ""},
      {"a\r\nb", 1, 1, "     1\ta\n     2\tb"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_numbered_excerpt(c.content, c.start, c.end, 3, 200), c.want);
  EXPECT_EQ(render_numbered_excerpt(numbered(1, 12), 12, 12, 0, 200), "    12\tl12\n... (11 more lines, 12 total)");
}

TEST(MarkedWindows, SeparateAndTouchingWindows) {
  std::string apart = render_marked_windows(numbered(1, 30), {3, 20}, 2, 80);
  EXPECT_EQ(apart,
            "     1 | l1\n     2 | l2\n>    3 | l3\n     4 | l4\n     5 | l5\n\n"
            "    18 | l18\n    19 | l19\n>   20 | l20\n    21 | l21\n    22 | l22");
  std::string touching = render_marked_windows(numbered(1, 30), {3, 8}, 2, 80);
  EXPECT_EQ(touching.find("\n\n"), std::string::npos);
  EXPECT_NE(touching.find(">    8 | l8"), std::string::npos);
  EXPECT_TRUE(touching.ends_with("    10 | l10"));
  EXPECT_EQ(render_marked_windows(numbered(1, 30), {12}, 0, 80), ">   12 | l12");
  EXPECT_EQ(render_marked_windows(numbered(1, 3), {0, 9}, 2, 80), "");
  EXPECT_EQ(render_marked_windows("", {1}, 2, 80), "");
}

}  // namespace
}  // namespace qm::file_tools
