/*
 * Tests the layers beneath figure preparation one at a time: the strict reader and its limits, the
 * writer and its escaping, normalisation of the root element, and the repair of cut-off streams.
 * Reader tests go through round_trip, which turns either outcome into one string, so a table row
 * needs only input and expected text. Repair is tested on raw text alone, before any parsing.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent-core/svg_figure/repair.h"
#include "agent-core/svg_figure/tree.h"

namespace qm::svg {
namespace {

// Parse and write back; "!kind: message" for a failure.
std::string round_trip(const std::string& text) {
  ParseResult r = parse_svg_tree(text);
  // Must come before root is dereferenced. Written output starts with "<", so a leading "!" can
  // only mean a failure.
  if (r.failure) {
    switch (r.failure->kind) {
      case ParseFailure::Kind::Parse: return "!parse: " + r.failure->message;
      case ParseFailure::Kind::TooLarge: return "!tooLarge";
      case ParseFailure::Kind::NoRoot: return "!noRoot";
    }
  }
  // write_svg_element appends to the string it is given, which the root test below uses to put the
  // size in front.
  std::string out;
  write_svg_element(*r.root, out);
  return out;
}

TEST(SvgTree, ParseAndWrite) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Line ends are normalised before attribute white space, so CR LF in a value becomes one line
  // feed and then one space, not two. An unknown entity in text survives as literal characters,
  // and its ampersand is escaped on writing. Outside the root, plain letters are an error, while
  // references and CDATA are skipped.
  const Case cases[] = {
      {"empty-element root", "<svg/>", "<svg/>"},
      {"start and end become empty", "<svg><g></g></svg>", "<svg><g/></svg>"},
      {"space and comments around", " <!-- a --> <svg/> <!-- b -->\n", "<svg/>"},
      {"declaration and doctype dropped", "<?xml version=\"1.0\"?><!DOCTYPE svg><svg/>", "<svg/>"},
      {"less-than reference", "<svg><text>a &lt; b</text></svg>", "<svg><text>a &lt; b</text></svg>"},
      {"unknown entity kept literally", "<svg><text>&nbsp;</text></svg>", "<svg><text>&amp;nbsp;</text></svg>"},
      {"character references", "<svg><text>&#65;&#x42;</text></svg>", "<svg><text>AB</text></svg>"},
      {"text runs merge across comments", "<svg><text>a<!--x-->b</text></svg>", "<svg><text>ab</text></svg>"},
      {"CDATA becomes text", "<svg><style><![CDATA[a<b]]></style></svg>", "<svg><style>a&lt;b</style></svg>"},
      {"line break in attribute", "<svg a=\"x\ny\"/>", "<svg a=\"x y\"/>"},
      {"CR LF in attribute is one space", "<svg a=\"x\r\ny\"/>", "<svg a=\"x y\"/>"},
      {"quote in attribute", "<svg a='say \"hi\"'/>", "<svg a=\"say &quot;hi&quot;\"/>"},
      {"CR LF in text", "<svg><text>a\r\nb\rc</text></svg>", "<svg><text>a\nb\nc</text></svg>"},
      {"prefixed names kept", "<svg:svg xmlns:svg=\"u\"><svg:rect/></svg:svg>",
       "<svg:svg xmlns:svg=\"u\"><svg:rect/></svg:svg>"},
      {"letter before root", "x<svg/>", "!parse: text outside the root element"},
      {"references and CDATA outside the root are ignored", " &amp; <![CDATA[x]]><svg/>&#65;", "<svg/>"},
      {"second root", "<svg/><svg/>", "!parse: content after the root element"},
      {"end tag with nothing open", "</svg>", "!parse: unmatched end tag"},
      {"unclosed", "<svg><g>", "!parse: unclosed element"},
      {"empty", "", "!noRoot"},
      {"comment only", "<!-- x -->", "!noRoot"},
      {"declaration only", "<?xml version=\"1.0\"?>", "!noRoot"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.name;
}

TEST(SvgTree, StrictReaderRefusals) {
  const char* cases[] = {
      "<svg><g></svg>",                   // mismatched end tag
      "<svg a=\"1\" a=\"2\"/>",           // duplicate attribute
      "<svg a=1/>",                       // unquoted value
      "<svg a/>",                         // no value
      "<svg><text>a & b</text></svg>",    // bare ampersand in text
      "<svg><text>a &amp b</text></svg>", // reference without ;
      "<svg a=\"&nbsp;\"/>",              // unknown entity in an attribute
      "<svg a=\"&amp\"/>",                // & without ; in an attribute
      "<svg><!-- never closed </svg>",
      "<svg><text>\xff</text></svg>",      // not UTF-8
      "<svg><text>\x01</text></svg>",      // a control character XML excludes
  };
  // Compares only the eight characters of "!parse: ", so the reader's wording may change freely
  // but a refusal of another kind still fails.
  for (const char* c : cases) EXPECT_EQ(round_trip(c).substr(0, 8), "!parse: ") << c;
}

TEST(SvgTree, DoctypeEntitiesAreNeverExpanded) {
  // The classic entity bomb: the internal subset is skipped, and a reference to its entity is
  // kept literally in text (and refused in an attribute).
  std::string bomb = "<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>";
  // The output shows the reference as literal text: had b been expanded, runs of "a" would appear
  // here.
  EXPECT_EQ(round_trip(bomb + "<svg><text>&b;</text></svg>"), "<svg><text>&amp;b;</text></svg>");
  EXPECT_EQ(round_trip(bomb + "<svg fill=\"&b;\"/>").substr(0, 8), "!parse: ");
}

TEST(SvgTree, ElementAndDepthLimits) {
  auto flat = [](std::size_t elements) {
    std::string s = "<svg>";
    // Starts at 1 because the root is the first element: flat(10'000) is the root and 9,999
    // children.
    for (std::size_t i = 1; i < elements; ++i) s += "<g/>";
    return s + "</svg>";
  };
  auto deep = [](std::size_t levels) {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += i ? "<g>" : "<svg>";
    // The test happens before the decrement, so i runs from levels - 1 down to 0 and the last tag
    // written is </svg>. With deep(2) this gives <svg><g></g></svg>.
    for (std::size_t i = levels; i-- > 0;) s += i ? "</g>" : "</svg>";
    return s;
  };
  // Both limits are inclusive and count the root: 10,000 elements and 64 levels pass, one more of
  // either does not.
  EXPECT_NE(round_trip(flat(10'000))[0], '!');
  EXPECT_EQ(round_trip(flat(10'001)), "!tooLarge");
  EXPECT_NE(round_trip(deep(64))[0], '!');
  EXPECT_EQ(round_trip(deep(65)), "!tooLarge");
  // Refused while read: a document a million levels deep never builds them (and never recurses).
  EXPECT_EQ(round_trip(deep(1'000'000)), "!tooLarge");
}

// Attributes are written in stored order, so replacing a value must keep its position; only a new
// name goes to the end.
TEST(SvgTree, SetAttributeKeepsPlace) {
  SvgElement e;
  e.attributes = {{"a", "1"}, {"b", "2"}};
  set_attribute(e, "a", "9");
  set_attribute(e, "c", "3");
  EXPECT_EQ(e.attributes, (std::vector<std::pair<std::string, std::string>>{{"a", "9"}, {"b", "2"}, {"c", "3"}}));
}

TEST(SvgTree, EscapingModes) {
  std::string text, attr;
  escape_svg_text("&<>\r\"\t\n'", false, text);
  escape_svg_text("&<>\r\"\t\n'", true, attr);
  // A carriage return is escaped in both modes, because a raw one would be read back as a line
  // feed.
  EXPECT_EQ(text, "&amp;&lt;&gt;&#13;\"\t\n'");
  // Attributes also need tab and line feed escaped, since a reader would turn them into spaces.
  // The apostrophe can stay, as values are written in double quotes.
  EXPECT_EQ(attr, "&amp;&lt;&gt;&#13;&quot;&#9;&#10;'");
}

TEST(SvgRoot, Normalisation) {
  struct Case {
    const char* name;
    std::string root;
    std::string result;  // "W x H: written root" or the message
  };
  // An existing viewBox keeps its exact text, commas and 1e3 included, and width and height are
  // then dropped; they supply a size only when there is no viewBox, and a percentage does not
  // count. Colour and font are added only where missing. A hex number is invalid, whereas inf and
  // NaN are read as numbers and fail the range check.
  const Case cases[] = {
      {"size from width and height", "<svg width=\" 100px \" height=\"50.5\"/>",
       "100x50.5: <svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 50.5\" color=\"#111\" "
       "font-family=\"-apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif\"/>"},
      {"percent width", "<svg width=\"100%\" height=\"50\"/>", "missing viewBox"},
      {"nothing", "<svg/>", "missing viewBox"},
      {"commas and spaces", "<a:svg viewBox=\"0,0,200,100\" width=\"5\" color=\"red\" font-family=\"x\"/>",
       "200x100: <svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0,0,200,100\" color=\"red\" font-family=\"x\"/>"},
      {"three numbers", "<svg viewBox=\"0 0 10\"/>", "invalid viewBox"},
      {"hex number", "<svg viewBox=\"0 0 0x10 10\"/>", "invalid viewBox"},
      {"zero width", "<svg viewBox=\"0 0 0 10\"/>", "viewBox size out of range"},
      {"too wide", "<svg viewBox=\"0 0 10000.5 10\"/>", "viewBox size out of range"},
      {"widest", "<svg viewBox=\"0 0 10000 1e3\" color=\"c\" font-family=\"f\"/>",
       "10000x1000: <svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10000 1e3\" color=\"c\" font-family=\"f\"/>"},
      {"infinity", "<svg viewBox=\"0 0 inf 10\"/>", "viewBox size out of range"},
      {"not a number", "<svg viewBox=\"0 0 NaN 10\"/>", "viewBox size out of range"},
  };
  for (const Case& c : cases) {
    ParseResult r = parse_svg_tree(c.root);
    ASSERT_FALSE(r.failure) << c.name;
    // Changes the tree in place and returns either the size or a message, so the root written
    // below is the normalised one. The message here lacks the "Invalid SVG: " prefix that
    // prepare_svg_document's errors carry.
    auto size = normalize_svg_root(*r.root, "#111");
    std::string got;
    if (auto* m = std::get_if<std::string>(&size)) {
      got = *m;
    } else {
      auto s = std::get<RootSize>(size);
      std::ostringstream dims;
      // Default stream formatting writes whole sizes without a fraction: 100, not 100.0, and 1e3
      // comes out as 1000.
      dims << s.width << "x" << s.height << ": ";
      got = dims.str();
      write_svg_element(*r.root, got);
    }
    EXPECT_EQ(got, c.result) << c.name;
  }
}

TEST(SvgRepair, Cases) {
  struct Case {
    const char* name;
    std::string in;
    // No value when the root's start tag is itself cut, as there is nothing to close yet.
    std::optional<std::string> out;
  };
  const std::string done = "<svg viewBox=\"0 0 1 1\"><g><rect width=\"1\"/></g></svg>";
  // Repair drops an unfinished tail (tag, comment, CDATA, instruction or reference), then appends
  // end tags for what is still open, innermost first. An end tag also closes everything opened
  // inside its element: after <svg><g><g></svg> nothing is open, so nothing is added. Mismatched
  // tags stay as written and are left to the strict reader, which refuses them.
  const Case cases[] = {
      {"complete unchanged", done, done},
      {"cut inside an attribute", "<svg><g><rect width=\"1", "<svg><g></g></svg>"},
      {"cut inside the root tag", "<svg viewBox=\"0 0", std::nullopt},
      {"quoted > does not end a tag", "<svg><text a=\"x>y\">t", "<svg><text a=\"x>y\">t</text></svg>"},
      {"unterminated quote", "<svg><text a=\"x>y", "<svg></svg>"},
      {"unfinished comment", "<svg><!-- note", "<svg></svg>"},
      {"finished comment stays", "<svg><!-- <g> --><g>", "<svg><!-- <g> --><g></g></svg>"},
      {"unfinished CDATA", "<svg><style><![CDATA[a", "<svg><style></style></svg>"},
      {"unfinished PI", "<svg><?pi ", "<svg></svg>"},
      {"doctype with brackets", "<!DOCTYPE svg [<!ENTITY a \">\">]><svg><g>", "<!DOCTYPE svg [<!ENTITY a \">\">]><svg><g></g></svg>"},
      {"unfinished reference", "<svg><text>a &am", "<svg><text>a </text></svg>"},
      {"finished reference", "<svg><text>a &amp;", "<svg><text>a &amp;</text></svg>"},
      {"end tag with spaces", "<svg><g><text></ g >x", "<svg><g><text></ g >x</svg>"},
      {"end tag of nothing open", "<svg></p>", "<svg></p></svg>"},
      {"outer end closes inner", "<svg><g><g></svg><", "<svg><g><g></svg>"},
      {"empty-element root", "<svg/>", "<svg/>"},
      {"prefixed root", "<a:svg><g>", "<a:svg><g></g></a:svg>"},
      {"lone <", "<svg><", "<svg></svg>"},
  };
  // Compares optionals, so a row expecting no value fails if repair returns an empty string.
  for (const Case& c : cases) EXPECT_EQ(repair_streaming_svg(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace qm::svg
