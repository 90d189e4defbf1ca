// Deeply nested pages: the bound on nesting keeps the parser's tree (and so its time) bounded
// for hostile shapes of markup while ordinary pages pass untouched, the extraction of a page
// 300,000 blocks deep gives its words, and a stopped or timed-out token ends an extraction.

#include <gtest/gtest.h>
#include <gumbo.h>

#include <vector>

#include "src/web_fetch/extract.h"
#include "src/web_fetch/nesting_bound.h"

namespace qm::web_fetch {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Tree {
  std::size_t depth = 0;
  std::size_t nodes = 0;
};

// The depth and size of the parser's tree for `html`.
Tree parsed(std::string_view html) {
  GumboOutput* out = gumbo_parse(std::string(html).c_str());
  Tree tree;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{out->root, 1}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    tree.depth = std::max(tree.depth, d);
    ++tree.nodes;
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    for (unsigned i = 0; i < n->v.element.children.length; ++i)
      stack.push_back({static_cast<const GumboNode*>(n->v.element.children.data[i]), d + 1});
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return tree;
}

struct Shape {
  const char* name;
  std::string html;
};

class HostileNesting : public ::testing::TestWithParam<Shape> {};

// Each shape would make the parser's tree deeper than the bound, or larger than the page
// itself (formatting elements reopened in every block); bounded, the tree stays within the
// bound (and the few elements the parser adds: html, body, a table's body) and no larger than
// the page's bytes.
TEST_P(HostileNesting, StaysWithinTheBoundInTheParsersTree) {
  const std::string& html = GetParam().html;
  const Tree raw = parsed(html);
  ASSERT_TRUE(raw.depth > kMaxElementDepth + 8 || raw.nodes > html.size()) << "the shape does no harm unbounded";
  auto bounded = bound_nesting(html);
  ASSERT_TRUE(bounded);
  const Tree tree = parsed(*bounded);
  EXPECT_LE(tree.depth, kMaxElementDepth + 8);
  EXPECT_LE(tree.nodes, html.size());
}

std::string numbered(std::string_view pattern, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string one(pattern);
    one.replace(one.find('#'), 1, std::to_string(i));
    out += one;
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HostileNesting,
    ::testing::Values(Shape{"NestedBlocks", repeat("<div>", 3000) + "x" + repeat("</div>", 3000)},
                      Shape{"UnclosedBlocks", repeat("<section>", 3000)},
                      Shape{"NestedInline", repeat("<span>", 3000) + "x"},
                      Shape{"EndTagsTheParserIgnoresInsideAnObject", repeat("<div><object></div>", 1500)},
                      Shape{"CellEndTagsOutsideATable", repeat("<td><div></td>", 3000)},
                      Shape{"UnknownElementsClosedByOtherNames", repeat("<x-a><x-b></x-c>", 3000)},
                      Shape{"QuotedGreaterThanSignsInAttributes",
                            repeat("<div title=\"a > b\" data-x='<'>", 3000)},
                      Shape{"FormattingReopenedInEveryBlock", numbered("<div><b id=#>x</div>", 600)},
                      Shape{"UnclosedFormattingInParagraphs", numbered("<p><font color=#>x", 600)},
                      Shape{"MisnestedLinksAroundBlocks", repeat("<a><div></a>", 3000)}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrdinaryPage {
  const char* name;
  std::string html;
};

class OrdinaryPages : public ::testing::TestWithParam<OrdinaryPage> {};

// Pages long in the way ordinary pages are long, where elements close by themselves, are not
// changed at all.
TEST_P(OrdinaryPages, PassUntouched) { EXPECT_FALSE(bound_nesting(GetParam().html)); }

INSTANTIATE_TEST_SUITE_P(
    Pages, OrdinaryPages,
    ::testing::Values(OrdinaryPage{"UnclosedParagraphs", "<body>" + repeat("<p>para", 2000)},
                      OrdinaryPage{"UnclosedParagraphsInBlocks", repeat("<div><p>text</div>", 2000)},
                      OrdinaryPage{"UnclosedListItems", "<ul>" + repeat("<li>item", 2000) + "</ul>"},
                      OrdinaryPage{"UnclosedDefinitions", "<dl>" + repeat("<dt>t<dd>d", 2000) + "</dl>"},
                      OrdinaryPage{"UnclosedRowsAndCells", "<table>" + repeat("<tr><td>a<td>b", 2000) + "</table>"},
                      OrdinaryPage{"ClosedFormatting",
                                   repeat("<p><b>bold</b> <a href=x>link</a> <i><em>both</em></i></p>", 2000)},
                      OrdinaryPage{"UnclosedFontInCells",
                                   "<table>" + repeat("<tr><td><font size=2>a<td><font size=2>b", 2000) + "</table>"},
                      OrdinaryPage{"UnclosedOptions", "<select>" + repeat("<option>o", 2000) + "</select>"},
                      OrdinaryPage{"VoidAndSelfClosingElements",
                               repeat("<p>a<br><img src=x><input><svg><path/><circle/></svg></p>", 2000)},
                      OrdinaryPage{"TagsInScriptsAndComments",
                               "<script>" + repeat("<div>", 2000) + "</script><!--" + repeat("<div>", 2000) + "-->"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeepPage, ThreeHundredThousandNestedBlocksGiveTheirWords) {
  const std::string html = "<html><body>" + repeat("<div>", 300000) + "deep words" + repeat("</div>", 300000) +
                           "<p>after the blocks</p></body></html>";
  ASSERT_GT(html.size(), 2000000u);
  auto page = extract_page({"http://example.com/", html, "text/html", "", FetchTier::Plain});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->text, "deep words\n\nafter the blocks");
}

TEST(DeepPage, TextBelowTheBoundIsKeptInOrder) {
  // Words at every level, the deepest far below the bound: all of them, in document order.
  std::string html;
  for (int i = 0; i < 1000; ++i) html += "<div>w" + std::to_string(i) + " ";
  auto page = extract_html(html, "http://example.com/");
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += (i ? " w" : "w") + std::to_string(i);
  std::string flat;
  for (char c : page.text) flat += c == '\n' ? ' ' : c;
  std::string squeezed;
  for (char c : flat)
    if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
  EXPECT_EQ(squeezed, expected);
}

TEST(DeepPage, DeepListsAndQuotesStopIndentingAtSixteenLevels) {
  // 100 levels of lists around the items: indented all the way down, every item would carry
  // 200 columns of prefix.
  const std::string lists = repeat("<ul><li>", 100) + repeat("<li>item</li>", 3);
  const std::string deepest = std::string(15 * 2, ' ') + "- item";
  EXPECT_EQ(extract_html("<main>" + lists + "</main>", "http://example.com/").text,
            deepest + "\n" + deepest + "\n" + deepest);

  const std::string quotes = repeat("<blockquote>", 200) + "<p>said</p>";
  EXPECT_EQ(extract_html("<main>" + quotes + "</main>", "http://example.com/").text, repeat("> ", 16) + "said");
}

TEST(DeepPage, ItemsBelowTheNestingBoundKeepTheirText) {
  // Deeper than the element bound, the items' own tags are left out; their words stay.
  const std::string lists = repeat("<ul><li>", 200) + "<li>first</li><li>second</li>";
  EXPECT_EQ(extract_html("<main>" + lists + "</main>", "http://example.com/").text,
            std::string(15 * 2, ' ') + "- first second");
}

TEST(Extraction, AStopOrAPassedDeadlineEndsIt) {
  const FetchedPage page{"http://example.com/", "<main><p>words</p></main>", "text/html", "", FetchTier::Plain};
  rt::CancellationToken stopped;
  stopped.cancel();
  auto a = extract_page(page, stopped);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Fetch stopped");

  rt::CancellationToken turn;
  auto b = extract_page(page, turn.child(rt::Clock::now() - std::chrono::seconds(1)));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "Page extraction exceeded the 30 s time limit");

  EXPECT_TRUE(extract_page(page, turn)) << "an unstopped token in time changes nothing";
}

TEST(Extraction, ADeadlineEndsAParseUnderWay) {
  // Elements the parser cannot match to their end tags, each end tag searched for through the
  // whole (bounded) stack: seconds of parsing for this page, far beyond the deadline.
  const std::string html = repeat("<x-a><x-b></x-c>", 400000);
  rt::CancellationToken turn;
  auto page = extract_page({"http://example.com/", html, "text/html", "", FetchTier::Plain},
                           turn.child(rt::deadline_in(std::chrono::milliseconds(100))));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "Page extraction exceeded the 30 s time limit");
}

}  // namespace
}  // namespace qm::web_fetch
