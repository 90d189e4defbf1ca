/*
 * Runs a web search across the engines and prepares the text around it. search_web tries the
 * preferred engine, then the others, reading each page with the plain getter and, when that yields
 * nothing, with the browser. The first engine left with usable hits after filtering ends the
 * search. The outcome keeps two cases apart: no engine could be read, which is an error, and at
 * least one answered but without usable hits, which is an empty response. extract_search_keywords
 * shortens a free text to a query, and format_search_results renders a response as Markdown.
 */
#include "src/web_search/search.h"

#include <algorithm>
#include <array>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "agent-core/judgment/bash/network_commands.h"
#include "platform/net/address.h"
#include "platform/text/ascii.h"
#include <fmt/format.h>
#include "platform/time/rfc3339.h"
#include "src/db/conversations/segment.h"
#include "src/services/logger.h"
#include "src/web_fetch/raw_fetch.h"
#include "src/web_fetch/tiers.h"
#include "src/web_search/language_detection.h"

namespace qm::web_search {
namespace {

constexpr std::string_view kSearchLogTarget = "quillmere_desktop_lib::web_search";

// Hits of one engine: an error, or the page's hits (possibly none).
std::expected<std::vector<SearchHit>, std::string> engine_hits(Engine engine, const std::string& url,
                                                               const PageGetter& get, const rt::CancellationToken& cancel) {
  // `get` must hold a function, as calling an empty one throws. A page that was read but has no
  // hits is a success with an empty list, a difference search_web relies on.
  auto page = get(url, cancel);
  if (!page) return std::unexpected(page.error());
  return parse_results(engine, *page);
}

// Drops hits that must not be handed on, and repeats of one URL.
std::vector<SearchHit> usable_hits(std::vector<SearchHit> hits, Engine engine, bool allow_loopback) {
  std::vector<SearchHit> out;
  std::set<std::string> seen;
  for (auto& h : hits) {
    if (!is_allowed_hit_url(h.url, allow_loopback)) {
      // Logs the host alone, not the whole address.
      qm::log::info(kSearchLogTarget, "🔍 [web_search] Skipping a {} hit on a non-public address ({})", to_text(engine),
                    net::url_host(h.url).value_or("no host"));
      continue;
    }
    // Addresses are compared as exact text and the first occurrence stays, so the page's order is
    // kept.
    if (!seen.insert(h.url).second) continue;
    out.push_back(std::move(h));
  }
  return out;
}

// Words too common to narrow a search.
const std::set<std::string, std::less<>>& stop_words() {
  // Entries are lower case, so a word must be lowered before the lookup. "don", "doesn", "ll" and
  // "ve" are the pieces of contractions split at the apostrophe.
  static const std::set<std::string, std::less<>> words = {
      "a",      "about",  "above",   "after",   "again",  "against", "all",     "am",      "an",     "and",
      "any",    "are",    "as",      "at",      "be",     "because", "been",    "before",  "being",  "below",
      "between", "both",  "but",     "by",      "can",    "could",   "did",     "do",      "does",   "doing",
      "down",   "during", "each",    "few",     "for",    "from",    "further", "had",     "has",    "have",
      "having", "he",     "her",     "here",    "hers",   "herself", "him",     "himself", "his",    "how",
      "i",      "if",     "in",      "into",    "is",     "it",      "its",     "itself",  "just",   "me",
      "more",   "most",   "my",      "myself",  "no",     "nor",     "not",     "now",     "of",     "off",
      "on",     "once",   "only",    "or",      "other",  "our",     "ours",    "ourselves", "out",  "over",
      "own",    "please", "same",    "she",     "should", "so",      "some",    "such",    "tell",   "than",
      "that",   "the",    "their",   "theirs",  "them",   "themselves", "then", "there",   "these",  "they",
      "this",   "those",  "through", "to",      "too",    "under",   "until",   "up",      "very",   "was",
      "we",     "were",   "what",    "when",    "where",  "which",   "while",   "who",     "whom",   "why",
      "will",   "with",   "would",   "you",     "your",   "yours",   "yourself", "yourselves", "s", "t",
      "don",    "doesn",  "didn",    "isn",     "aren",   "wasn",    "weren",   "won",     "ll",     "re",
      "ve",     "d",      "m",       "o",       "y",      "let",     "know",    "find",    "show",   "give",
      "search", "look",   "want",    "need",    "like",   "get",
  };
  return words;
}

// True when the token holds a letter or a digit (punctuation and blanks are not words).
bool has_word_character(std::string_view token) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(token.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(token.data(), i, n, c);
    if (c >= 0 && u_isalnum(c)) return true;
  }
  return false;
}

// The token without punctuation at either end ("Paris?" -> "Paris").
std::string_view strip_punctuation(std::string_view t) {
  // A function rather than a constant, because `t` shrinks while the loops run.
  const auto n = [&] { return static_cast<std::int32_t>(t.size()); };
  // Whole code points are removed, so a multi-byte sign is never cut in half; malformed bytes go
  // as well. Signs inside the word stay: "(C++17)" becomes "C++17", while "C++" becomes "C". A
  // token of nothing but punctuation ends up empty.
  while (!t.empty()) {
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(t.data(), i, n(), c);
    if (c >= 0 && u_isalnum(c)) break;
    t.remove_prefix(static_cast<std::size_t>(i));
  }
  while (!t.empty()) {
    std::int32_t i = n();
    UChar32 c;
    U8_PREV(t.data(), 0, i, c);
    if (c >= 0 && u_isalnum(c)) break;
    t = t.substr(0, static_cast<std::size_t>(i));
  }
  return t;
}

}  // namespace

