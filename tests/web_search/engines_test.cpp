// Each engine's result markup read into hits: redirect links decoded to their targets, ads
// left out, titles and snippets as plain decoded text.

#include <gtest/gtest.h>

#include "src/web_search/engines.h"
#include "tests/web_search/pages.h"

namespace qm::web_search {
namespace {

using web_search_test::baidu_page;
using web_search_test::bing_page;
using web_search_test::duckduckgo_page;
using web_search_test::yahoo_page;

// One engine's page and the exact hits it must yield. The vectors are compared whole, so a missing
// hit, an extra one or a changed order fails just as a wrong field does.
struct PageCase {
  Engine engine;
  std::string html;
  std::vector<SearchHit> hits;
};

TEST(EngineParsers, ReadOrganicHitsOfEachEngine) {
  const std::vector<PageCase> cases = {
      {Engine::DuckDuckGo, duckduckgo_page("http://127.0.0.1:9/page"),
       {{"Paris & Weather", "https://example.com/paris?a=1&b=2", "Today in Paris: 21\u00b0C \u2013 sunny"},
        {"Direct link", "https://www.example.org/direct", "Second snippet spans lines"},
        {"Router admin", "http://10.1.2.3/router", "On the local network"},
        {"Printer status", "http://printer.local/status", "On the local network by name"},
        {"Intranet", "http://intranet/home", "A name of one label"},
        {"Local page", "http://127.0.0.1:9/page", "On this machine"}}},
      {Engine::Bing, bing_page(),
       {{"Bing <first>", "https://example.com/bing?q=1", "3 days ago \u00b7 Caption text"},
        {"Plain", "https://plain.example.net/page", "Clamp only"}}},
      {Engine::Yahoo, yahoo_page(),
       {{"Yahoo result", "https://example.com/yahoo/page?x=1", "Yahoo snippet & more"},
        {"Heading inside link", "https://other.example/y", "Second"}}},
      {Engine::Baidu, baidu_page(),
       {{"百度 结果", "https://example.cn/baidu/1", "摘要 \"文本\""},
        {"Second", "http://www.baidu.com/link?url=def", "Right content"}}},
  };
  for (const auto& c : cases) {
    // Names the engine in a failure message, since every case goes through the same assertion.
    SCOPED_TRACE(std::string(engine_name(c.engine)));
    EXPECT_EQ(parse_results(c.engine, c.html), c.hits);
  }
}

// A page without hits is an empty list, not an error, and that includes a body of zero length.
// search_web counts on this to tell "nothing found" from a failed request.
TEST(EngineParsers, PagesWithoutResultsOrInAnotherEnginesMarkupGiveNothing) {
  for (Engine e : kEngines) {
    SCOPED_TRACE(std::string(engine_name(e)));
    EXPECT_TRUE(parse_results(e, "<html><body><p>No results found.</p></body></html>").empty());
    EXPECT_TRUE(parse_results(e, "").empty());
  }
  // Another engine's markup is not mistaken for this one's.
  EXPECT_TRUE(parse_results(Engine::Bing, duckduckgo_page()).empty());
  EXPECT_TRUE(parse_results(Engine::DuckDuckGo, bing_page()).empty());
}

TEST(EngineParsers, RedirectsThatCannotBeDecodedAndOtherSchemesAreDropped) {
  const std::string ddg =
      "<div class=\"result\"><a class=\"result__a\" href=\"//duckduckgo.com/l/?rut=abc\">No target</a></div>"
      "<div class=\"result\"><a class=\"result__a\" href=\"javascript:alert(1)\">Script</a></div>"
      "<div class=\"result\"><a class=\"result__a\" href=\"https://e.example/\"></a></div>"
      "<div class=\"result\"><a class=\"result__a\" "
      "href=\"//duckduckgo.com/l/?uddg=file%3A%2F%2F%2Fetc%2Fpasswd\">File</a></div>";
  EXPECT_TRUE(parse_results(Engine::DuckDuckGo, ddg).empty());
  // The first link has a u parameter that cannot be decoded after its a1 prefix, the second has no
  // u at all. Neither may fall back to the redirect link itself.
  const std::string bing =
      "<li class=\"b_algo\"><h2><a href=\"https://www.bing.com/ck/a?u=a1%%%\">Broken</a></h2></li>"
      "<li class=\"b_algo\"><h2><a href=\"https://www.bing.com/ck/a?p=1\">Missing</a></h2></li>";
  EXPECT_TRUE(parse_results(Engine::Bing, bing).empty());
}

// The test origin replaces scheme and host only. Path and parameter name must stay, because on the
// shared local origin Yahoo and Bing both live at /search and only p or q tells them apart.
TEST(EngineUrls, EachEngineHasItsPageAndTheTestOriginKeepsThePath) {
  struct Case {
    Engine engine;
    std::string real;
    std::string local;
  };
  // The query is encoded byte by byte from UTF-8: é becomes %C3%A9, ä becomes %C3%A4, a space
  // becomes + and the ampersand %26, so it cannot start a new parameter.
  const std::vector<Case> cases = {
      {Engine::DuckDuckGo, "https://html.duckduckgo.com/html/?q=caf%C3%A9+%26+b%C3%A4r",
       "http://127.0.0.1:5000/html/?q=caf%C3%A9+%26+b%C3%A4r"},
      {Engine::Yahoo, "https://search.yahoo.com/search?p=caf%C3%A9+%26+b%C3%A4r",
       "http://127.0.0.1:5000/search?p=caf%C3%A9+%26+b%C3%A4r"},
      {Engine::Baidu, "https://www.baidu.com/s?wd=caf%C3%A9+%26+b%C3%A4r", "http://127.0.0.1:5000/s?wd=caf%C3%A9+%26+b%C3%A4r"},
      {Engine::Bing, "https://www.bing.com/search?q=caf%C3%A9+%26+b%C3%A4r",
       "http://127.0.0.1:5000/search?q=caf%C3%A9+%26+b%C3%A4r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_search_url(c.engine, "café & bär", std::nullopt), c.real);
    EXPECT_EQ(engine_search_url(c.engine, "café & bär", "http://127.0.0.1:5000"), c.local);
  }
}

TEST(EngineUrls, ComponentDecodingKeepsMalformedEscapes) {
  // The flag makes + read as a space. %2x has a digit that is not hexadecimal and the final % has
  // no digits, so both stay as written.
  EXPECT_EQ(decode_component("a%20b+c%2x%", true), "a b c%2x%");
  // Without the flag a literal + survives, and %2B still decodes to one.
  EXPECT_EQ(decode_component("a+b%2B", false), "a+b+");
  EXPECT_EQ(decode_component(encode_query("x/y?z=1 ~"), true), "x/y?z=1 ~");
}

}  // namespace
}  // namespace qm::web_search
