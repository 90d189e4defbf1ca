// One search over the engines: the fallback order, the browser page source, the hits that
// must not be handed on, the one text form of the results, and keywords without a model.

#include <gtest/gtest.h>

#include <mutex>

#include "src/web_search/search.h"
#include "tests/support/env_guard.h"
#include "tests/support/log_capture.h"
#include "tests/web_search/pages.h"

namespace qm::web_search {
namespace {

using web_search_test::baidu_page;
using web_search_test::bing_page;
using web_search_test::duckduckgo_page;
using web_search_test::yahoo_page;

// A page source that answers by the engine's host and records what was asked.
struct ScriptedSource {
  // The keys are searched for as substrings of the URL, and the first match in key order answers.
  // A key found in two engines' URLs would answer for both.
  std::map<std::string, std::expected<std::string, std::string>> by_host;
  // Filled before the lookup, so requests that end in an error are recorded as well.
  std::vector<std::string> asked;

  // The returned function holds a pointer to this object, so the source must outlive the search
  // and must not be moved after the call.
  PageGetter getter() {
    return [this](const std::string& url, const rt::CancellationToken&) -> std::expected<std::string, std::string> {
      asked.push_back(url);
      for (const auto& [host, answer] : by_host)
        if (url.find(host) != std::string::npos) return answer;
      // A host without an entry fails with 503, so a source left empty stands for every engine
      // refusing.
      return std::unexpected(std::string("HTTP error: 503 Service Unavailable"));
    };
  }
};

// A page that loads without error but holds no hits, as opposed to a failed request.
const std::string kEmpty = "<html><body><p>No results</p></body></html>";

// Keeps the test origin unset, so that the URLs carry the engines' real hosts, which
// ScriptedSource matches on. A value left in the environment would turn every lookup into a 503.
struct NoOrigin : ::testing::Test {
  test::EnvGuard origin{"QUILLMERE_TEST_SEARCH_ORIGIN", std::nullopt};
};

// The chosen engine goes first, then the others in enumeration order. Bing's error and
// DuckDuckGo's empty page both pass the search on; Yahoo has hits, so Baidu is never asked
// although it could answer, which leaves three requests.
TEST_F(NoOrigin, FailingAndEmptyEnginesHandOverInEnumerationOrder) {
  ScriptedSource plain;
  plain.by_host = {{"bing.com", std::unexpected(std::string("HTTP error: 429 Too Many Requests"))},
                   {"duckduckgo.com", kEmpty},
                   {"yahoo.com", yahoo_page()},
                   {"baidu.com", baidu_page()}};
  // The empty second getter means there is no browser to fall back on.
  auto r = search_web("rust async", Engine::Bing, 10, {plain.getter(), {}}, rt::CancellationToken());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->provider, Engine::Yahoo);
  ASSERT_EQ(plain.asked.size(), 3u);
  EXPECT_NE(plain.asked[0].find("www.bing.com/search?q=rust+async"), std::string::npos);
  EXPECT_NE(plain.asked[1].find("duckduckgo.com/html/"), std::string::npos);
  EXPECT_NE(plain.asked[2].find("search.yahoo.com/search?p="), std::string::npos);
  EXPECT_EQ(r->results.size(), 2u);
}

// The message lists each engine with its own error in the order asked, so Baidu, the chosen one,
// comes first.
TEST_F(NoOrigin, EveryEngineFailingIsAnErrorNamingEach) {
  ScriptedSource plain;
  auto r = search_web("q", Engine::Baidu, 10, {plain.getter(), {}}, rt::CancellationToken());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "All search providers failed: baidu: HTTP error: 503 Service Unavailable; duckduckgo: HTTP error: 503 "
            "Service Unavailable; yahoo: HTTP error: 503 Service Unavailable; bing: HTTP error: 503 Service "
            "Unavailable");
}

