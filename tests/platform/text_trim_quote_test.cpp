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

}  // namespace
}  // namespace qm::text