nlohmann::ordered_json WebSearchResponse::to_json() const {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  // `total_results` below counts these same items, after any cut to the caller's limit; it is not
  // the engine's own total.
  for (const auto& h : results) items.push_back(h.to_json());
  return nlohmann::ordered_json{{"query", query},
                                {"results", std::move(items)},
                                {"total_results", results.size()},
                                {"searched_at", searched_at},
                                {"provider", std::string(to_text(provider))}};
}

PageGetter browser_page_source() {
  auto browser = web_fetch::find_browser();
  // An empty getter means there is no browser; search_web tests for it before using the second
  // source.
  if (!browser) return {};
  // The path is moved into the closure, so the getter does not depend on this call's locals.
  return [path = std::move(*browser)](const std::string& url,
                                      const rt::CancellationToken& cancel) -> std::expected<std::string, std::string> {
    auto page = web_fetch::fetch_with_browser(path, url, cancel);
    if (!page) return std::unexpected(std::move(page.error()));
    return std::move(page->body);
  };
}

bool is_allowed_hit_url(std::string_view url, bool allow_loopback) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  auto host = net::url_host(url);
  if (!host || host->empty()) return false;
  // The permission gate's rule: what it would put to the user as a private or local address
  // is never handed on from a results page.
  if (!bash::is_private_url(url)) return true;
  // Even with loopback allowed, other private addresses stay refused.
  return allow_loopback && net::is_loopback_host(*host);
}

