#pragma once
// One web search: the chosen engine's result page first, then the other engines in
// enumeration order while an engine fails or finds nothing. Pages come from the sources the
// caller hands in (the plain HTTP client and, where this machine has one, headless chromium
// through the fetch side's browser tier), so the search itself opens no connection.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime/cancel.h"
#include "src/web_search/engines.h"

namespace qm::web_search {

// The body of a GET of the URL, or why there is none.
using PageGetter = std::function<std::expected<std::string, std::string>(const std::string& url,
                                                                         const rt::CancellationToken& cancel)>;

struct PageSources {
  PageGetter plain;  // required
  // A rendering browser for result pages the plain request cannot read (the engine answered
  // with a script page, or blocked the plain client); empty means none. It is not asked
  // after the plain request was refused by the private-network rule, which a browser would
  // go around.
  PageGetter browser;
};

// The headless browser as a page source: the page as chromium's DOM prints it once the
// page's scripts have run, from a fresh private profile that is removed afterwards, within
// the browser tier's time and size limits; the caller's stop ends the browser's whole process
// group. Empty when this machine has no Chromium-family browser.
PageGetter browser_page_source();

inline constexpr std::size_t kDefaultMaxResults = 10;
inline constexpr std::size_t kMaxResultsLimit = 50;

// The answer of one search, as the command answers it.
struct WebSearchResponse {
  std::string query;
  std::vector<SearchHit> results;
  std::string searched_at;
  Engine provider = Engine::DuckDuckGo;  // the engine that answered

  // {query, results, total_results, searched_at, provider}
  nlohmann::ordered_json to_json() const;
};

// Searches `query` (trimmed by the caller) with `preferred` first. Hits on this machine or a
// private or link-local network are dropped with a log line (hits on this machine are kept
// while the test search origin is set). An engine that finds nothing hands over to the next;
// when none finds anything the answer is the preferred engine's empty result, and when every
// engine failed it is an error naming each failure.
std::expected<WebSearchResponse, std::string> search_web(std::string_view query, Engine preferred, std::size_t max_results,
                                                         const PageSources& sources, const rt::CancellationToken& cancel);

// True for a hit the search may hand on: an http(s) URL that the permission gate does not
// count as private or local (a numeric address in a loopback, private, link-local or
// unspecified range, "localhost", a single-label name, ".local", ".lan" and the like);
// loopback passes when `allow_loopback`.
bool is_allowed_hit_url(std::string_view url, bool allow_loopback);

// The one text form of a search for the model (the tool's answer and the turn's search
// context):
//   "## Web search: {query}\n**Provider:** {provider}\n**Results Found:** {n}\n\n"
// then "{i}. [{title}]({url})\n   {snippet}\n\n" for each hit, numbered from 1.
std::string format_search_results(const WebSearchResponse& response);

// Search words from a user's text without a model: code, links, addresses, tags and Markdown
// markers removed, cut into words (Chinese by the dictionary cutter), English stop words and
// repeats dropped, at most 12 words, joined by blanks.
std::string extract_search_keywords(std::string_view text);

}  // namespace qm::web_search
