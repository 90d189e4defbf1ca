/*
 * Builds one HTML result page per engine, each mixing organic results with an ad that carries the
 * same result classes. Every builder passes its body through page(), which adds the common
 * document shell. The parser tests, the search tests and the local engine server all draw on these
 * pages, so a change to a title, link, snippet or the order of results has to be matched in the
 * hits and counts those tests expect.
 */
#pragma once
// Result pages in each engine's markup, as the tests serve them: organic results with the
// engine's redirect links, entities and inline tags, and ads that must not come through.

#include <string>

namespace qm::web_search_test {

// The script in the head holds a string that looks like a result block. A parser has to treat
// script content as text; one that searches the raw page for result markup would trip over it. The
// charset matters for the Chinese text of the Baidu page.
inline std::string page(const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>results</title>"
         "<script>var hits = '<div class=\"result\">not a hit</div>';</script></head><body>" +
         body + "</body></html>";
}

// Six organic hits, of which the last four point at the local network or this machine. local_url
// becomes the link of the last one, so a test with a running server can pass its address. It is
// put into the attribute without escaping and must not contain a quote.
inline std::string duckduckgo_page(const std::string& local_url = "http://127.0.0.1:1/page") {
  return page(
      "<div class=\"results\">"
      "<div class=\"result results_links results_links_deep result--ad\"><h2 class=\"result__title\">"
      "<a class=\"result__a\" href=\"https://duckduckgo.com/y.js?ad_provider=x&amp;u3=https%3A%2F%2Fads.example\">"
      "Sponsored thing</a></h2><a class=\"result__snippet\" href=\"#\">Buy now</a></div>"
      "<div class=\"result results_links results_links_deep web-result\"><h2 class=\"result__title\">"
      "<a rel=\"nofollow\" class=\"result__a\" "
      "href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fparis%3Fa%3D1%26b%3D2&amp;rut=abc\">"
      "Paris &amp; <b>Weather</b></a></h2>"
      "<a class=\"result__snippet\" href=\"#\">Today in <b>Paris</b>: 21&deg;C &ndash; sunny</a></div>"
      "<div class=\"result results_links web-result\"><h2 class=\"result__title\">"
      "<a class=\"result__a\" href=\"https://www.example.org/direct\">Direct link</a></h2>"
      "<div class=\"result__snippet\">Second   snippet\n   spans lines</div></div>"
      "<div class=\"result results_links web-result\"><h2 class=\"result__title\">"
      "<a class=\"result__a\" href=\"http://10.1.2.3/router\">Router admin</a></h2>"
      "<div class=\"result__snippet\">On the local network</div></div>"
      "<div class=\"result results_links web-result\"><h2 class=\"result__title\">"
      "<a class=\"result__a\" href=\"http://printer.local/status\">Printer status</a></h2>"
      "<div class=\"result__snippet\">On the local network by name</div></div>"
      "<div class=\"result results_links web-result\"><h2 class=\"result__title\">"
      "<a class=\"result__a\" href=\"http://intranet/home\">Intranet</a></h2>"
      "<div class=\"result__snippet\">A name of one label</div></div>"
      "<div class=\"result results_links web-result\"><h2 class=\"result__title\">"
      "<a class=\"result__a\" href=\"" + local_url + "\">Local page</a></h2>"
      "<div class=\"result__snippet\">On this machine</div></div>"
      "</div>");
}

// The ad is an li of class b_algo nested in an li of class b_ad, so the class of the item alone
// does not tell it from a result; its ancestors must be looked at.
inline std::string bing_page() {
  // The target in u is a1 followed by base64 without its = padding, which a decoder must tolerate.
  // The first caption also has a cite line that must stay out of the snippet, and the second
  // result has no b_caption, just the clamped paragraph.
  return page(
      "<ol id=\"b_results\">"
      "<li class=\"b_ad\"><ul><li class=\"b_algo\"><h2><a href=\"https://ads.example/bing\">Ad title</a></h2>"
      "<div class=\"b_caption\"><p>Ad text</p></div></li></ul></li>"
      "<li class=\"b_algo\"><h2><a href=\"https://www.bing.com/ck/a?!&amp;&amp;p=abc&amp;"
      "u=a1aHR0cHM6Ly9leGFtcGxlLmNvbS9iaW5nP3E9MQ&amp;ntb=1\">Bing &lt;first&gt;</a></h2>"
      "<div class=\"b_caption\"><div class=\"b_attribution\"><cite>example.com</cite></div>"
      "<p class=\"b_lineclamp2\"><span class=\"news_dt\">3 days ago</span> &#183; Caption <strong>text</strong></p>"
      "</div></li>"
      "<li class=\"b_algo\"><h2><a href=\"https://plain.example.net/page\">Plain</a></h2>"
      "<p class=\"b_lineclamp3\">Clamp only</p></li>"
      "</ol>");
}

// The ad block has the classes dd and algo too; the list around it and its cbclk link set it
// apart. The second result has the heading inside the link, the reverse of the first, and both
// nestings must be read.
inline std::string yahoo_page() {
  // The redirect target is the path segment after RU=. Its own slashes are written %2f, so the
  // next plain slash ends it. The first link's text begins with the site name in a span, which
  // must not become part of the title "Yahoo result".
  return page(
      "<div id=\"web\"><ol class=\"searchCenterTopAds\"><li><div class=\"dd algo\"><h3 class=\"title\">"
      "<a href=\"https://r.search.yahoo.com/cbclk/dWU9QUQ/RV=2/RU=https%3a%2f%2fads.example%2f/RK=0\">Ad</a>"
      "</h3></div></li></ol>"
      "<ol class=\"reg searchCenterMiddle\">"
      "<li class=\"first\"><div class=\"dd algo algo-sr relsrch Sr\"><div class=\"compTitle options-toggle\">"
      "<h3 class=\"title\"><a aria-label=\"Yahoo result\" href=\"https://r.search.yahoo.com/_ylt=AwrX;_ylu=Y29s/"
      "RV=2/RE=1700000000/RO=10/RU=https%3a%2f%2fexample.com%2fyahoo%2fpage%3fx%3d1/RK=2/RS=abc-\">"
      "<span class=\"fz-ms\">example.com</span>Yahoo result</a></h3></div>"
      "<div class=\"compText aAbs\"><p>Yahoo <b>snippet</b> &amp; more</p></div></div></li>"
      "<li><div class=\"dd algo algo-sr Sr\"><div class=\"compTitle\"><a href=\"https://other.example/y\">"
      "<h3 class=\"title\">Heading inside link</h3></a></div>"
      "<div class=\"compText\"><p>Second</p></div></div></li>"
      "</ol></div>");
}

// The first result carries its real target in the mu attribute, which wins over the redirect link.
// The last one has no mu, so its baidu.com link is kept as it is. The ad is marked only by
// data-tuiguang and its link, and the two snippets sit under different classes.
inline std::string baidu_page() {
  return page(
      "<div id=\"content_left\">"
      "<div class=\"result c-container new-pmd\" id=\"1\" mu=\"https://example.cn/baidu/1\" tpl=\"se_com_default\">"
      "<h3 class=\"c-title t\"><a href=\"http://www.baidu.com/link?url=abc\">百度 <em>结果</em></a></h3>"
      "<div class=\"c-abstract\">摘要 &quot;文本&quot;</div></div>"
      "<div class=\"result c-container\" id=\"3001\" data-tuiguang=\"1\"><h3><a "
      "href=\"http://www.baidu.com/baidu.php?url=ad\">推广</a></h3><div class=\"c-abstract\">广告</div></div>"
      "<div class=\"result c-container new-pmd\" id=\"2\"><h3 class=\"t\"><a "
      "href=\"http://www.baidu.com/link?url=def\">Second</a></h3>"
      "<span class=\"content-right_8Zs40\">Right content</span></div>"
      "</div>");
}

}  // namespace qm::web_search_test
