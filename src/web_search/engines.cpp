/*
 * Builds each engine's search address and turns the page that comes back into hits. parse_results
 * parses the HTML once, hands the root to the engine's parser and filters what it returns. The
 * parsers share one shape: pick the result blocks by class, skip ads, find the heading link, then
 * unwrap its redirect; a link that cannot be unwrapped drops the hit. Baidu's parser differs in
 * that it keeps the redirect when the page gives no target. Hits own their strings, because the
 * attribute views they are copied from die with the parsed document.
 */
#include "src/web_search/engines.h"

#include <cctype>

#include "platform/crypto/base64.h"
#include "platform/net/address.h"
#include "platform/text/hex.h"
#include "src/web_search/html_tree.h"

namespace qm::web_search {
namespace {

bool is_web_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// The value of one query parameter of a URL, still encoded.
std::optional<std::string_view> query_param(std::string_view url, std::string_view name) {
  // The result is a view into `url`, so it is good only while that text lives unchanged. The first
  // match wins, a pair without "=" is passed over, and "u=" gives an empty value rather than none.
  // Looking for "u" in "?q=1&u=a1xyz#top" gives "a1xyz".
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(q + 1);
  // The fragment goes first, or it would stick to the last value, and a "&name=" inside it would
  // count as a parameter.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Protocol-relative links ("//host/path") as https.
std::string absolute(std::string_view href) {
  // Other forms pass unchanged; a relative "/path" therefore fails the callers' is_web_url check
  // later.
  if (href.starts_with("//")) return "https:" + std::string(href);
  return std::string(href);
}

// A link without a host gives "", which equals no engine's host, so such a link is never
// unwrapped.
std::string link_host(std::string_view url) { return net::url_host(url).value_or(""); }

// DuckDuckGo's HTML results link through "duckduckgo.com/l/?uddg=<target>"; its ads through
// "duckduckgo.com/y.js".
std::optional<std::string> duckduckgo_target(std::string_view href) {
  std::string url = absolute(href);
  const std::string host = link_host(url);
  // The leading dot in the suffix test keeps a host such as "notduckduckgo.com" from counting as a
  // subdomain.
  if (host == "duckduckgo.com" || host.ends_with(".duckduckgo.com")) {
    auto target = query_param(url, "uddg");
    if (!target) return std::nullopt;
    // `target` points into `url`; decode_component returns a string of its own before the
    // assignment replaces the text under the view.
    url = decode_component(*target, true);
  }
  if (!is_web_url(url)) return std::nullopt;
  return url;
}

std::vector<SearchHit> parse_duckduckgo(const HtmlElement& root) {
  std::vector<SearchHit> hits;
  for (const HtmlElement& result : root.find_all(class_is("result"))) {
    if (result.has_class("result--ad")) continue;
    auto link = result.find_first(class_is("result__a"));
    if (!link) continue;
    auto href = link->attr("href");
    // Tested on the raw link: an ad link that also carried "uddg" would otherwise be unwrapped
    // like an organic one.
    if (!href || href->find("duckduckgo.com/y.js") != std::string_view::npos) continue;
    auto target = duckduckgo_target(*href);
    if (!target) continue;
    auto snippet = result.find_first(class_is("result__snippet"));
    hits.push_back({link->text(), *target, snippet ? snippet->text() : ""});
  }
  return hits;
}

// Bing's click links carry the target in "u": "a1" and the URL in unpadded base64url.
std::optional<std::string> bing_target(std::string_view href) {
  std::string url = absolute(href);
  const std::string host = link_host(url);
  // Only click links are unwrapped; any other link on a Bing host goes on as it is.
  if ((host == "bing.com" || host.ends_with(".bing.com")) && url.find("/ck/a") != std::string::npos) {
    auto u = query_param(url, "u");
    if (!u || !u->starts_with("a1")) return std::nullopt;
    std::string encoded = decode_component(u->substr(2), false);
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    auto bytes = crypto::base64url_decode(encoded);
    if (!bytes) return std::nullopt;
    url.assign(bytes->begin(), bytes->end());
  }
  if (!is_web_url(url)) return std::nullopt;
  return url;
}

std::vector<SearchHit> parse_bing(const HtmlElement& root) {
  std::vector<SearchHit> hits;
  for (const HtmlElement& result : root.find_all(tag_class("li", "b_algo"))) {
    if (result.within(class_is("b_ad"))) continue;
    auto heading = result.find_first(tag_is("h2"));
    if (!heading) continue;
    auto link = heading->find_first(tag_is("a"));
    if (!link || !link->attr("href")) continue;
    auto target = bing_target(*link->attr("href"));
    if (!target) continue;
    // The first paragraph of the caption is preferred, then the whole caption. The paragraph
    // search by class prefix runs only when the result has no caption at all.
    std::optional<HtmlElement> snippet = result.find_first(class_is("b_caption"));
    if (snippet) {
      if (auto p = snippet->find_first(tag_is("p"))) snippet = p;
    } else {
      snippet = result.find_first([](const HtmlElement& e) { return e.tag() == "p" && e.has_class_prefix("b_lineclamp"); });
    }
    hits.push_back({heading->text(), *target, snippet ? snippet->text() : ""});
  }
  return hits;
}

// Yahoo's result links go through r.search.yahoo.com with the target between "/RU=" and "/RK=".
std::optional<std::string> yahoo_target(std::string_view href) {
  std::string url = absolute(href);
  const std::string host = link_host(url);
  // Links on any other host are taken as direct targets.
  if (host == "r.search.yahoo.com") {
    const std::size_t ru = url.find("/RU=");
    if (ru == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(url).substr(ru + 4);
    // A missing marker makes find return npos, which keeps the whole rest, so either end marker
    // may be absent. "/RU=http%3a%2f%2fa/RK=2/RS=x" leaves "http%3a%2f%2fa"; the target's own
    // slashes are encoded and cannot be mistaken for a marker.
    rest = rest.substr(0, rest.find("/RK="));
    rest = rest.substr(0, rest.find("/RS="));
    url = decode_component(rest, false);
  }
  if (!is_web_url(url)) return std::nullopt;
  return url;
}

bool is_yahoo_ad_block(const HtmlElement& e) {
  return e.has_class("ads") || e.has_class_prefix("searchCenterTopAds") ||
         e.has_class_prefix("searchCenterBottomAds") || e.has_class_prefix("searchRightTopAds") ||
         e.has_class_prefix("searchRightBottomAds");
}

std::vector<SearchHit> parse_yahoo(const HtmlElement& root) {
  std::vector<SearchHit> hits;
  for (const HtmlElement& result : root.find_all(class_is("algo"))) {
    if (result.within(is_yahoo_ad_block)) continue;
    auto heading = result.find_first(tag_is("h3"));
    if (!heading) continue;
    // The link either holds the heading or sits inside it.
    std::optional<HtmlElement> link = heading->find_first(tag_is("a"));
    // Climbs from the heading to the nearest "a". The tag is tested before the stop at "algo", so
    // a result block that is itself a link still counts, but nothing outside the block does.
    for (auto up = heading->parent(); !link && up; up = up->parent()) {
      if (up->tag() == "a") link = up;
      if (up->has_class("algo")) break;
    }
    if (!link || !link->attr("href")) continue;
    const std::string_view href = *link->attr("href");
    if (href.find("/cbclk") != std::string_view::npos || href.find("aclick") != std::string_view::npos) continue;
    auto target = yahoo_target(href);
    if (!target) continue;
    auto snippet = result.find_first(class_is("compText"));
    // The heading may carry the site's name in a span of its own; the link's label is the title alone.
    const auto label = link->attr("aria-label");
    hits.push_back({label && !label->empty() ? std::string(*label) : heading->text(), *target,
                    snippet ? snippet->text() : ""});
  }
  return hits;
}

// The mere presence of the attribute marks an ad, whatever its value. The element's own classes
// are tested apart because find_first looks at descendants only, and there the prefixes are
// narrower: an unrelated "ec-" class deep inside does not condemn the result.
bool is_baidu_ad(const HtmlElement& e) {
  if (e.attr("data-tuiguang")) return true;
  if (e.has_class_prefix("ec_") || e.has_class_prefix("ec-")) return true;
  return e.find_first([](const HtmlElement& d) {
    return d.attr("data-tuiguang").has_value() || d.has_class_prefix("ec-tuiguang") || d.has_class_prefix("ec_tuiguang");
  }).has_value();
}

// Baidu's links are opaque redirects ("baidu.com/link?url=..."); the target itself is in the
// result's "mu" attribute when Baidu gives it. Without it the redirect stays: fetching it lands
// on the target.
std::vector<SearchHit> parse_baidu(const HtmlElement& root) {
  std::vector<SearchHit> hits;
  for (const HtmlElement& result : root.find_all(class_is("c-container"))) {
    // "c-container" alone is not enough; the block must also be marked as a result.
    if (!result.has_class("result") && !result.has_class("result-op")) continue;
    if (is_baidu_ad(result)) continue;
    auto heading = result.find_first(tag_is("h3"));
    if (!heading) continue;
    std::string target;
    if (auto mu = result.attr("mu"); mu && is_web_url(*mu)) {
      target = std::string(*mu);
    } else if (auto link = heading->find_first(tag_is("a")); link && link->attr("href")) {
      target = absolute(*link->attr("href"));
    }
    // Also drops a result with neither a usable "mu" nor a heading link, since `target` is then
    // still empty.
    if (!is_web_url(target)) continue;
    auto snippet = result.find_first(class_is("c-abstract"));
    if (!snippet) snippet = result.find_first([](const HtmlElement& e) { return e.has_class_prefix("content-right"); });
    hits.push_back({heading->text(), target, snippet ? snippet->text() : ""});
  }
  return hits;
}

}  // namespace

nlohmann::ordered_json SearchHit::to_json() const {
  return nlohmann::ordered_json{{"title", title}, {"url", url}, {"snippet", snippet}};
}

std::string_view engine_name(Engine e) {
  switch (e) {
    case Engine::Yahoo: return "Yahoo";
    case Engine::Baidu: return "Baidu";
    case Engine::Bing: return "Bing";
    case Engine::DuckDuckGo: break;
  }
  // Reached for DuckDuckGo, and for a value outside the enumeration, so the function returns a
  // name in every case.
  return "DuckDuckGo";
}

std::string engine_search_url(Engine e, std::string_view query, const std::optional<std::string>& test_origin) {
  std::string origin;
  std::string path;
  switch (e) {
    case Engine::DuckDuckGo: origin = "https://html.duckduckgo.com"; path = "/html/?q="; break;
    case Engine::Yahoo: origin = "https://search.yahoo.com"; path = "/search?p="; break;
    case Engine::Baidu: origin = "https://www.baidu.com"; path = "/s?wd="; break;
    case Engine::Bing: origin = "https://www.bing.com"; path = "/search?q="; break;
  }
  // The test origin replaces scheme, host and port only. Yahoo and Bing share "/search", so a test
  // server tells them apart by "p" and "q". The query "a b&c" is sent as "a+b%26c".
  return (test_origin ? *test_origin : origin) + path + encode_query(query);
}

std::optional<std::string> search_test_origin() { return net::loopback_test_origin("QUILLMERE_TEST_SEARCH_ORIGIN"); }

std::vector<SearchHit> parse_results(Engine e, std::string_view html) {
  // Must live until the parser returns: the elements and attribute views used there point into it.
  HtmlDocument doc(html);
  std::vector<SearchHit> hits;
  switch (e) {
    case Engine::DuckDuckGo: hits = parse_duckduckgo(doc.root()); break;
    case Engine::Yahoo: hits = parse_yahoo(doc.root()); break;
    case Engine::Baidu: hits = parse_baidu(doc.root()); break;
    case Engine::Bing: hits = parse_bing(doc.root()); break;
  }
  // The parsers check the target but not the title, so a heading without text is caught here.
  std::erase_if(hits, [](const SearchHit& h) { return h.title.empty() || !is_web_url(h.url); });
  return hits;
}

std::string encode_query(std::string_view text) { return text::percent_encode(text, true); }

// DuckDuckGo's targets are decoded with `plus_is_space` true, Bing's and Yahoo's with false, so
// that a literal "+" in those survives: "a+b" becomes "a b" or stays "a+b".
std::string decode_component(std::string_view text, bool plus_is_space) {
  return text::percent_decode(text, plus_is_space);
}

}  // namespace qm::web_search