std::expected<WebSearchResponse, std::string> search_web(std::string_view query, Engine preferred, std::size_t max_results,
                                                         const PageSources& sources, const rt::CancellationToken& cancel) {
  // Read once for the whole search: it decides where requests go and also whether loopback hits
  // are acceptable.
  const std::optional<std::string> origin = search_test_origin();
  // With Yahoo preferred the order is Yahoo, DuckDuckGo, Baidu, Bing.
  std::vector<Engine> order{preferred};
  for (Engine e : kEngines)
    if (e != preferred) order.push_back(e);

  std::vector<std::string> failures;
  bool any_answered = false;
  for (Engine engine : order) {
    if (cancel.is_cancelled()) return std::unexpected(std::string("Search cancelled"));
    const std::string url = engine_search_url(engine, query, origin);
    // The plain source is called without a test, so it must be set; only the browser is optional.
    auto hits = engine_hits(engine, url, sources.plain, cancel);
    // The plain page may be a script shell or a block page; a rendering browser may read it.
    // Not when the private-network rule refused the plain request: the browser cannot apply it.
    const bool refused = !hits && web_fetch::is_private_network_refusal(hits.error());
    // Cancellation is checked again because the plain request may have taken a while, and starting
    // a browser is costly.
    if ((!hits || hits->empty()) && !refused && sources.browser && !cancel.is_cancelled()) {
      // Only hits count: the browser cannot see a status, so its rendering of an error or
      // block page without results does not turn a failed request into an empty answer.
      qm::log::debug(kSearchLogTarget, "🔍 [web_search] {} gave no results to the plain request; reading it with the browser",
                     to_text(engine));
      auto rendered = engine_hits(engine, url, sources.browser, cancel);
      // The browser's own message may quote the page's address, which holds the query.
      if (!rendered) qm::log::debug(kSearchLogTarget, "🔍 [web_search] {} could not be read with the browser either",
                                    to_text(engine));
      // Anything less than real hits leaves the plain outcome standing, so a failure stays a
      // failure and an empty answer stays empty.
      if (rendered && !rendered->empty()) hits = std::move(rendered);
    }
    if (!hits) {
      qm::log::warn(kSearchLogTarget, "⚠️ [web_search] {} failed: {}", to_text(engine), hits.error());
      failures.push_back(fmt::format("{}: {}", to_text(engine), hits.error()));
      continue;
    }
    // Set before filtering: an engine whose hits are all refused has still answered, and the
    // search moves on to the next one without recording a failure.
    any_answered = true;
    auto usable = usable_hits(std::move(*hits), engine, origin.has_value());
    if (usable.empty()) {
      qm::log::info(kSearchLogTarget, "🔍 [web_search] {} found nothing", to_text(engine));
      continue;
    }
    // The cut comes after the filter, so refused hits and repeats use up no places: of 10 hits
    // with 3 refused, a limit of 5 still returns 5.
    if (usable.size() > max_results) usable.resize(max_results);
    qm::log::info(kSearchLogTarget, "🔍 [web_search] {} answered with {} result(s)", to_text(engine), usable.size());
    return WebSearchResponse{std::string(query), std::move(usable), now_rfc3339(), engine};
  }
  // Catches a cancellation during the last engine's turn, which the check at the top of the loop
  // no longer sees; it would otherwise be reported as a provider failure or an empty result.
  if (cancel.is_cancelled()) return std::unexpected(std::string("Search cancelled"));
  // No engine supplied hits, so the response names the preferred one.
  if (any_answered) return WebSearchResponse{std::string(query), {}, now_rfc3339(), preferred};
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  return std::unexpected("All search providers failed: " + joined);
}

std::string format_search_results(const WebSearchResponse& response) {
  std::string out = fmt::format("## Web search: {}\n**Provider:** {}\n**Results Found:** {}\n\n", response.query,
                                engine_name(response.provider), response.results.size());
  for (std::size_t i = 0; i < response.results.size(); ++i) {
    const SearchHit& h = response.results[i];
    out += fmt::format("{}. [{}]({})\n   {}\n\n", i + 1, h.title, h.url, h.snippet);
  }
  return out;
}

std::string extract_search_keywords(std::string_view text) {
  constexpr std::size_t kMaxWords = 12;
  // Markup goes first, so that addresses and code do not turn into keywords.
  const std::string cleaned = clean_markup(text);
  std::vector<std::string> words;
  std::set<std::string> seen;
  for (const std::string& token : db::cut_words(cleaned)) {
    const std::string_view word = strip_punctuation(token);
    if (word.empty() || !has_word_character(word)) continue;
    // Only ASCII letters are lowered, so words that differ in the case of an accented letter count
    // as different.
    const std::string lower = text::ascii_lower(word);
    if (stop_words().contains(lower)) continue;
    if (!seen.insert(lower).second) continue;
    // The first spelling is kept, not the lowered one: "What is the weather in Paris? paris" gives
    // "weather Paris".
    words.emplace_back(word);
    // Counts kept words only, so stop words and repeats do not use up the limit. A text with
    // nothing but stop words gives an empty string.
    if (words.size() == kMaxWords) break;
  }
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace qm::web_search
