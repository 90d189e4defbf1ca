/*
 * Runs tables of inputs and expected results through the text functions: stripping terminal
 * escapes, folding to drawable characters, wrapping to a column count, and measuring characters in
 * cells. The marker in kMark links folding to wrapping: folding turns a line break into it, and
 * wrapping ends a line there and leaves it out of the result. Each table is checked by a loop of
 * non-fatal expectations that print the row, so one bad row does not hide the others.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-core/snapcompact/text.h"

namespace qm::snapcompact {
namespace {

const std::string kMark = "\xE2\x96\x88";  // the line-break marker U+2588

TEST(StripTerminalEscapes, Cases) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A title sequence ends at BEL or at ESC backslash; ESC followed by another character does not
  // end it, and an unfinished sequence swallows the rest of the text. Elsewhere ESC takes the
  // whole next character with it, both bytes of U+00E9 included. The literals are split because a
  // hex escape runs on over any hex digits, so "\x07after" would read the "af" as part of the
  // number.
  const Case cases[] = {
      {"say \x1b[1;31mred\x1b[0m now", "say red now"},
      {"\x1b]0;title\x07" "after", "after"},
      {"\x1b]0;title\x1b\\after", "after"},
      {"\x1b]0;ti\x1bxtle\x07" "after", "after"},
      {"before\x1b]0;never ends", "before"},
      {"before\x1b[12;3", "before"},
      {"a\x1b" "7b", "ab"},
      {"a\x1b\xC3\xA9z", "az"},
      {"end\x1b", "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_terminal_escapes(c.in), c.out) << c.in;
}

TEST(FoldSnapcompactText, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // A run of line breaks folds to one marker and a run of blanks to one space: CR LF CR LF TAB
  // between "a" and "b" leaves the marker and a space.
  const Case cases[] = {
      {"colour codes vanish", "\x1b[32mgreen\x1b[0m text", "green text"},
      {"line breaks and tab", "a\r\n\r\n\tb", "a" + kMark + " b"},
      {"blanks collapse", "x  \t  y", "x y"},
      {"quotes, dash, ellipsis", "\u201Cword\u201D \u2014 end\u2026", "\"word\" - end..."},
      {"arrows and bullet", "\u2022 a \u2192 b \u2190 c\u00B7", "* a -> b <- c."},
      {"no-break space collapses", "a \u00A0b", "a b"},
      {"edges trimmed", "\n\n  hi  \n", "hi"},
      {"NEL dropped, LS breaks", "a\u0085b\u2028c", "ab" + kMark + "c"},
      {"other controls dropped", "a\x01\x7f\u009Fb", "ab"},
      {"emphasis marks kept", "\x0Etool\x0F", "\x0Etool\x0F"},
      {"source marker separates", "a\u2588b", "a" + kMark + "b"},
      {"drawable kept", "\u4E2D\u00E9\u0416", "\u4E2D\u00E9\u0416"},
      // Neither font has these: compatibility decomposition to ASCII, or nothing.
      {"decomposes to a letter", "x\U0001D400y", "xAy"},
      {"full-width digit decomposes", "\U0001F101", "0,"},
      {"pictograph dropped", "a\U0001F600b", "ab"},
      {"unknown wide ideograph kept", "\U00020000", "\U00020000"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_snapcompact_text(c.in), c.out) << c.name;
}

TEST(WrapSnapcompactLines, Cases) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string in;
    std::uint32_t columns;
    bool wide;
    Lines out;
  };
  const std::string five_han = "\u4E00\u4E01\u4E02\u4E03\u4E04";
  // "hello world" is 11 cells, so it splits at 10 columns and fits at 11. An over-long word is cut
  // at the column limit and its rest shares a line with what follows: "kl xy" is exactly 5 cells.
  // At 5 columns two wide characters take 4 cells and a third would need 6. Empty text gives no
  // lines, but zero columns gives one empty line.
  const Case cases[] = {
      {"one word a line", "hello world again", 10, true, {"hello", "world", "again"}},
      {"two fit", "hello world again", 11, true, {"hello world", "again"}},
      {"long word split", "abcdefghijkl xy", 5, true, {"abcde", "fghij", "kl xy"}},
      {"wide cells", five_han, 5, true,
       {"\u4E00\u4E01", "\u4E02\u4E03", "\u4E04"}},
      {"narrow cells", five_han, 5, false, {five_han}},
      {"space before break stays", "a " + kMark + "b", 10, true, {"a ", "b"}},
      {"space after break", "a" + kMark + " b", 10, true, {"a", "b"}},
      {"space-only paragraph", "a" + kMark + " " + kMark + "b", 10, true, {"a", "b"}},
      {"empty text", "", 10, true, {}},
      {"zero columns", "anything", 0, true, {""}},
      {"marks take no cell", "\x0E" "abc\x0F", 3, true, {"\x0E" "abc\x0F"}},
      {"mark alone is a line", "\x0E abcde", 5, true, {"\x0E", "abcde"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_snapcompact_lines(c.in, c.columns, c.wide), c.out) << c.name;
}

TEST(WideCells, RangeEdges) {
  struct Case {
    char32_t c;
    bool wide;
  };
  // Neighbouring values sit on both sides of a range's edge, such as 0x115F, the last wide one,
  // and 0x1160, the first that is not.
  const Case cases[] = {
      {0x10FF, false}, {0x1100, true}, {0x115F, true}, {0x1160, false}, {0x303E, true},
      {0x303F, false}, {0x3040, false}, {0x3041, true}, {0xD7A3, true}, {0xD7A4, false},
      {0xFF60, true},  {0xFF61, false}, {0xFFE6, true}, {0xFFE7, false}, {0x2FFFD, true},
      {0x2FFFE, false}, {0x3FFFD, true}, {0x3FFFE, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_wide_cell_char(c.c), c.wide) << std::hex << static_cast<std::uint32_t>(c.c);
    // The flag decides whether wide characters count double; without it they take one cell like
    // the rest.
    EXPECT_EQ(char_cell_width(c.c, true), c.wide ? 2u : 1u);
    EXPECT_EQ(char_cell_width(c.c, false), 1u);
  }
  // The emphasis marks take no cell in either mode, which is why three letters between two marks
  // fit in 3 columns above.
  EXPECT_EQ(char_cell_width(0x0E, true), 0u);
  EXPECT_EQ(char_cell_width(0x0F, false), 0u);
}

}  // namespace
}  // namespace qm::snapcompact
