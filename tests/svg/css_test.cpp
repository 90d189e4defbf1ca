/*
 * Checks CSS sanitizing with tables at three levels: a single value, a declaration list and a
 * whole stylesheet. The declaration and stylesheet loops give each row a fresh SanitizeState, so
 * removed and animated describe that row alone. Output is compared exactly, so the rows also fix
 * the spacing of what is kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent-core/svg_figure/sanitize.h"

namespace qm::svg {
namespace {

TEST(CssValue, Safety) {
  struct Case {
    std::string value;
    bool safe;
  };
  // Keywords match in any letter case, and url() passes only with a fragment such as #grad, quoted
  // or not. One bad url() spoils a value that also holds a good one. The escape in re\64 decodes
  // to the harmless red, yet the value is refused.
  const Case cases[] = {
      {"url(#grad)", true},        {"URL( '#grad' )", true},     {"url()", false},
      {"url(", false},             {"url(b)", false},            {"url(#a) url(b)", false},
      {"red", true},               {"re\\64", false},            {"Expression(alert(1))", false},
      {"JavaScript:alert(1)", false}, {"@IMPORT x", false},      {"image-set(a)", false},
      {"url(https://x/y)", false}, {"url(\"#a\")", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_css_value(c.value), c.safe) << c.value;
}

TEST(CssDeclarations, Cases) {
  struct Case {
    std::string in;
    bool strip;
    std::string out;
    std::uint32_t removed;
    bool animated;
  };
  // Empty declarations cost nothing, but malformed or blocked ones count one each: "no colon",
  // ":red", "f@o:1" and "-moz-binding:x" give 4. A semicolon inside quotes does not split.
  // Animation sets animated with or without strip; strip drops the declaration without adding to
  // removed.
  const Case cases[] = {
      {"Fill : red ; stroke:blue;;", false, "Fill:red;stroke:blue", 0, false},
      {"cursor:pointer;fill:red", false, "fill:red", 1, false},
      {"font-family: 'A;B', serif", false, "font-family:'A;B', serif", 0, false},
      {"animation: spin 2s infinite; fill:red", false, "animation:spin 2s infinite;fill:red", 0, true},
      {"animation: spin 2s infinite; fill:red", true, "fill:red", 0, true},
      {"-webkit-transition: all 1s", false, "-webkit-transition:all 1s", 0, true},
      {"fill:url(http://x/a)", false, "", 1, false},
      {"no colon; :red; f@o:1; -moz-binding:x", false, "", 4, false},
      {"fill:/* c */red", false, "fill:red", 0, false},
      {"fill:/* c */ red /* d", false, "fill:red", 0, false},
      {"fill:re\\64", false, "", 1, false},
  };
  for (const Case& c : cases) {
    SanitizeState state;
    EXPECT_EQ(sanitize_declarations(c.in, c.strip, state), c.out) << c.in;
    EXPECT_EQ(state.removed, c.removed) << c.in;
    EXPECT_EQ(state.animated, c.animated) << c.in;
  }
}

TEST(CssStylesheet, Cases) {
  // Nine nested blocks go one level past what is kept: the innermost @media goes together with its
  // rule as a single removal, leaving eight empty shells.
  std::string nine_media;
  for (int i = 0; i < 9; ++i) nine_media += "@media (min-width: 1px){";
  nine_media += ".a{fill:red}";
  for (int i = 0; i < 9; ++i) nine_media += "}";
  std::string eight_kept;
  for (int i = 0; i < 8; ++i) eight_kept += "@media (min-width: 1px){";
  for (int i = 0; i < 8; ++i) eight_kept += "}";
  struct Case {
    std::string in;
    bool strip;
    std::string out;
    std::uint32_t removed;
    bool animated;
  };
  // A block dropped whole counts once, whereas a bad declaration leaves its rule behind:
  // .a{background:url(//evil)} becomes .a{} with removed at 1. A comment left open runs to the end
  // at no cost, but a rule left open is removed. Stripped @keyframes still set animated; the
  // dropped @-moz-keyframes do not.
  const Case cases[] = {
      {"@import url(x.css); .a{fill:red}", false, ".a{fill:red}", 1, false},
      {"@media (min-width: 1px) { .a { fill: red } }", false, "@media (min-width: 1px){.a{fill:red}}", 0, false},
      {nine_media, false, eight_kept, 1, false},
      {"@keyframes spin { from { transform: rotate(0deg) } to { transform: rotate(360deg) } }", false,
       "@keyframes spin{from{transform:rotate(0deg)}to{transform:rotate(360deg)}}", 0, true},
      {"@keyframes spin { from { opacity: 0 } } .a{fill:red}", true, ".a{fill:red}", 0, true},
      {"@-moz-keyframes spin { from { opacity: 0 } }", false, "", 1, false},
      {"@font-face { src: url(a.woff) }", false, "", 1, false},
      {".a{fill:red", false, "", 1, false},
      {"/* note */.a{fill:red}", false, ".a{fill:red}", 0, false},
      {".a{fill:red} /* open", false, ".a{fill:red}", 0, false},
      {".a{}", false, ".a{}", 0, false},
      {"a[href^='javascript:']{fill:red}", false, "", 1, false},
      {".a{background:url(//evil)}", false, ".a{}", 1, false},
  };
  for (const Case& c : cases) {
    SanitizeState state;
    EXPECT_EQ(sanitize_stylesheet(c.in, c.strip, state), c.out) << c.in;
    EXPECT_EQ(state.removed, c.removed) << c.in;
    EXPECT_EQ(state.animated, c.animated) << c.in;
  }
}

}  // namespace
}  // namespace qm::svg
