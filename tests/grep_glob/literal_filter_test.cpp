// The literal pre-test of a file's text: it turns a text away only when the regular expression
// finds nothing in it, and it does turn texts away.

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <string>

#include "agent-core/tools/search/searcher.h"

namespace qm::tools::search {
namespace {

bool regex_finds(const std::string& pattern, const MatcherOptions& o, std::string_view text) {
  auto re = compile_matcher(pattern, o);
  EXPECT_TRUE(re) << pattern;
  bool found = false;
  search_text(**re, text, SearchSettings{0, 0, o.multiline}, [&](const LineEvent&) { return !(found = true); });
  return found;
}

TEST(LiteralFilter, TurnsAwayOnlyTextsWithoutAMatch) {
  struct Case {
    const char* pattern;
    bool case_insensitive;
    bool multiline;
    const char* text;
    bool turned_away;  // what the pre-test must answer
  };
  const Case cases[] = {
      // The pieces every match needs, and texts that lack one of them.
      {"\\bstd::[a-z_]+_v<", false, false, "x = std::is_same_v<int>;\n", false},
      {"\\bstd::[a-z_]+_v<", false, false, "x = std::vector<int>;\n", true},
      {"\\bstd::[a-z_]+_v<", false, false, "no namespace here\n", true},
      {"qm_no_such_identifier", false, false, "int main() {}\n", true},
      {"foo(bar|baz)qux", false, false, "a foobazqux b\n", false},
      {"foo(bar|baz)qux", false, false, "a foobarqu b\n", true},
      {"alpha|omega", false, false, "the omega point\n", false},
      {"alpha|omega", false, false, "neither\n", true},
      // Upper-case pieces and pieces that hold no letter.
      {"PTHREAD_MUTEX_[A-Z]+", false, false, "x PTHREAD_MUTEX_INITIALIZER\n", false},
      {"PTHREAD_MUTEX_[A-Z]+", false, false, "x PTHREAD_COND_INITIALIZER\n", true},
      // The pre-test looks in any case; the regular expression then finds nothing.
      {"PTHREAD_MUTEX_[A-Z]+", false, false, "x pthread_mutex_initializer\n", false},
      {"1234[0-9]+", false, false, "v 12345\n", false},
      {"::<>", false, false, "a::<>b\n", false},
      // A piece at the very start and the very end of the text.
      {"edge", false, false, "edge", false},
      {"edge", false, false, "wedge", false},
      {"edge", false, false, "edg", true},
      // Multi-line patterns need their pieces too.
      {"begin.*end", false, true, "begin\nmiddle\nend\n", false},
      {"begin.*end", false, true, "begin\nmiddle\n", true},
      // Case folding, asked for or written inside the pattern, and pieces beyond ASCII: the
      // byte pre-test stands aside, and the regular expression decides.
      {"kelvin", true, false, "\xE2\x84\xAA" "ELVIN\n", false},
      {"(?i)kelvin", false, false, "\xE2\x84\xAA" "elvin\n", false},
      {"(?i:s)tatus", false, false, "\xC5\xBF" "tatus\n", false},
      {"caf\xC3\xA9", false, false, "le caf\xC3\xA9\n", false},
      {"CAF\xC3\x89", false, false, "le CAF\xC3\x89\n", false},
      // Patterns without a piece of three bytes pass every text.
      {"[0-9]+", false, false, "no digits\n", false},
      {"ab", false, false, "zz\n", false},
  };
  int turned_away = 0;
  for (const Case& c : cases) {
    const MatcherOptions o{c.case_insensitive, c.multiline};
    const auto filter = LiteralFilter::build(c.pattern, o);
    const bool away = filter && !filter->may_match(c.text);
    turned_away += away;
    EXPECT_EQ(away, c.turned_away) << c.pattern << " over " << c.text;
    // Never a text the regular expression finds something in.
    if (away) {
      EXPECT_FALSE(regex_finds(c.pattern, o, c.text)) << c.pattern << " over " << c.text;
    }
  }
  EXPECT_GT(turned_away, 5);
}

}  // namespace
}  // namespace qm::tools::search
