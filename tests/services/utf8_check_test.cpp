#include "src/services/utf8_check.h"

#include <gtest/gtest.h>

namespace qm::services {
namespace {

TEST(Utf8Check, AcceptsWellFormedTextAndPointsAtTheFirstBadSequence) {
  struct Case {
    std::string text;
    long bad_at;  // -1: valid
  } cases[] = {
      {"", -1},
      {"plain ascii that is longer than eight bytes", -1},
      {"é ✓ 🔐 \xF4\x8F\xBF\xBF", -1},                     // up to U+10FFFF
      {"0123456789abcdef\x80", 16},                          // lone continuation after a long run
      {"abcdefgh\xC3", 8},                                   // cut short
      {"\xC0\xAF", 0},                                       // overlong "/"
      {"\xE0\x80\xAF", 0},                                   // overlong, three bytes
      {"ab\xED\xA0\x80", 2},                                 // a surrogate
      {"\xF4\x90\x80\x80", 0},                               // above U+10FFFF
      {"abc\xFF", 3},
      {std::string("nul\0inside", 10), -1},
  };
  for (const auto& c : cases) {
    auto r = check_utf8(c.text);
    if (c.bad_at < 0) {
      EXPECT_TRUE(r.has_value()) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), "invalid UTF-8 sequence at byte " + std::to_string(c.bad_at));
    }
  }
}

}  // namespace
}  // namespace qm::services
