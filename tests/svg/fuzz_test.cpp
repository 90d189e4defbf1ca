#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent-core/svg_figure/repair.h"
#include "tests/svg/support.h"

namespace qm::svg {
namespace {

// A fixed run of mutated figures: byte flips, cuts, splices of hostile fragments and of
// fragments of other seeds. Whatever comes out must never crash (the sanitizer build watches
// memory), and every prepared figure must re-parse into allowed names only.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }

 private:
  std::uint64_t state_;
};

const std::vector<std::string> kSeeds = {
    "<svg viewBox=\"0 0 100 50\"><rect width=\"10\" height=\"10\" fill=\"var(--accent)\"/></svg>",
    "<svg width=\"20\" height=\"20\"><g><circle r=\"3\" style=\"fill:var(--c1);stroke:red\"/>"
    "<text x=\"1\">a &amp; b</text></g></svg>",
    "<svg viewBox=\"0 0 9 9\"><defs><linearGradient id=\"g\"><stop offset=\"0\"/></linearGradient>"
    "</defs><path d=\"M0 0L9 9\" fill=\"url(#g)\"/><use href=\"#g\"/></svg>",
    "<svg viewBox=\"0 0 9 9\"><style>@media (x){.a{fill:red}} @keyframes k{from{opacity:0}}</style>"
    "<rect class=\"a\"><animate attributeName=\"x\" to=\"3\"/></rect></svg>",
};

const std::vector<std::string> kFragments = {
    "<script>alert(1)</script>", "<foreignObject><p/></foreignObject>", " onload=\"x()\"",
    "<image href=\"http://e/x\"/>", " href=\"javascript:alert(1)\"", " style=\"fill:url(//e)\"",
    "<set attributeName=\"href\" to=\"javascript:x\"/>", "<a href=\"//e\">", "</a>", "<!DOCTYPE x [<!ENTITY e \"z\">]>",
    "&e;", "&#0;", "&#x110000;", "<![CDATA[<x>]]>", "<!--", "-->", "\\", "@import url(x);", "<g>", "</g>",
    "<use href=\"#g\"/>", "\"", "'", "<", ">", "&", "xlink:href=\"#g\"", "<svg:rect/>", "<x:y/>", "\xff\xfe",
};

TEST(SvgFuzz, MutatedFiguresNeverEscapeTheSanitiser) {
  Mutator m(0x5eed'f1c5'0123'4567ULL);
  int prepared = 0;
  for (int round = 0; round < 8000; ++round) {
    std::string s = kSeeds[m.below(kSeeds.size())];
    const std::size_t edits = 1 + m.below(3);
    for (std::size_t e = 0; e < edits; ++e) {
      switch (m.below(5)) {
        case 0: {  // replace a byte, mostly by one that means something to XML or CSS
          static constexpr std::string_view kBytes = "<>&\"'/=;:#(){}[]!?-\\ \tazAZ09\x01\xff";
          if (!s.empty()) s[m.below(s.size())] = kBytes[m.below(kBytes.size())];
          break;
        }
        case 1:  // cut the tail
          s.resize(m.below(s.size() + 1));
          break;
        case 2:  // insert a hostile fragment
          s.insert(m.below(s.size() + 1), kFragments[m.below(kFragments.size())]);
          break;
        case 3: {  // splice a piece of another seed
          const std::string& other = kSeeds[m.below(kSeeds.size())];
          std::size_t from = m.below(other.size());
          s.insert(m.below(s.size() + 1), other.substr(from, m.below(other.size() - from + 1)));
          break;
        }
        default:  // drop a range
          if (!s.empty()) {
            std::size_t from = m.below(s.size());
            s.erase(from, m.below(s.size() - from + 1));
          }
      }
    }
    const bool streaming = m.below(2) == 0;
    auto result = prepare_svg_document(s, test::palette(), streaming, m.below(4) == 0);
    if (auto* figure = std::get_if<PreparedSvgFigure>(&result)) {
      ++prepared;
      ASSERT_TRUE(test::only_allowed(figure->svg)) << "input: " << s << "\noutput: " << figure->svg;
      ASSERT_GE(figure->width, 1);
      ASSERT_LE(figure->height, 10'000);
    } else {
      const std::string& kind = std::get<SvgFigureError>(result).kind;
      ASSERT_TRUE(kind == "incomplete" || kind == "parse" || kind == "noRoot" || kind == "tooLarge" ||
                  kind == "empty")
          << kind;
    }
  }
  // The run is only meaningful if a fair share of the mutants still made figures.
  EXPECT_GT(prepared, 600);
}

}  // namespace
}  // namespace qm::svg