// One engine that answers without hits is enough to make the outcome an empty success instead of
// an error. The provider is still the chosen Yahoo, though its own request failed, and all four
// engines are tried before settling for that.
TEST_F(NoOrigin, NothingFoundAnywhereIsTheChosenEnginesEmptyAnswer) {
  ScriptedSource plain;
  plain.by_host = {{"bing.com", kEmpty}, {"duckduckgo.com", kEmpty}, {"yahoo.com", std::unexpected(std::string("x"))},
                   {"baidu.com", kEmpty}};
  auto r = search_web("q", Engine::Yahoo, 10, {plain.getter(), {}}, rt::CancellationToken());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->provider, Engine::Yahoo);
  EXPECT_TRUE(r->results.empty());
  EXPECT_EQ(plain.asked.size(), 4u);
}

// The plain client gets a page whose script has not run, so it has no hits. The browser is then
// tried on the same engine before moving to another one, which is why the plain source sees a
// single request.
TEST_F(NoOrigin, TheBrowserReadsAPageThePlainClientCouldNot) {
  ScriptedSource plain;
  plain.by_host = {{"bing.com", "<html><body><script>render()</script></body></html>"}};
  ScriptedSource browser;
  browser.by_host = {{"bing.com", bing_page()}};
  auto r = search_web("q", Engine::Bing, 10, {plain.getter(), browser.getter()}, rt::CancellationToken());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->provider, Engine::Bing);
  EXPECT_EQ(r->results.size(), 2u);
  EXPECT_EQ(plain.asked.size(), 1u) << "no other engine was asked";
}

// A hitless page in the browser must not cover up the plain client's error; otherwise four
// refusals would be reported as "nothing found". The browser is still asked once for each engine.
TEST_F(NoOrigin, ABrowserReadingErrorPagesWithoutHitsLeavesTheFailuresFailures) {
  ScriptedSource plain;  // every engine answers 503
  ScriptedSource browser;
  browser.by_host = {{"duckduckgo.com", kEmpty}, {"yahoo.com", kEmpty}, {"baidu.com", kEmpty}, {"bing.com", kEmpty}};
  auto r = search_web("q", Engine::DuckDuckGo, 10, {plain.getter(), browser.getter()}, rt::CancellationToken());
  ASSERT_FALSE(r) << "not an empty answer: the browser cannot see that the engines refused";
  EXPECT_TRUE(r.error().starts_with("All search providers failed: duckduckgo: HTTP error: 503 Service Unavailable;"))
      << r.error();
  EXPECT_EQ(browser.asked.size(), 4u);
}

// A 503 lets the browser try, but this error does not. The browser source has hits for DuckDuckGo,
// so a retry would show up as provider DuckDuckGo instead of Yahoo.
TEST_F(NoOrigin, APlainRequestRefusedByThePrivateNetworkRuleIsNotRetriedByTheBrowser) {
  ScriptedSource plain;
  plain.by_host = {{"duckduckgo.com", std::unexpected(std::string(
                                          "Blocked redirect into a private network: http://10.0.0.1/html/"))},
                   {"yahoo.com", yahoo_page()}};
  ScriptedSource browser;
  browser.by_host = {{"duckduckgo.com", duckduckgo_page()}, {"yahoo.com", yahoo_page()}};
  auto r = search_web("q", Engine::DuckDuckGo, 10, {plain.getter(), browser.getter()}, rt::CancellationToken());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->provider, Engine::Yahoo);
  EXPECT_TRUE(browser.asked.empty()) << "the browser would go around the rule";
}

