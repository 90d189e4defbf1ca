#include "platform/text/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::text {
namespace {

TEST(Wildcard, MatchesLabelsAndUrls) {
  struct Case {
    std::string pattern;
    std::string text;
    bool with_question;  // Wildcards::StarAndQuestion
    bool star_only;      // Wildcards::StarOnly
  };
  const Case cases[] = {
      // Window labels.
      {"main", "main", true, true},
      {"main", "main2", false, false},
      {"main*", "main2", true, true},
      {"*", "", true, true},
      {"m?in", "main", true, false},
      {"m?in", "m?in", true, true},
      {"m?in", "mn", false, false},
      {"*-window", "fetch-window", true, true},
      {"a*b*c", "aXbYc", true, true},
      {"a*b*c", "aXbY", false, false},
      {"", "", true, true},
      {"", "x", false, false},
      {"?", "", false, false},
      {"??", "ab", true, false},
      // "*" crosses "/" and takes any run, empty included.
      {"https://*", "https://a.b/c", true, true},
      {"https://*/c", "https://a.b/c", true, true},
      {"https://*/c", "https://a.b/c/d", false, false},
      {"https://*.example.com/*", "https://x.example.com/", true, true},
      {"https://*.example.com/*", "https://example.com.evil/", false, false},
      {"http://localhost:*", "http://localhost:1420/x", true, true},
      {"a**b", "ab", true, true},
      {"*a*", "bab", true, true},
      {"a*a", "a", false, false},  // the two ends may not share a character
      {"ab*ba", "aba", false, false},
      {"*ab*ab*", "xabyab", true, true},
      {"*ab*ab*", "xaby", false, false},
      // A "*" or "?" in the text is an ordinary character.
      {"*a", "*ba", true, true},
      {"a*", "a*", true, true},
      {"https://x/p?q=*", "https://x/p?q=1", true, true},
      {"https://x/p?q=*", "https://x/pXq=1", true, false},
      {"*?z", "az", true, false},
      {"*?z", "z", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.text);
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.with_question);
    EXPECT_EQ(wildcard_match(c.pattern, c.text, Wildcards::StarAndQuestion), c.with_question);
    EXPECT_EQ(wildcard_match(c.pattern, c.text, Wildcards::StarOnly), c.star_only);
  }
}

// A pattern built to make a backtracking matcher try every way of splitting the text among
// its stars still gets its answer here, both when it fits and when the end does not.
TEST(Wildcard, ManyStarsOverALongText) {
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  std::string text(100000, 'a');
  EXPECT_TRUE(wildcard_match(pattern + "*", text));
  EXPECT_TRUE(wildcard_match(pattern + "?*?a", text));
  EXPECT_FALSE(wildcard_match(pattern + "*b*", text));
  EXPECT_FALSE(wildcard_match(pattern + "*a?b*", text));
  EXPECT_FALSE(wildcard_match(pattern + "b", text));
  EXPECT_FALSE(wildcard_match(pattern + "*?", text, Wildcards::StarOnly));
}

}  // namespace
}  // namespace qm::text
