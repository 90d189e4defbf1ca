#include <gtest/gtest.h>

#include <string>

#include "platform/text/ascii.h"
#include "platform/text/debug_quote.h"

namespace qm::text {
namespace {

TEST(TrimAscii, DropsTheSixBlanksAtEachEnd) {
  struct Case {
    std::string in, both, start, end;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n\v\f\r", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\r\nline\r\n", "line", "line\r\n", "\r\nline"},
      {"x", "x", "x", "x"},
      {"\xC2\xA0" "a\xC2\xA0", "\xC2\xA0" "a\xC2\xA0", "\xC2\xA0" "a\xC2\xA0", "\xC2\xA0" "a\xC2\xA0"},  // NBSP stays
      {std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_ascii(c.in), c.both);
    EXPECT_EQ(trim_ascii_start(c.in), c.start);
    EXPECT_EQ(trim_ascii_end(c.in), c.end);
  }
}

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string in, zero, unicode;  // NulEscape::BackslashZero, NulEscape::Unicode
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"plain é", "\"plain é\"", "\"plain é\""},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")", R"("l1\nl2\r\t")"},
      {std::string("\0", 1), R"("\0")", R"("\u{0}")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")", R"("\u{1}\u{1f}\u{7f}")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quote(c.in, NulEscape::BackslashZero), c.zero);
    EXPECT_EQ(debug_quote(c.in, NulEscape::Unicode), c.unicode);
  }
}

TEST(DebugQuote, EscapesCombiningMarksAndInvisibleCharactersWhenAsked) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {".e\xCC\x81", R"(".e\u{301}")"},                        // a combining acute accent
      {"\xCC\x81x", R"("\u{301}x")"},                          // one at the start as well
      {".\xC3\xA9", "\".\xC3\xA9\""},                          // the precomposed letter prints
      {"a\xC2\xA0" "b", R"("a\u{a0}b")"},                      // no-break space
      {"a\xE2\x80\x8B" "b", R"("a\u{200b}b")"},                // zero-width space (format)
      {"\xE2\x80\xAE" "gpj.exe", R"("\u{202e}gpj.exe")"},      // right-to-left override
      {"\xC2\x85", R"("\u{85}")"},                              // a C1 control
      {"\xEE\x80\x80", R"("\u{e000}")"},                       // private use
      {"\xF0\x9F\x98\x80 ok", "\"\xF0\x9F\x98\x80 ok\""},     // an emoji and the plain blank print
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},  // letters of any script print
      {"bad\xFF", "\"bad\xFF\""},                                // not UTF-8: the byte stays
      {"a\"\\\n", R"("a\"\\\n")"},                              // the ASCII rules hold as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(debug_quote(c.in, NulEscape::BackslashZero, UnicodeEscape::NonPrintable), c.out);
  }
  // Without the option every byte beyond ASCII passes.
  EXPECT_EQ(debug_quote(".e\xCC\x81", NulEscape::BackslashZero), "\".e\xCC\x81\"");
}

}  // namespace
}  // namespace qm::text
