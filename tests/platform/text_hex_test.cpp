#include <gtest/gtest.h>

#include <string>

#include "platform/text/hex.h"

namespace qm::text {
namespace {

TEST(HexDigit, EveryByteValue) {
  // All 256 byte values: only 0-9, a-f and A-F are digits, with their values.
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    int expected = -1;
    if (b >= '0' && b <= '9') expected = b - '0';
    else if (b >= 'a' && b <= 'f') expected = b - 'a' + 10;
    else if (b >= 'A' && b <= 'F') expected = b - 'A' + 10;
    EXPECT_EQ(hex_digit_value(c), expected) << "byte " << b;
  }
}

TEST(PercentDecode, EscapesAndLenientLeftovers) {
  const struct {
    const char* in;
    std::string out;
  } rows[] = {
      {"", ""},
      {"plain/path.html", "plain/path.html"},
      {"a%20b", "a b"},
      {"%2F%2f", "//"},                                // either case
      {"%41", "A"},                                    // escape as the very last three characters
      {"%E2%82%AC", "\xE2\x82\xAC"},                    // multi-byte UTF-8
      {"%00x", std::string("\0x", 2)},                 // a NUL byte comes out, the string is not cut
      {"100%", "100%"},                                // lone percent at the end
      {"%4", "%4"},                                    // one digit short at the end
      {"%zz%4g", "%zz%4g"},                            // not hex: kept as written
      {"%%41", "%A"},                                  // the first "%" is literal, the second decodes
      {"a+b", "a+b"},                                  // "+" is not a space
      {"%2541", "%41"},                                // decoded once, never twice
  };
  for (const auto& row : rows) EXPECT_EQ(percent_decode(row.in), row.out) << row.in;
}

}  // namespace
}  // namespace qm::text
