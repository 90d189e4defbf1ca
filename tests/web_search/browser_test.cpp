// The engines' result pages through the real page sources: the plain request first and, when
// it gets no results (a page the engine's script fills, or a block page for the plain client),
// headless chromium reading the same address on the test search origin. The rendered page
// keeps the plain page's rules, and a stop ends the browser with its process group and leaves
// no profile behind.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "src/llm/tools/web_search_tool.h"
#include "src/web_fetch/tiers.h"
#include "src/web_search/search.h"
#include "tests/support/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "tests/web_search/fake_engines.h"

namespace qm::web_search {
namespace {

using namespace std::chrono_literals;
using web_search_test::Engines;
using Mode = Engines::Mode;

// Running processes whose command line names `text` (the browser's profile lies in the test's
// own temporary folder, so its processes name it).
int processes_naming(const std::string& text) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    const std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(text) != std::string::npos && !test::process_ended(std::stoi(pid))) ++n;
  }
  return n;
}

// The hits of the engines' DuckDuckGo page that the search may hand on.
std::vector<SearchHit> duckduckgo_hits(const Engines& engines) {
  return {{"Paris & Weather", "https://example.com/paris?a=1&b=2", "Today in Paris: 21\u00b0C \u2013 sunny"},
          {"Direct link", "https://www.example.org/direct", "Second snippet spans lines"},
          {"Local page", engines.local_page(), "On this machine"}};
}

// The engines on the test origin; the browser's scratch files in a folder of the test's own.
struct BrowserSource : ::testing::Test {
  Engines engines;
  test::EnvGuard origin{"QUILLMERE_TEST_SEARCH_ORIGIN", engines.origin()};
  test::TempFolder tmp{"search-browser"};
  test::EnvGuard tmpdir{"TMPDIR", tmp.str()};

  void SetUp() override {
    if (!web_fetch::find_browser()) GTEST_SKIP() << "no chromium on this machine";
  }
  void expect_nothing_left() {
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
      ADD_FAILURE() << "left behind: " << e.path();
    EXPECT_TRUE(test::wait_until([&] { return processes_naming(tmp.str()) == 0; }, 10s, 50ms))
        << "a browser process of the search is still running";
  }
};

struct BrowserCase {
  const char* name;
  Mode mode;
  bool script_runs;  // the page asks for its results once the browser runs its script
};

class BrowserReadsResults : public BrowserSource, public ::testing::WithParamInterface<BrowserCase> {};

TEST_P(BrowserReadsResults, WhereThePlainRequestGotNone) {
  engines.set("duckduckgo", GetParam().mode);
  test::LogCapture logs;
  auto r = search_web("paris weather", Engine::DuckDuckGo, 10, llm::search_page_sources(), rt::CancellationToken());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->provider, Engine::DuckDuckGo);
  EXPECT_EQ(r->results, duckduckgo_hits(engines))
      << "the hit on the local network is dropped; the one on this machine passes under the test origin";
  EXPECT_EQ(engines.asked(), (std::vector<std::string>{"duckduckgo", "duckduckgo (browser)"}))
      << "the browser went to the test origin, and no other engine was asked";
  EXPECT_EQ(engines.rendered_asked().size(), GetParam().script_runs ? 1u : 0u);
  int skipped = 0;
  for (const auto& line : logs.take())
    if (line.message.find("non-public address (10.1.2.3)") != std::string::npos) ++skipped;
  EXPECT_EQ(skipped, 1);
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(
    Search, BrowserReadsResults,
    ::testing::Values(BrowserCase{"PageWrittenByItsScript", Mode::WrittenByScript, true},
                      BrowserCase{"PageWithAStalledImage", Mode::WrittenByScriptWithStalledImage, true},
                      BrowserCase{"PlainClientBlocked", Mode::BlocksPlainClient, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every engine's parser on the DOM chromium prints: the page written by its script gives the
// hits that the same markup gives when read plainly.
TEST_F(BrowserSource, EachEnginesParserReadsTheRenderedDomAsThePlainPage) {
  for (Engine engine : kEngines) {
    const std::string name(to_text(engine));
    engines.set(name, Mode::Results);
    auto plain = search_web("q", engine, 10, llm::search_page_sources(), rt::CancellationToken());
    engines.set(name, Mode::WrittenByScript);
    auto rendered = search_web("q", engine, 10, llm::search_page_sources(), rt::CancellationToken());
    ASSERT_TRUE(plain && rendered) << name;
    EXPECT_EQ(rendered->provider, engine) << name;
    EXPECT_FALSE(plain->results.empty()) << name;
    EXPECT_EQ(rendered->results, plain->results) << name;
  }
  EXPECT_EQ(engines.rendered_asked(), (std::vector<std::string>{"duckduckgo", "yahoo", "baidu", "bing"}));
  expect_nothing_left();
}

TEST_F(BrowserSource, ABlockPageForBothClientsHandsOverToTheNextEngine) {
  engines.fail("duckduckgo");
  auto r = search_web("q", Engine::DuckDuckGo, 10, llm::search_page_sources(), rt::CancellationToken());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->provider, Engine::Yahoo);
  EXPECT_EQ(r->results.size(), 2u);
  EXPECT_EQ(engines.asked(), (std::vector<std::string>{"duckduckgo", "duckduckgo (browser)", "yahoo"}));
  expect_nothing_left();
}

TEST_F(BrowserSource, AStopWhileTheBrowserReadsEndsItAndAsksNoOtherEngine) {
  engines.set("duckduckgo", Mode::BlocksPlainClient);
  engines.hang_browser();
  rt::CancellationToken stop;
  std::thread stopper([&] {
    engines.wait_until_asked(2);  // the plain request, then the browser's
    stop.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = search_web("q", Engine::DuckDuckGo, 10, llm::search_page_sources(), stop);
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Search cancelled");
  // The engine holds the browser's request for 40 s and the browser's own limit is 30 s: only
  // the stop ends the read this early.
  EXPECT_LT(took, 20s);
  EXPECT_EQ(engines.asked(), (std::vector<std::string>{"duckduckgo", "duckduckgo (browser)"}));
  expect_nothing_left();
  engines.release();
}

TEST(BrowserSourceAbsent, WithoutABrowserTheScriptPageFindsNothingAndTheNextEngineAnswers) {
  Engines engines;
  engines.set("duckduckgo", Mode::WrittenByScript);
  test::EnvGuard origin("QUILLMERE_TEST_SEARCH_ORIGIN", engines.origin());
  test::TempFolder empty("no-browser");
  test::EnvGuard path("PATH", empty.str());
  test::EnvGuard no_chrome("CHROME", std::nullopt);
  const PageSources sources = llm::search_page_sources();
  EXPECT_FALSE(sources.browser);
  auto r = search_web("q", Engine::DuckDuckGo, 10, sources, rt::CancellationToken());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->provider, Engine::Yahoo);
  EXPECT_EQ(engines.asked(), (std::vector<std::string>{"duckduckgo", "yahoo"}));
  EXPECT_TRUE(engines.rendered_asked().empty());
}

}  // namespace
}  // namespace qm::web_search