// Filtering comes before the limit is applied: of six parsed hits four are skipped, two remain and
// one is returned. Cutting to one first would leave the later hosts without a log line.
TEST_F(NoOrigin, HitsOnLocalAddressesAreSkippedWithALogLineAndTheRestCut) {
  ScriptedSource plain;
  plain.by_host = {{"duckduckgo.com", duckduckgo_page("http://127.0.0.1:9/page")}};
  test::LogCapture logs;
  auto r = search_web("q", Engine::DuckDuckGo, 1, {plain.getter(), {}}, rt::CancellationToken());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->results.size(), 1u);
  EXPECT_EQ(r->results[0].url, "https://example.com/paris?a=1&b=2");
  std::vector<std::string> skipped;
  for (const auto& line : logs.take())
    if (line.message.find("non-public address") != std::string::npos) skipped.push_back(line.message);
  // In page order, because the log lines are compared by position.
  const std::vector<std::string> hosts = {"10.1.2.3", "printer.local", "intranet", "127.0.0.1"};
  ASSERT_EQ(skipped.size(), hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i)
    EXPECT_NE(skipped[i].find("(" + hosts[i] + ")"), std::string::npos) << skipped[i];
}

// The same getter serves as plain client and browser, so a single recorded URL proves that after a
// stop neither the browser nor the next engine is tried.
TEST_F(NoOrigin, AStopDuringAPageEndsTheSearchWithoutAskingAnotherEngine) {
  rt::CancellationToken stop;
  std::vector<std::string> asked;
  PageGetter stopped_midway = [&](const std::string& url, const rt::CancellationToken& cancel)
      -> std::expected<std::string, std::string> {
    asked.push_back(url);
    // Cancelling the caller's token has to be visible through the token the getter was given, or a
    // stop could not interrupt a page that is loading.
    stop.cancel();  // the turn is stopped while this page loads
    EXPECT_TRUE(cancel.is_cancelled()) << "the getter waits under the caller's token";
    return std::unexpected(std::string("HTTP request failed: Callback aborted"));
  };
  auto r = search_web("q", Engine::DuckDuckGo, 10, {stopped_midway, stopped_midway}, stop);
  ASSERT_FALSE(r);
  // The stop replaces the getter's own error, and there is no list of failed providers.
  EXPECT_EQ(r.error(), "Search cancelled");
  EXPECT_EQ(asked.size(), 1u);
}

// A results page that points at this machine and the local network by name: only the public
// hit is handed on.
TEST_F(NoOrigin, HitsNamingThisMachineOrTheLocalNetworkAreDropped) {
  std::string results;
  // The public hit stands between local ones, so dropping a hit must not end the reading. The last
  // host is in capitals with a trailing dot and still names this machine.
  for (const char* url : {"http://localhost/x", "http://printer.local/status", "http://intranet/home",
                          "https://example.com/public", "http://nas.lan/", "http://LOCALHOST./y"})
    results += std::string("<div class=\"result results_links web-result\"><h2 class=\"result__title\">"
                           "<a class=\"result__a\" href=\"") + url + "\">Hit</a></h2>"
               "<div class=\"result__snippet\">words</div></div>";
  ScriptedSource plain;
  plain.by_host = {{"duckduckgo.com", web_search_test::page("<div class=\"results\">" + results + "</div>")}};
  auto r = search_web("printer", Engine::DuckDuckGo, 10, {plain.getter(), {}}, rt::CancellationToken());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->results.size(), 1u);
  EXPECT_EQ(r->results[0].url, "https://example.com/public");
}

