/*
 * Checks the tolerant text search behind file edits, from folding a single line, through scoring
 * windows of lines, to the message a failed edit shows. The search cases feed small file contents
 * to fuzzy_find with a threshold of 0.95 and read two parts of its outcome: the accepted match,
 * and the closest window, which can be present even when nothing was accepted. The last test
 * passes such outcomes on to format_match_failure, so its texts depend on the line, similarity and
 * count that the search reported.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent-core/tools/files/fuzzy.h"

namespace qm::file_tools {
namespace {

TEST(NormalizeLine, FoldsQuotesDashesAndBlankRuns) {
  struct Case {
    // Literals such as "\xA0" "b" are split because a hex escape swallows every hex digit after
    // it, and b is one.
    std::string in, want;
  } cases[] = {
      {"  say \xE2\x80\x9Chi\xE2\x80\x9D \xE2\x80\x93 now  ", "say \"hi\" - now"},
      {"it`s \xE2\x80\x98x\xE2\x80\x99", "it's 'x'"},
      {"a \t  b", "a b"},
      {"a\xC2\xA0\xC2\xA0" "b", "a\xC2\xA0\xC2\xA0" "b"},  // no-break space inside stays
      {"\xE2\x80\x96", "\xE2\x80\x96"},                    // U+2016 is no dash
      {"\xE2\x80\x83x\xE3\x80\x80", "x"},                  // Unicode white space is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_line(c.in), c.want) << c.in;
}

struct FindCase {
  const char* name;
  std::string content, search;
  bool accepted;
  std::uint64_t line;
  double similarity;
  std::uint64_t count;
};

TEST(FuzzyFind, Cases) {
  // The two identical blocks score 1.0 and are still refused: a count of 2 means the edit would
  // have to guess its place.
  FindCase cases[] = {
      {"indentation and blank runs", "x\n  if (a) {\n      b = 1;\ny\n", "    if (a) {\n        b  =  1;", true, 2, 1.0, 1},
      {"curly quotes and dashes", "s = \"a-b\";\n", "s = \xE2\x80\x9C" "a\xE2\x80\x93" "b\xE2\x80\x9D;", true, 1, 1.0, 1},
      {"backtick for apostrophe", "it's\n", "it`s", true, 1, 1.0, 1},
      {"two identical blocks", "foo(1);\nx\nfoo(1);\n", "foo(1); ", false, 1, 1.0, 2},
      {"search longer than file", "one\n", "a\nb\nc", false, 0, 0.0, 0},
      {"empty file", "", "abc", false, 1, 0.4, 0},
      {"equal scores keep the first", "abcdefghiX\nzz\nabcdefghiY\n", "abcdefghiZ", false, 1, 0.9166666666666666, 0},
  };
  for (const auto& c : cases) {
    FuzzyOutcome o = fuzzy_find(c.content, c.search, 0.95);
    EXPECT_EQ(o.match.has_value(), c.accepted) << c.name;
    EXPECT_EQ(o.high_confidence_count, c.count) << c.name;
    if (c.line == 0) {
      EXPECT_FALSE(o.closest) << c.name;
      continue;
    }
    ASSERT_TRUE(o.closest) << c.name;
    EXPECT_EQ(o.closest->line, c.line) << c.name;
    EXPECT_NEAR(o.closest->similarity, c.similarity, 1e-9) << c.name;
  }
}

TEST(FuzzyFind, TheMatchTextIsTheFilesOwnBytes) {
  std::string content = "a\r\n  b  c\r\nd\r\n";
  FuzzyOutcome o = fuzzy_find(content, "a\nb c", 0.95);
  ASSERT_TRUE(o.match);
  EXPECT_EQ(o.match->text, "a\r\n  b  c\r");  // carriage returns kept, the last line feed not
  EXPECT_EQ(o.match->start, 0u);
  // An edit replaces by offset and length, so the text must be a slice of the file: here 10 bytes
  // from offset 0.
  EXPECT_EQ(content.substr(o.match->start, o.match->text.size()), o.match->text);
}

TEST(FuzzyFind, SecondPassIgnoresIndentationWhenTheFirstIsClose) {
  // The file nests the second line deeper than the search: the first pass scores the level
  // difference, the second pass without levels matches fully.
  std::string content = "zz\nab\n        cd\n";
  std::string search = "ab\ncd";
  FuzzyOutcome o = fuzzy_find(content, search, 0.95);
  ASSERT_TRUE(o.match);
  EXPECT_EQ(o.match->line, 2u);
  EXPECT_DOUBLE_EQ(o.match->similarity, 1.0);
}

TEST(FuzzyFind, RunnerUpAboveTheThresholdMakesItAmbiguous) {
  // A perfect window and one that differs by a character in a long line both pass 0.95.
  std::string line = "the quick brown fox jumps over the lazy dog again and again";
  std::string near = line;
  near.back() = 'X';
  // The extra blank keeps the search from being an exact substring. Folding trims it, so the first
  // window scores 1.0, while the second shares 58 of 59 characters with it.
  FuzzyOutcome o = fuzzy_find(line + "\n" + near + "\n", line + " ", 0.95);
  EXPECT_FALSE(o.match);
  EXPECT_EQ(o.high_confidence_count, 2u);
  FuzzyOutcome far = fuzzy_find(line + "\nsomething else entirely\n", line + " ", 0.95);
  EXPECT_TRUE(far.match);
}

TEST(FormatMatchFailure, Texts) {
  FuzzyOutcome none;
  // A default outcome has no closest window, so the message stops after its first sentence.
  EXPECT_EQ(format_match_failure("a.txt", "x", none, true, 95), "No match found in a.txt.\n");

  FuzzyOutcome weak = fuzzy_find("", "abc", 0.95);
  EXPECT_EQ(format_match_failure("a.txt", "abc", weak, true, 95),
            "No exact match found in a.txt.\n\nClosest match (40% similar) at line 1:\n  - abc\n  + \n"
            "Closest match was below the 95% similarity threshold.\n");
  EXPECT_TRUE(format_match_failure("a.txt", "abc", weak, false, 95).ends_with("Fuzzy matching is disabled for this edit.\n"));

  FuzzyOutcome twice = fuzzy_find("foo(1);\nx\nfoo(1);\n", "foo(1); ", 0.95);
  EXPECT_TRUE(format_match_failure("a.txt", "foo(1); ", twice, true, 95)
                  .ends_with("Found 2 high-confidence matches. Provide more context to make it unique.\n"));
}

}  // namespace
}  // namespace qm::file_tools
