#pragma once
// The four search engines: where their result pages are, and how their markup is read into
// hits (title, target URL, snippet). Each parser takes the organic results only: ads are left
// out, the engines' own click-tracking redirects are decoded back to the target, and titles
// and snippets come back as plain decoded text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/catalog/settings.h"

namespace qm::web_search {

using Engine = catalog::SearchProvider;

// Every engine in enumeration order (the fallback order).
inline constexpr Engine kEngines[] = {Engine::DuckDuckGo, Engine::Yahoo, Engine::Baidu, Engine::Bing};

struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;

  // {"title", "url", "snippet"}: the stored and answered form.
  nlohmann::ordered_json to_json() const;
  bool operator==(const SearchHit&) const = default;
};

// "DuckDuckGo", "Yahoo", "Baidu", "Bing".
std::string_view engine_name(Engine e);

// The engine's result page for the query. With a test origin ("http://127.0.0.1:PORT") the
// request goes there with the engine's own path and query.
std::string engine_search_url(Engine e, std::string_view query, const std::optional<std::string>& test_origin);

// The origin that QUILLMERE_TEST_SEARCH_ORIGIN names, when it is a loopback origin.
std::optional<std::string> search_test_origin();

// The organic hits of a result page, in page order. Hits without a title or an http(s) target
// are left out.
std::vector<SearchHit> parse_results(Engine e, std::string_view html);

// Query-string encoding: unreserved characters stay, a blank becomes "+", the rest "%XX".
std::string encode_query(std::string_view text);
// "%XX" and "+" decoded; malformed escapes stay as they are.
std::string decode_component(std::string_view text, bool plus_is_space);

}  // namespace qm::web_search