TEST(HitAddresses, LocalRangesAreRefusedAndLoopbackOnlyUnderTheTestSeam) {
  struct Case {
    std::string url;
    bool allow_loopback;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a", false, true},      {"http://93.184.216.34/", false, true},
      {"http://127.0.0.1:8080/", false, false},    {"http://127.0.0.1:8080/", true, true},
      {"http://LocalHost./x", false, false},       {"http://localhost/x", true, true},
      {"http://[::1]:80/", false, false},          {"http://10.0.0.5/", true, false},
      {"http://192.168.1.1/", true, false},        {"http://172.16.0.1/", true, false},
      {"http://169.254.169.254/latest", true, false}, {"http://[fe80::1]/", true, false},
      {"http://0.0.0.0/", true, false},            {"http://[::ffff:10.0.0.1]/", true, false},
      {"ftp://example.com/", true, false},         {"https:///nohost", true, false},
      {"http://printer.local/status", true, false}, {"http://intranet/home", true, false},
      {"http://router.lan/", true, false},         {"http://box.internal/", true, false},
      {"http://nas.home.arpa/", true, false},      {"http://localhost/x", false, false},
      {"http://app.localhost/", true, false},      {"https://printer.local.example.com/", false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_hit_url(c.url, c.allow_loopback), c.allowed) << c.url;
}

TEST(SearchOrigin, OnlyALoopbackOriginIsTaken) {
  {
    // The trailing slash is removed, since the engine paths appended to the origin start with one.
    // The inner scope ends this guard before the next value is set.
    test::EnvGuard g("QUILLMERE_TEST_SEARCH_ORIGIN", "http://127.0.0.1:4567/");
    EXPECT_EQ(search_test_origin(), "http://127.0.0.1:4567");
  }
  test::LogCapture logs;
  // A private network address is not loopback, so the value is ignored with a warning and the
  // engine's real URL is used.
  test::EnvGuard g("QUILLMERE_TEST_SEARCH_ORIGIN", "http://192.168.1.20:4567");
  EXPECT_EQ(search_test_origin(), std::nullopt);
  EXPECT_EQ(engine_search_url(Engine::Bing, "q", search_test_origin()), "https://www.bing.com/search?q=q");
  bool warned = false;
  for (const auto& line : logs.take())
    warned = warned || (line.level == qm::log::Level::Warn &&
                        line.message.find("QUILLMERE_TEST_SEARCH_ORIGIN") != std::string::npos);
  EXPECT_TRUE(warned);
}

TEST(SearchFormat, TheOneTextFormOfResults) {
  WebSearchResponse r{"paris weather",
                      {{"Paris & Weather", "https://example.com/p", "Sunny"}, {"Second", "https://e.org/", ""}},
                      "2026-01-01T00:00:00+00:00",
                      Engine::DuckDuckGo};
  // A hit with an empty snippet still gets its indented line, three spaces and nothing more, so
  // each entry has the same shape.
  EXPECT_EQ(format_search_results(r),
            "## Web search: paris weather\n**Provider:** DuckDuckGo\n**Results Found:** 2\n\n"
            "1. [Paris & Weather](https://example.com/p)\n   Sunny\n\n"
            "2. [Second](https://e.org/)\n   \n\n");
  r.results.clear();
  r.provider = Engine::Baidu;
  EXPECT_EQ(format_search_results(r), "## Web search: paris weather\n**Provider:** Baidu\n**Results Found:** 0\n\n");
  // The text form shows the name "Baidu" while the JSON holds the lower-case "baidu".
  // total_results follows the list, which was cleared above, and is 0.
  EXPECT_EQ(r.to_json().dump(),
            R"({"query":"paris weather","results":[],"total_results":0,"searched_at":"2026-01-01T00:00:00+00:00","provider":"baidu"})");
}

// Repeats are found without regard to case and the first spelling stays: "React hooks, react
// HOOKS!" gives "React hooks".
TEST(SearchKeywords, MarkupStopWordsAndRepeatsAreDropped) {
  struct Case {
    std::string text;
    std::string keywords;
  };
  // Fenced and inline code and bare URLs vanish whole, while a Markdown link keeps its text and
  // loses its target. The list stops at twelve words, so thirteen and fourteen are cut. Chinese
  // text is split into words although it has no spaces, and input of punctuation alone gives an
  // empty string.
  const std::vector<Case> cases = {
      {"What is the weather in Paris today?", "weather Paris today"},
      {"Tell me about `npm install` and https://example.com/x for **React** hooks, react HOOKS!", "React hooks"},
      {"```js\nconsole.log(1)\n```\n# Latest [Rust release](https://rust-lang.org) notes", "Latest Rust release notes"},
      {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen",
       "one two three four five six seven eight nine ten eleven twelve"},
      {"北京今天的天气怎么样", "北京 今天 的 天气 怎么样"},
      {"  ?!  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_search_keywords(c.text), c.keywords) << c.text;
}

}  // namespace
}  // namespace qm::web_search
