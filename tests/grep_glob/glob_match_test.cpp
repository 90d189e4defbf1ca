// Glob matching: file-name globs, path globs with "**", classes, alternatives, escapes, and
// the lines of ignore files.

#include <gtest/gtest.h>

#include "platform/text/glob.h"

namespace qm::text {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool match;
};

// Each row compiles its pattern afresh and matches the whole text, so "*.rs" fails on "main.rsx".
// The last row is there for its cost: naive backtracking would try a huge number of ways to share
// the letters among the stars before giving up.
TEST(GlobMatch, Table) {
  const Case cases[] = {
      {"*.rs", "main.rs", true},
      {"*.rs", "main.rsx", false},
      {"*.rs", "src/main.rs", false},  // "*" stops at "/"
      {"*.[ch]pp", "a.hpp", true},
      {"*.[ch]pp", "a.xpp", false},
      {"*.[ChH]", "a.C", true},
      {"*.[!c]", "a.c", false},
      {"*.[!c]", "a.d", true},
      {"[a-c]?", "bz", true},
      {"[a-c]?", "dz", false},
      {"?", "é", true},  // one character, not one byte
      {"*.{js,ts}", "x.ts", true},
      {"*.{js,ts}", "x.rs", false},
      {"a{b,c{d,e}}f", "acef", true},
      {"src/**/*.tsx", "src/a.tsx", true},
      {"src/**/*.tsx", "src/x/y/a.tsx", true},
      {"src/**/*.tsx", "lib/src/a.tsx", false},
      {"**/*.log", "a.log", true},
      {"**/*.log", "x/y/a.log", true},
      {"build/**", "build/x/y", true},
      {"build/**", "build", false},
      {"**", "any/thing", true},
      {"a**b", "axxb", true},  // "**" inside a component is a plain "*"
      {"a**b", "a/b", false},
      {"\\*.md", "*.md", true},
      {"\\*.md", "x.md", false},
      {"Makefile", "Makefile", true},
      {"Makefile", "makefile", false},
      {"pre*", "prefix", true},
      {"pre*", "pre/fix", false},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    auto g = Glob::compile(c.pattern);
    ASSERT_TRUE(g) << c.pattern << ": " << g.error();
    EXPECT_EQ(g->matches(c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

// An open brace, an open class, a trailing backslash and a reversed range fail when compiled,
// before any text is matched.
TEST(GlobMatch, MalformedPatternsAreErrors) {
  for (const char* p : {"src/{a,b", "[abc", "x\\", "[z-a]"}) EXPECT_FALSE(Glob::compile(p)) << p;
}

TEST(IgnoreLine, ParsesTheFormsOfALine) {
  // The result has two layers: the outer one tells whether the line parsed, the inner one is empty
  // when the line holds no rule.
  EXPECT_FALSE(*parse_ignore_line(""));
  EXPECT_FALSE(*parse_ignore_line("# comment"));
  auto neg = *parse_ignore_line("!keep.log");
  ASSERT_TRUE(neg);
  EXPECT_TRUE(neg->negated);
  EXPECT_FALSE(neg->anchored);
  auto dir = *parse_ignore_line("build/");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->dir_only);
  EXPECT_FALSE(dir->anchored);
  // Arguments are the relative path, its last component and whether it is a folder. An unanchored
  // rule matches by name at any depth.
  EXPECT_TRUE(ignore_rule_matches(*dir, "a/build", "build", true));
  EXPECT_FALSE(ignore_rule_matches(*dir, "a/build", "build", false));
  auto anchored = *parse_ignore_line("/docs/*.md");
  ASSERT_TRUE(anchored);
  EXPECT_TRUE(ignore_rule_matches(*anchored, "docs/a.md", "a.md", false));
  EXPECT_FALSE(ignore_rule_matches(*anchored, "x/docs/a.md", "a.md", false));
  auto spaced = *parse_ignore_line("trail\\  ");
  ASSERT_TRUE(spaced);
  // The pattern ends in a backslash and two blanks. The escaped blank is kept and the bare one
  // after it is trimmed.
  EXPECT_TRUE(spaced->glob.matches("trail "));
  EXPECT_FALSE(parse_ignore_line("[oops"));
}

}  // namespace
}  // namespace qm::text
