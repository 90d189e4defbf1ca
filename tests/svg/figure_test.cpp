/*
 * Runs whole SVG sources through prepare_svg_document and pins what comes back: an error kind with
 * its message, or the figure's text, size, removed count and animated flag. Control goes through
 * run, which flattens the result variant into an Outcome that a table row can be compared with.
 * Searching for one absent string would miss other leaks, so several tests also have only_allowed
 * parse the output again. The limits are tested right at their edge, one step inside and one step
 * beyond.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/svg/support.h"

namespace qm::svg {
namespace {

using test::only_allowed;
using test::palette;

// Deliberately left open: each test appends its own children and the end tag, or leaves the tag
// off to imitate a cut. The viewBox gives the figure a size, so a case cannot fail with "missing
// viewBox" instead of the error it is about.
const std::string kOpen = "<svg viewBox=\"0 0 100 50\">";

struct Outcome {
  std::string kind;  // "" on success
  std::string message;
  // Default-constructed when kind is not empty, so its fields mean nothing after an error.
  PreparedSvgFigure figure;
};

// The two flags are adjacent bools in the order prepare_svg_document takes them: run(s, true)
// streams, while run(s, false, true) strips animation.
Outcome run(std::string_view source, bool streaming = false, bool strip = false, SvgPalette p = palette()) {
  auto r = prepare_svg_document(source, p, streaming, strip);
  // e points into r, so its strings are copied into the Outcome before r goes out of scope.
  if (auto* e = std::get_if<SvgFigureError>(&r)) return {e->kind, e->message, {}};
  return {"", "", std::get<PreparedSvgFigure>(r)};
}

TEST(SvgFigure, ErrorKinds) {
  // Cut inside an attribute value of the only child. Streaming drops the unfinished rect and
  // closes the root, which leaves nothing to draw; without streaming the same text is a parse
  // error.
  const std::string cut_in_child = kOpen + "<rect width=\"1";
  struct Case {
    const char* name;
    std::string source;
    bool streaming;
    std::string kind;
    std::string message;
  };
  const Case cases[] = {
      {"cut in a child, streaming", cut_in_child + "", true, "empty", "SVG has nothing to draw"},
      {"cut in a child", cut_in_child, false, "parse", ""},
      {"cut in the root tag, streaming", "<svg viewBox=\"0 0", true, "incomplete", "SVG root tag is incomplete"},
      {"cut in the root tag", "<svg viewBox=\"0 0", false, "parse", ""},
      {"html root", "<html><rect/></html>", false, "noRoot", "Root element is not <svg>"},
      {"no element", "<!-- -->", false, "noRoot", "Root element is not <svg>"},
      {"only non-drawables", kOpen + "<title>t</title><desc/><defs/><metadata/><style>.a{}</style></svg>", false,
       "empty", "SVG has nothing to draw"},
      {"only a script", kOpen + "<script>alert(1)</script></svg>", false, "empty", "SVG has nothing to draw"},
      {"text only under root", kOpen + "hello</svg>", false, "empty", "SVG has nothing to draw"},
      {"no size", "<svg><g/></svg>", false, "parse", "Invalid SVG: missing viewBox"},
      {"bad viewBox", "<svg viewBox=\"0 0 1\"><g/></svg>", false, "parse", "Invalid SVG: invalid viewBox"},
      {"out of range", "<svg viewBox=\"0 0 0 1\"><g/></svg>", false, "parse", "Invalid SVG: viewBox size out of range"},
      {"too many elements", "<svg viewBox=\"0 0 1 1\">" + [] {
         std::string s;
         // With the root these make 10,001 elements, one over the limit.
         for (int i = 0; i < 10'000; ++i) s += "<g/>";
         return s;
       }() + "</svg>", false, "tooLarge", "SVG exceeds size limits"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.source, c.streaming);
    EXPECT_EQ(o.kind, c.kind) << c.name;
    // An empty expected message means the wording is not pinned. Parse errors from the XML reader
    // rely on this and are held only to the common prefix below.
    if (!c.message.empty()) {
      EXPECT_EQ(o.message, c.message) << c.name;
    }
    if (c.kind == "parse") {
      EXPECT_TRUE(o.message.starts_with("Invalid SVG: ")) << c.name << o.message;
    }
  }
  // The streamed cut that leaves a drawable element is repaired into a figure.
  Outcome repaired = run(kOpen + "<g><rect width=\"5\" height=\"5\"/><circle r=\"", true);
  EXPECT_EQ(repaired.kind, "");
  // The half-written circle is dropped, not completed. The finished rect before it is what keeps
  // the result from being "empty".
  EXPECT_EQ(repaired.figure.svg.find("<circle"), std::string::npos);
}

TEST(SvgFigure, SizeLimitIsOnTheRawSource) {
  std::string body = kOpen + "<g/></svg>";
  // Pads with trailing spaces to exactly 262,144 bytes. The spaces add nothing to the tree, so
  // only the raw length can cause the refusal one byte later.
  std::string exact = body + std::string(262'144 - body.size(), ' ');
  EXPECT_EQ(run(exact).kind, "");
  EXPECT_EQ(run(exact + " ").kind, "tooLarge");
  EXPECT_EQ(run(exact + " ", true).message, "SVG exceeds size limits");
}

TEST(SvgFigure, ResultAndTheme) {
  // The root has a prefix, no viewBox and a stray x. The same var(--accent) stands in a style
  // sheet, an attribute and plain text, to show that only the first two are resolved.
  Outcome o = run("<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\" x=\"3\">"
                  "<style>.a{fill:var(--accent)}</style>"
                  "<svg:rect fill=\"var(--accent)\" width=\"10\" height=\"10\"/>"
                  "<text>var(--accent)</text></svg:svg>");
  ASSERT_EQ(o.kind, "") << o.message;
  EXPECT_EQ(o.figure.svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 120 80\" color=\"#111111\" "
            "font-family=\"-apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif\">"
            "<style>.a{fill:#3b82f6}</style><rect fill=\"#3b82f6\" width=\"10\" height=\"10\"/>"
            "<text>var(--accent)</text></svg>");
  EXPECT_EQ(o.figure.width, 120);
  EXPECT_EQ(o.figure.height, 80);
  // Root attributes that normalisation drops (x, width, height, the prefix declaration) do not
  // count as removed content.
  EXPECT_EQ(o.figure.removed, 0u);
  EXPECT_FALSE(o.figure.animated);
  EXPECT_TRUE(only_allowed(o.figure.svg));
}

TEST(SvgFigure, StripAnimation) {
  const std::string animated = kOpen + "<rect width=\"1\" height=\"1\"><animate attributeName=\"opacity\" "
                                       "from=\"0\" to=\"1\" dur=\"1s\"/></rect></svg>";
  Outcome kept = run(animated);
  EXPECT_TRUE(kept.figure.animated);
  EXPECT_NE(kept.figure.svg.find("<animate"), std::string::npos);
  Outcome stripped = run(animated, false, true);
  // animated describes the source, so it stays true after the animate element has been stripped.
  EXPECT_TRUE(stripped.figure.animated);
  EXPECT_EQ(stripped.figure.svg.find("<animate"), std::string::npos);
  // Stripping on request is not sanitising, so it leaves the count alone.
  EXPECT_EQ(stripped.figure.removed, 0u);
}

// Each hostile piece sits in a figure beside a drawable rect; it must be gone from the output,
// and counted as said.
TEST(SvgFigure, HostileContent) {
  struct Case {
    const char* name;
    std::string inner;
    // The text to search for in the output, or "__none__" to skip the search where some matching
    // elements rightly survive.
    std::string absent;
    std::uint32_t removed;
  };
  std::string use_chain = "<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>";
  // Each level uses the previous one ten times: level 4 stands for 10^4 rects.
  for (int level = 1; level <= 4; ++level) {
    use_chain += "<g id=\"l" + std::to_string(level) + "\">";
    for (int k = 0; k < 10; ++k) use_chain += "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
    use_chain += "</g>";
  }
  // A use costs its target's whole subtree, and nested uses count themselves too: level 1 is the g
  // plus ten pairs of use and rect, 1 + 10 x 2 = 21, and level 2 is 1 + 10 x 22 = 221. Uses inside
  // defs are charged as well.
  use_chain += "</defs><use href=\"#l4\"/><use href=\"#l4\"/>";
  // A removed element counts once whatever it held: foreignObject with its div is 1, and the a
  // with its javascript href is 1. An element that stays adds one for each attribute taken from
  // it.
  const Case cases[] = {
      {"script", "<script>alert(1)</script>", "script", 1},
      {"event attribute", "<rect onclick=\"alert(1)\" width=\"1\"/>", "onclick", 1},
      {"foreignObject", "<foreignObject><div>x</div></foreignObject>", "foreignObject", 1},
      {"image", "<image href=\"http://x/a.png\"/>", "image", 1},
      {"external use", "<use href=\"http://x/a.svg#b\"/>", "<use", 2},  // href, then use without href
      {"external url()", "<rect fill=\"url(http://x/#a)\" width=\"1\"/>", "url(", 1},
      {"javascript: link", "<a href=\"javascript:alert(1)\"><rect width=\"1\"/></a>", "javascript", 1},
      {"@import", "<style>@import url(http://x/a.css);.b{fill:red}</style>", "@import", 1},
      {"CSS escape", "<rect style=\"fill:u\\72l(http://x)\" width=\"1\"/>", "\\", 1},
      {"animate href", "<animate attributeName=\" xlink:href \" to=\"javascript:alert(1)\"/>", "animate", 1},
      {"set onload", "<set attributeName=\"ONLOAD\" to=\"x\"/>", "<set", 1},
      {"foreign prefix", "<x:rect xmlns:x=\"u\"/>", "x:rect", 1},
      {"xmlns not counted", "<g xmlns:xlink=\"http://www.w3.org/1999/xlink\"/>", "xlink", 0},
      {"href on rect", "<rect href=\"#a\" width=\"1\"/>", "href", 1},
      // Uses are counted in document order with what they expand to (1, 21, 221 and 2,221 rects
      // for a use of levels 0 to 3): the ten uses of levels 0 to 2 and the first three of level 3
      // make 9,093; the other seven of level 3 and both uses of level 4 (22,221 each) go.
      {"use chain", use_chain, "__none__", 9},
  };
  for (const Case& c : cases) {
    // The 9 by 9 rect keeps the figure drawable when the inner piece vanishes entirely; without it
    // many rows would end as "empty".
    Outcome o = run(kOpen + "<rect width=\"9\" height=\"9\"/>" + c.inner + "</svg>");
    ASSERT_EQ(o.kind, "") << c.name << ": " << o.message;
    if (std::string(c.absent) != "__none__") {
      EXPECT_EQ(o.figure.svg.find(c.absent), std::string::npos) << c.name << ": " << o.figure.svg;
    }
    EXPECT_EQ(o.figure.removed, c.removed) << c.name << ": " << o.figure.svg;
    EXPECT_TRUE(only_allowed(o.figure.svg)) << c.name;
  }
}

TEST(SvgSanitise, UseCapsAndReferences) {
  // 501 uses: the last one goes even though its href is fine.
  std::string many = kOpen + "<rect id=\"r\" width=\"1\" height=\"1\"/>";
  // Each use expands to a single rect, far below the instance limit, so only the cap on the number
  // of uses can remove one.
  for (int i = 0; i < 501; ++i) many += "<use href=\"#r\"/>";
  Outcome o = run(many + "</svg>");
  ASSERT_EQ(o.kind, "");
  EXPECT_EQ(o.figure.removed, 1u);
  // A use that refers to its own ancestor is a cycle and goes.
  Outcome cycle = run(kOpen + "<g id=\"g\"><rect width=\"1\" height=\"1\"/><use href=\"#g\"/></g></svg>");
  EXPECT_EQ(cycle.figure.removed, 1u);
  EXPECT_EQ(cycle.figure.svg.find("<use"), std::string::npos);
  // The 10,000 instances: two uses of a 5,000-rect group fit, a third does not.
  std::string big = kOpen + "<defs><g id=\"big\">";
  // 4,999 rects plus the g itself make 5,000 instances per use. The source holds just 5,005
  // elements, so the element limit stays out of play.
  for (int i = 0; i < 4'999; ++i) big += "<rect/>";
  big += "</g></defs><use href=\"#big\"/><use href=\"#big\"/><use href=\"#big\"/></svg>";
  Outcome capped = run(big);
  ASSERT_EQ(capped.kind, "") << capped.message;
  // Two uses reach exactly 10,000, which is still allowed; the third would make 15,000.
  EXPECT_EQ(capped.figure.removed, 1u);
}

TEST(SvgSanitise, NamesAndAttributes) {
  Outcome o = run("<foo:svg viewBox=\"0 0 1 1\" x=\"10\" y=\"5\"><svg:rect x=\"1\" y=\"2\" FILL=\"red\" "
                  "xlink:href=\"#a\"/><a><text>t</text></a><use xlink:href=\"#shape\" href=\"#other\"/>"
                  "<use href=\"#\"/><use href=\"#a b\"/><style>.a{}<g/></style></foo:svg>");
  ASSERT_EQ(o.kind, "") << o.message;
  // The a element is unwrapped, so its text moves up to the parent. Of the two hrefs on one use,
  // the xlink one written first wins.
  EXPECT_EQ(o.figure.svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\" color=\"#111111\" "
            "font-family=\"-apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif\">"
            "<rect x=\"1\" y=\"2\"/><text>t</text><use href=\"#shape\"/><style>.a{}</style></svg>");
  // FILL, href on rect, the a element, two bad hrefs and the two uses they leave without href.
  EXPECT_EQ(o.figure.removed, 7u);
}

}  // namespace
}  // namespace qm::svg
