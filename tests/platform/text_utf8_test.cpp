#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf8_lossy.h"

namespace {

using qm::text::utf8_lossy;
using qm::text::utf8_step;

// What the one sequence reader says at the start of each text: the writers' error texts, the
// strict check and the lossy conversion all rest on it.
TEST(Utf8Step, ClassifiesTheSequenceAtTheStart) {
  struct Case {
    std::string bytes;
    std::size_t length, covered;
    bool truncated;
  };
  const Case cases[] = {
      {"a", 1, 1, false},
      {"\xC3\xA9", 2, 2, false},                 // é
      {"\xF0\x9F\x98\x80", 4, 4, false},         // an emoji
      {"\xC0\xAF", 0, 1, false},                 // overlong lead byte
      {"\xE0\x80\x80", 0, 1, false},             // overlong three-byte form
      {"\xED\xA0\x80", 0, 1, false},             // a surrogate
      {"\xF4\x90\x80\x80", 0, 1, false},         // above U+10FFFF
      {"\xE2\x28\xA1", 0, 1, false},             // wrong second byte
      {"\xF0\x9F\x28", 0, 2, false},             // wrong third byte: two bytes replaced
      {"\xE2\x82", 0, 2, true},                  // text ends inside the sequence
      {"\x80", 0, 1, false},                     // a lone continuation byte
  };
  for (const auto& c : cases) {
    const auto step = utf8_step(c.bytes, 0);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(step.covered, c.covered) << testing::PrintToString(c.bytes);
    EXPECT_EQ(step.truncated, c.truncated) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalBadSubpartOnce) {
  EXPECT_EQ(utf8_lossy("ok \xF0\x9F\x28 \xE2\x82"), "ok \xEF\xBF\xBD( \xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC3\xA9\x80"), "\xC3\xA9\xEF\xBF\xBD");
}

}  // namespace
