// The Markdown a page's constructs become: images and figures, code languages, link titles,
// hard line breaks, struck text, and the escaping that keeps a page's literal "*", "_" and
// line-start marks from turning into emphasis, lists or headings.

#include <gtest/gtest.h>

#include "src/web_fetch/extract.h"

namespace qm::web_fetch {
namespace {

// One row of the table below: an HTML fragment and the exact Markdown expected from it. The name
// becomes the last part of the test's name, so it has to be unique in the table and hold only
// characters GoogleTest accepts there, which rules out blanks and dashes.
struct Construct {
  const char* name;
  std::string html;  // the inside of the page's <main>
  std::string markdown;
};

// Holds no state of its own, so the rows cannot affect one another and can run in any order or
// alone.
class MarkdownConstructs : public ::testing::TestWithParam<Construct> {};

TEST_P(MarkdownConstructs, AreWrittenAsMarkdownReadsThem) {
  EXPECT_EQ(extract_html("<main>" + GetParam().html + "</main>", "http://example.com/dir/page.html").text,
            GetParam().markdown);
}

// Several rows come in pairs that fix where escaping stops: "- dash" gains a backslash while "-5
// degrees" does not, and "_under_" is escaped while the underscores inside snake_case_name are
// left alone. A hard break is two blanks before the newline, so "a<br>b" in a list item gives "-
// a", two blanks, a newline, then "b" indented by two to stay in the item. A <br> that ends its
// paragraph leaves nothing behind. Text after a <br> counts as a line start too, hence "2\\)" in
// the second line of its paragraph.
INSTANTIATE_TEST_SUITE_P(
    Constructs, MarkdownConstructs,
    ::testing::Values(
        Construct{"ImageWithAltAndTitle", "<p><img src=\"/a.png\" alt=\"A cat\" title=\"Cute\"></p>",
             "![A cat](http://example.com/a.png \"Cute\")"},
        Construct{"ImageAltBracketsAreEscaped", "<p><img src=\"b.png\" alt=\"see [1]\"></p>",
             "![see \\[1\\]](http://example.com/dir/b.png)"},
        Construct{"InlineDataImageLeavesItsWords",
             "<p>See <img src=\"data:image/png;base64,AAAA\" alt=\"the chart\"> here</p>", "See the chart here"},
        Construct{"FigureWithCaption", "<figure><img src=\"x.jpg\" alt=\"Fig\"><figcaption>The caption</figcaption></figure>",
             "![Fig](http://example.com/dir/x.jpg)\n\nThe caption"},
        Construct{"ImageInsideALink", "<p><a href=\"/big.png\"><img src=\"/small.png\" alt=\"thumb\"></a></p>",
             "[![thumb](http://example.com/small.png)](http://example.com/big.png)"},
        Construct{"CodeLanguageFromTheCodeElement", "<pre><code class=\"hljs language-python\">print(1)</code></pre>",
             "```python\nprint(1)\n```"},
        Construct{"CodeLanguageFromThePre", "<pre class=\"lang-js\">x()</pre>", "```js\nx()\n```"},
        Construct{"CodeLanguageFromAHighlightWrapper",
             "<div class=\"highlight highlight-source-rust\"><pre>fn a() {}</pre></div>", "```rust\nfn a() {}\n```"},
        Construct{"LinkTitleWithQuotes", "<p><a href=\"/x\" title=\"The &quot;best&quot; one\">link</a></p>",
             "[link](http://example.com/x \"The \\\"best\\\" one\")"},
        Construct{"BalancedParenthesesStayInTheAddress", "<p><a href=\"/wiki/Foo_(bar)\">Foo</a></p>",
             "[Foo](http://example.com/wiki/Foo_(bar))"},
        Construct{"LineBreakIsAHardBreak", "<p>one<br>two<br></p>", "one  \ntwo"},
        Construct{"LineBreakInAListItemKeepsTheIndent", "<ul><li>a<br>b</li></ul>", "- a  \n  b"},
        Construct{"LineBreakInAHeadingOrLinkIsABlank", "<h2>Big<br>title</h2><p><a href=\"/y\">two<br>lines</a></p>",
             "## Big title\n\n[two lines](http://example.com/y)"},
        Construct{"StruckText", "<p><del>gone</del>, <s>struck</s> and <strike>old</strike></p>",
             "~~gone~~, ~~struck~~ and ~~old~~"},
        Construct{"LiteralMarksAreEscaped",
             "<p>2*3*4 = 24, snake_case_name, _under_, [brackets], `tick` and back\\slash</p>",
             "2\\*3\\*4 = 24, snake_case_name, \\_under\\_, \\[brackets\\], \\`tick\\` and back\\\\slash"},
        Construct{"EmphasisAroundALiteralAsterisk", "<p><em>a*b</em></p>", "*a\\*b*"},
        Construct{"LineStartsThatWouldBeBlocks",
             "<p>1. not a list</p><p>- dash</p><p>+ plus</p><p>&gt; quote</p><p># hash</p><p>=== rule</p>"
             "<p>first<br>2) second</p>",
             "1\\. not a list\n\n\\- dash\n\n\\+ plus\n\n\\> quote\n\n\\# hash\n\n\\=== rule\n\nfirst  \n2\\) second"},
        Construct{"MarksThatMakeNoBlockStayPlain", "<p>-5 degrees, 3.14, #tag and a - b + c</p>",
             "-5 degrees, 3.14, #tag and a - b + c"},
        Construct{"CodeIsNotEscaped", "<p><code>a_b*c</code></p><pre>x * y_z\n# not a heading</pre>",
             "`a_b*c`\n\n```\nx * y_z\n# not a heading\n```"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::web_fetch
