// Search-mode cutting and the segmented index form.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/db/conversations/segment.h"

namespace qm::db {
namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + v[i];
  return out;
}

TEST(SegmentTest, SearchModeTokensMatchTheAlgorithm) {
  struct Case {
    const char* text;
    const char* tokens;  // raw cut_for_search tokens, '|' separated
  };
  const Case cases[] = {
      {"我们今天去北京", "我们|今天|去|北京"},
      // Sub-words: two-character windows first, then three-character ones, then the word.
      {"中华人民共和国成立了", "中华|华人|人民|共和|共和国|中华人民共和国|成立|了"},
      {"小明硕士毕业于中国科学院计算所，后在日本京都大学深造",
       "小明|硕士|毕业|于|中国|科学|学院|科学院|中国科学院|计算|计算所|，|后|在|日本|京都|大学|"
       "日本京都大学|深造"},
      // A word missing from the dictionary is found by the HMM ("杭研").
      {"他来到了网易杭研大厦", "他|来到|了|网易|杭研|大厦"},
      {"王小二鸡毛蒜皮炒饭好吃吗", "小二|王小二|鸡毛|蒜皮|鸡毛蒜皮|炒饭|好吃|吗"},
      // White space and punctuation are tokens of their own.
      {"hello, world", "hello|,| |world"},
      {"50% 的人  说\t\"NEAR\" *", "50%| |的|人| | |说|\t|\"|NEAR|\"| |*"},
      {"iPhone15发布了3.5英寸屏幕", "iPhone15|发布|了|3.5|英寸|屏幕"},
      {"我爱Python和C++编程 ", "我|爱|Python|和|C++|编程| "},
      {"e-mail地址foo_bar.baz@x.com", "e|-|mail|地址|foo|_|bar|.|baz|@|x|.|com"},
      {"ＡＢＣ全角字母", "Ａ|Ｂ|Ｃ|全角|全角字|母"},
      {"\r\nx", "\r\n|x"},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(cut_for_search(c.text)), c.tokens) << c.text;
}

TEST(SegmentTest, IndexFormDropsWhiteSpaceAndKeepsEverythingElse) {
  struct Case {
    const char* text;
    const char* segmented;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\u3000 ", ""},
      {"  Hello   World!! \n", "Hello World ! !"},
      {"hello, world", "hello , world"},
      {"我们今天去北京", "我们 今天 去 北京"},
      {"50% 的人  说\t\"NEAR\" *", "50% 的 人 说 \" NEAR \" *"},
      {"UPPER lower", "UPPER lower"},
      {"a\u00a0b", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(segment_for_search(c.text), c.segmented) << c.text;
}

// The dictionary is read in place from its embedded table: every kind of key must be found
// as a word or as a bare prefix (which only lets the walk go on), and nothing else.
TEST(SegmentTest, DictionaryKeysAndPrefixesDriveTheCut) {
  struct Case {
    const char* text;
    bool is_word;
    const char* words;  // cut_words tokens, '|' separated
  };
  const Case cases[] = {
      {"北京", true, "北京"},
      {"北", true, "北"},
      // Listed twice in the word list; a word that starts with an ASCII letter or digit.
      {"B超", true, "B超"},
      {"1号店", true, "1号店"},
      {"A股", true, "A股"},
      // One of the longest words, whole; its leading part is only a prefix, not a word.
      {"一万一千五百二十颗", true, "一万一千五百二十颗"},
      {"一万一千五百二十", false, "一万|一千五百|二十"},
      {"一万一千五百二十颗星", false, "一万一千五百二十颗|星"},
      {"中华人民共和国", true, "中华人民共和国"},
      {"中华人民共", false, "中华人民|共"},
      // Keys are exact bytes: other case or full-width forms are other keys.
      {"b超", false, "b|超"},
      {"Ｂ超", false, "Ｂ|超"},
      {"B超声", false, "B超|声"},
      {"iphone", false, "iphone"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segment_dictionary_has(c.text), c.is_word) << c.text;
    EXPECT_EQ(joined(cut_words(c.text)), c.words) << c.text;
  }
  // Longer than any key the table can hold.
  EXPECT_FALSE(segment_dictionary_has(std::string(300, 'a')));
}

TEST(SegmentTest, DictionaryAndOddInput) {
  EXPECT_TRUE(segment_dictionary_has("北京"));
  EXPECT_FALSE(segment_dictionary_has("北"  "京京京"));
  // Invalid UTF-8 bytes survive byte for byte as tokens of their own.
  std::string bad = std::string("ab") + char(0xff) + "北京";
  EXPECT_EQ(segment_for_search(bad), std::string("ab ") + char(0xff) + " 北京");
  // A long unbroken ideograph run goes through without trouble.
  std::string longtext;
  for (int i = 0; i < 2000; ++i) longtext += "北京欢迎你";
  EXPECT_FALSE(segment_for_search(longtext).empty());
}

}  // namespace
}  // namespace qm::db

namespace qm::db {
namespace {

// A long text is cut in blocks so that the cutter's memory stays that of a block; the index
// form must be the whole text's cut all the same: blocks end only after separators, so no
// word, Chinese run or CR LF pair is split.
TEST(SegmentTest, ALongTextIsIndexedAsItsWholeCut) {
  std::string text;
  for (int i = 0; text.size() < 300 * 1024; ++i)
    text += "第" + std::to_string(i) + "段：我们在北京大学学习自然语言处理 tokens_and-words v1.5 50%\r\n";
  std::string whole;
  for (const std::string& token : cut_for_search(text)) {
    if (token.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    if (!whole.empty()) whole += ' ';
    whole += token;
  }
  EXPECT_EQ(segment_for_search(text), whole);

  // A run with no separator at all is cut at its limit, on a character boundary.
  const std::string run(400 * 1024, 'a');
  const std::string indexed = segment_for_search(run + "é");
  EXPECT_EQ(indexed, run.substr(0, 256 * 1024) + " " + run.substr(256 * 1024) + " é");
}

// A stored reply is cut from pieces read a chunk at a time: the result is the whole text's
// cut wherever the pieces end, inside a word, a character or a CR LF pair, or at the edge of
// a block or of a run cut at its limit.
TEST(SegmentTest, ATextCutInPiecesGivesTheWholeTextsCut) {
  std::string prose;
  for (int i = 0; prose.size() < 700 * 1024; ++i)
    prose += "第" + std::to_string(i) + "段：我们在北京大学学习 Lange Antwort, ünïcödé\r\n";
  std::string chinese_run;  // no separator at all: cut at its length limit on a character boundary
  while (chinese_run.size() < 600 * 1024) chinese_run += "中华人民共和国";
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"empty", ""},
      {"short", "我们今天去北京 hello"},
      {"prose over several blocks", prose},
      {"a run past its limit", "start " + chinese_run + std::string(300 * 1024, 'a') + " end"},
  };
  for (const auto& [name, text] : texts) {
    const std::string whole = segment_for_search(text);
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4099}, std::size_t{65537},
                              std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(name) + ", pieces of " + std::to_string(piece));
      SearchSegmenter cut(text.size());
      for (std::size_t at = 0; at < text.size(); at += piece) cut.add(std::string_view(text).substr(at, piece));
      EXPECT_TRUE(cut.finish() == whole);
    }
  }
}

}  // namespace
}  // namespace qm::db
