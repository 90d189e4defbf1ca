// Pages the tests write, through the extraction the model's text comes from: the main block
// as Markdown (navigation, scripts, forms and hidden parts gone; links absolute), the charset
// from the header or the document, and the metadata a stored fetch result keeps.

#include <gtest/gtest.h>

#include "src/web_fetch/extract.h"

namespace qm::web_fetch {
namespace {

// Feeds small pages and raw byte bodies to the extraction and compares the results exactly. The
// table of cases runs extract_html alone, each Case giving a test name, the input and the whole
// expected Markdown. The charset and media type tests go through extract_page, which takes a
// fetched page with its declared type and charset and can answer an error. A last test covers the
// cut to a number of characters.
struct Case {
  const char* name;
  std::string html;
  std::string markdown;
};

// The address has a directory so that each kind of relative link resolves differently:
// "other.html" lands in /dir/, "../up" becomes /up, and "/root?q=1" starts at the host.
const std::string kPage = "http://example.com/dir/page.html";

class HtmlToMarkdown : public ::testing::TestWithParam<Case> {};

// The whole text is compared, so a stray blank line or a leftover word fails the case as surely as
// a missing one.
TEST_P(HtmlToMarkdown, GivesTheMainBlockExactly) {
  EXPECT_EQ(extract_html(GetParam().html, kPage).text, GetParam().markdown);
}

// Used in both the input and the expected text of DensestParagraphBlockWins. The blocks competing
// with it there hold one word each, so the length of this paragraph is what sets its block apart.
const std::string kLong =
    "This paragraph carries the article's reading text, long enough that its block is the densest on the page "
    "and is chosen. It goes on a little further, past the length a lone short paragraph has.";

// Some expected strings depend on small marks: a line break is two spaces before the newline, and
// a pipe inside a table cell is escaped, since a bare one would start another column. The closing
// lambda turns Case::name into the test name, so GoogleTest needs every name to be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Pages, HtmlToMarkdown,
    ::testing::Values(
        Case{"NavigationScriptsFormsAndHiddenPartsAreDropped",
             "<html><head><title>T</title><script>var inHead = 1;</script></head><body>"
             "<nav><a href=\"/\">Home</a> <a href=\"/about\">About</a></nav>"
             "<article><h1>Hello</h1><p>First <b>bold</b> and <em>slanted</em>.</p>"
             "<script>document.write('script text')</script><style>p{color:red}</style>"
             "<form><input value=\"typed\"><button>Send</button></form>"
             "<div hidden>hidden text</div><p style=\"display: none\">invisible</p>"
             "<p aria-hidden=\"true\">aria hidden</p></article>"
             "<footer>Footer text</footer></body></html>",
             "# Hello\n\nFirst **bold** and *slanted*."},
        Case{"RelativeLinksBecomeAbsolute",
             "<main><p>See <a href=\"other.html\">other</a>, <a href=\"/root?q=1\">root</a>, "
             "<a href=\"https://x.org/a\">abs</a>, <a href=\"../up\">up</a> and "
             "<a href=\"javascript:void(0)\">no link</a>.</p></main>",
             "See [other](http://example.com/dir/other.html), [root](http://example.com/root?q=1), "
             "[abs](https://x.org/a), [up](http://example.com/up) and no link."},
        Case{"BaseElementMovesTheLinks",
             "<head><base href=\"https://cdn.example.org/docs/\"></head><main><p><a href=\"x.html\">x</a></p></main>",
             "[x](https://cdn.example.org/docs/x.html)"},
        Case{"SimpleTable",
             "<main><table><thead><tr><th>Name</th><th>Qty</th></tr></thead><tbody>"
             "<tr><td>Apple</td><td>3</td></tr><tr><td>Pear | green</td><td><b>5</b></td></tr></tbody></table></main>",
             "| Name | Qty |\n| --- | --- |\n| Apple | 3 |\n| Pear \\| green | **5** |"},
        Case{"ListsQuotesAndCode",
             "<article><p>Intro</p><ul><li>one</li><li>two<ol><li>a</li><li>b</li></ol></li></ul>"
             "<blockquote><p>q1</p><p>q2</p></blockquote>"
             "<pre><code>int x = 1;\n  y();</code></pre><p>Use <code>ls -l</code> now.</p></article>",
             "Intro\n\n- one\n- two\n  1. a\n  2. b\n\n> q1\n>\n> q2\n\n```\nint x = 1;\n  y();\n```\n\n"
             "Use `ls -l` now."},
        Case{"HeadingLevelsAndLineBreaks",
             "<main><h2>Part   two</h2><h3>Sub</h3><p>line one<br>line two</p><hr><h6>Small</h6></main>",
             "## Part two\n\n### Sub\n\nline one  \nline two\n\n---\n\n###### Small"},
        Case{"NoMainBlockTakesTheBody",
             "<body><div>Just a <i>short</i>   note.</div><div>Second block</div></body>",
             "Just a *short* note.\n\nSecond block"},
        Case{"DensestParagraphBlockWins",
             "<body><div class=\"menu\"><p>Menu</p></div><div><p>" + kLong + "</p><p>Second.</p></div>"
             "<div><p>Sidebar</p></div></body>",
             kLong + "\n\nSecond."},
        Case{"RoleMainIsAMainBlock",
             "<body><div>Banner</div><div role=\"main\"><p>Inside</p></div></body>", "Inside"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlMetadata, TitleDescriptionKeywordsHeadingsAndFavicon) {
  // The title has uneven spacing to show that runs of blanks collapse and the ends are trimmed.
  // The icon is declared with the two-word rel "shortcut icon" and a path from the root, so it
  // must be both recognised and made absolute.
  const std::string html =
      "<html><head><title> The  Title </title><meta name=\"description\" content=\"About it\">"
      "<meta name=\"keywords\" content=\"a, b\"><link rel=\"shortcut icon\" href=\"/static/fav.png\"></head>"
      "<body><h1>One</h1><nav><h2>Menu</h2></nav><h2>Two</h2><h4>Four</h4><h3>Three</h3></body></html>";
  auto page = extract_html(html, kPage);
  EXPECT_EQ(page.title, "The Title");
  EXPECT_EQ(page.description, "About it");
  EXPECT_EQ(page.keywords, "a, b");
  // The h4 is left out too, while the h3 after it is kept, in document order.
  EXPECT_EQ(page.headings, (std::vector<std::string>{"One", "Two", "Three"})) << "navigation headings are not the page's";
  EXPECT_EQ(page.favicon_url, "http://example.com/static/fav.png");

  auto bare = extract_html("<p>x</p>", kPage);
  // A missing title is an empty string, but a missing description is an absent value.
  EXPECT_EQ(bare.title, "");
  EXPECT_FALSE(bare.description);
  EXPECT_EQ(bare.favicon_url, "http://example.com/favicon.ico") << "the conventional place when none is named";
}

// Builds a page served as text/html. An empty charset stands for a header that names none, which
// leaves the choice to the document. The fields are filled by position, so their order must match
// FetchedPage.
FetchedPage html_page(std::string body, std::string charset = "") {
  return FetchedPage{kPage, std::move(body), "text/html", std::move(charset), FetchTier::Plain};
}

TEST(Charsets, MetaDeclaredGbkAndShiftJisAreDecoded) {
  // "标题" and "中文内容" in GBK.
  const std::string gbk = "<html><head><meta charset=\"gbk\"><title>\xB1\xEA\xCC\xE2</title></head>"
                          "<body><p>\xD6\xD0\xCE\xC4\xC4\xDA\xC8\xDD</p></body></html>";
  auto a = extract_page(html_page(gbk));
  ASSERT_TRUE(a) << a.error();
  // The title is checked beside the body because both must come from the decoded text; each of
  // these characters is two bytes in the source.
  EXPECT_EQ(a->title, "标题");
  EXPECT_EQ(a->text, "中文内容");

  // "日本語" in Shift_JIS, declared the old way.
  const std::string sjis =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"></head>"
      "<body><p>\x93\xFA\x96\x7B\x8C\xEA</p></body></html>";
  auto b = extract_page(html_page(sjis));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->text, "日本語");
}

TEST(Charsets, TheHeaderWinsOverTheDocument) {
  // The byte E9 is é in windows-1252 but is not valid UTF-8 before "<", so following the meta
  // element would spoil the word.
  const std::string latin = "<meta charset=\"utf-8\"><p>caf\xE9</p>";
  auto page = extract_page(html_page(latin, "windows-1252"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->text, "café");
}

TEST(Charsets, BrokenUtf8BecomesReplacementCharacters) {
  // FF never occurs in UTF-8; this one byte becomes one U+FFFD (EF BF BD) and its neighbours stay.
  // The literals are split because a hex escape takes in every hex digit after it, and "b" is one.
  auto page = extract_page(html_page("<p>a\xFF" "b</p>"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->text, "a\xEF\xBF\xBD" "b");
}

TEST(MediaTypes, TextJsonAndXmlPassAsTheyCame) {
  for (const char* type : {"text/plain", "application/json", "application/xml", "application/ld+json"}) {
    // The body has a tag, a newline and an indent, so parsing it as HTML or tidying its whitespace
    // would change it and fail the comparison.
    const std::string body = "<b>{\"k\": 1}</b>\n  spaced";
    auto page = extract_page({kPage, body, type, "", FetchTier::Plain});
    ASSERT_TRUE(page) << type;
    EXPECT_EQ(page->text, body) << type;
  }
}

TEST(MediaTypes, BinaryIsRefusedPointingToTheReadTool) {
  // The length 10 is passed because the bytes end in two NULs, where a plain C string would stop
  // early.
  auto page = extract_page({kPage, std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png", "", FetchTier::Plain});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "Unsupported content type image/png: this is not a text page; use the read tool to read " + kPage);
}

TEST(MediaTypes, AMissingTypeIsSniffed) {
  // The empty third field means no media type was given, so only the bytes can show that this is
  // HTML.
  auto html = extract_page({kPage, "<!DOCTYPE html><html><body><p>sniffed</p></body></html>", "", "", FetchTier::Plain});
  ASSERT_TRUE(html);
  EXPECT_EQ(html->text, "sniffed");
  // The first byte is NUL, so without the length 4 the body would be empty and the test would no
  // longer be about binary data.
  auto binary = extract_page({kPage, std::string("\0\x01\x02\xFE", 4), "", "", FetchTier::Plain});
  EXPECT_FALSE(binary);
}

TEST(ModelText, CutsAtCharactersNotBytes) {
  // Each letter is two bytes in UTF-8, so a limit of 2 keeps four bytes; counted in bytes it would
  // keep only "ä".
  auto [cut, was_cut] = cut_to_characters("äöü", 2);
  EXPECT_EQ(cut, "äö");
  EXPECT_TRUE(was_cut);
  // A limit equal to the length is not a cut: three characters with a limit of 3 come back whole
  // and the flag stays false.
  auto [whole, cut_whole] = cut_to_characters("äöü", 3);
  EXPECT_EQ(whole, "äöü");
  EXPECT_FALSE(cut_whole);
}

}  // namespace
}  // namespace qm::web_fetch
