// The excerpt of a search hit: markup removal, line choice around matches, cutting of long
// lines on character boundaries and term highlighting.

#include <gtest/gtest.h>

#include "src/commands/search/clean_snippet.h"

namespace qm::commands {
namespace {

std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += (i > from ? "\n" : "") + ("line " + std::to_string(i));
  return s;
}

TEST(CleanSnippet, Table) {
  const std::string pad(60, 'x');
  const std::string han = "汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字";  // 132 bytes
  struct Case {
    std::string text;
    std::vector<std::string> terms;
    std::string want;
  };
  const Case cases[] = {
      {"**Bold** and __under__ _it_ `code` [link](http://x) ![img](y.png)", {"bold"},
       "<mark>Bold</mark> and under it code link img"},
      {"## Heading\n\n  body  ", {"zzz"}, "Heading\nbody"},
      {"a <b> c", {"<b>"}, "a <mark>&lt;b&gt;</mark> c"},
      {"x```y\r\nz\rw", {"nothing"}, "x\ny\nz\nw"},
      {lines(1, 10), {"line 5"}, "...\nline 4\n<mark>line 5</mark>\nline 6\n..."},
      {lines(1, 3), {"line 1"}, "<mark>line 1</mark>\nline 2\n..."},
      {lines(1, 3), {"line 3"}, "...\nline 2\n<mark>line 3</mark>"},
      // Two matches far apart: two ranges, "..." between; the limit of 6 lines counts it.
      {lines(1, 12), {"line 2", "line 9"},
       "line 1\n<mark>line 2</mark>\nline 3\n...\nline 8\n<mark>line 9</mark>\n..."},
      {lines(1, 20), {"line"}, "<mark>line</mark> 1\n<mark>line</mark> 2\n<mark>line</mark> 3\n<mark>line</mark> 4\n"
                               "<mark>line</mark> 5\n<mark>line</mark> 6\n..."},
      {lines(1, 9), {"  "}, "line 1\nline 2\nline 3\nline 4\nline 5\nline 6"},
      {pad + "NEEDLE" + pad + pad, {"needle"},
       "..." + std::string(40, 'x') + "<mark>NEEDLE</mark>" + std::string(40, 'x') + "..."},
      {std::string(130, 'y'), {"q"}, std::string(120, 'y') + "..."},
      {han, {"q"}, han.substr(0, 120) + "..."},
      {"我们讨论机器学习的应用", {"机器", "学习"}, "我们讨论<mark>机器</mark><mark>学习</mark>的应用"},
      {"mark the mark", {"mark", "ark"}, "<mark>mark</mark> the <mark>mark</mark>"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_snippet(c.text, c.terms, 6, true, 120), c.want) << c.text;
  // Limits above the maximum are lowered to 6 lines and 120 bytes.
  EXPECT_EQ(clean_snippet(lines(1, 9), {}, 50, true, 500), "line 1\nline 2\nline 3\nline 4\nline 5\nline 6");
  // No lines asked for: none given, whether a line matches or not (this once read past the end).
  EXPECT_EQ(clean_snippet("a\nhit\nb", {"hit"}, 0, true, 120), "");
  EXPECT_EQ(clean_snippet("a\nb", {"hit"}, 0, true, 120), "");
}

}  // namespace
}  // namespace qm::commands
