// The fetch tiers against local servers and stand-in programs: what each gives, Auto's rule
// for moving on from the plain request, the *Only choices, and that a time-out or a stop ends
// a tier's child processes (the whole group) and leaves no browser profile behind.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "src/web_fetch/fetch.h"
#include "src/web_fetch/tiers.h"
#include "tests/support/env_guard.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::web_fetch {
namespace {

using namespace std::chrono_literals;
using test::EnvGuard;
using test::HttpServer;
using test::TempFolder;

const std::string kRichText(400, 'w');
const std::string kRich = "<html><body><article><p>" + kRichText + "</p></article></body></html>";
const std::string kThin =
    "<html><body><div id=\"out\"></div><script>document.getElementById('out').textContent = "
    "'Rendered by script';</script></body></html>";

FetchConfig method(LocalFetchMethod m) {
  FetchConfig c;
  c.local_fetch_method = m;
  return c;
}

// A process is gone once it has no /proc entry or is a zombie waiting for its parent.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

pid_t read_pid(const std::filesystem::path& p) {
  std::ifstream in(p);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A stand-in for the "obscura" program: records its arguments, then runs `body`.
struct Obscura {
  TempFolder dir{"obscura"};
  std::filesystem::path program = dir / "obscura";
  std::unique_ptr<EnvGuard> path_guard;

  explicit Obscura(const std::string& body) {
    dir.write("obscura", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n" + body + "\n");
    ::chmod(program.c_str(), 0755);
    path_guard = std::make_unique<EnvGuard>("QUILLMERE_OBSCURA_PATH", program.string());
  }
  bool ran() const { return std::filesystem::exists(dir / "args"); }
  std::string args() const { return test::read_file(dir / "args"); }
};

struct Pages {
  HttpServer server{[](httplib::Server& s) {
    s.Get("/rich", [](const httplib::Request&, httplib::Response& r) { r.set_content(kRich, "text/html; charset=UTF-8"); });
    s.Get("/thin", [](const httplib::Request&, httplib::Response& r) { r.set_content(kThin, "text/html"); });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/rich"); });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  }};
};

TEST(PlainTier, FollowsRedirectsAndSplitsTheContentType) {
  Pages pages;
  auto page = fetch_page(pages.server.url("/moved"), method(LocalFetchMethod::FetchOnly), {});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->final_url, pages.server.url("/rich"));
  EXPECT_EQ(page->body, kRich);
  EXPECT_EQ(page->media_type, "text/html");
  EXPECT_EQ(page->charset, "utf-8");
  EXPECT_EQ(page->tier, FetchTier::Plain);

  auto missing = fetch_page(pages.server.url("/missing"), method(LocalFetchMethod::FetchOnly), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "HTTP error: 404 Not Found");
}

TEST(ObscuraTier, RunsTheProgramWithTheUrlLastAndTakesItsHtml) {
  Obscura obscura("echo '<p>from obscura</p>'");
  auto page = fetch_page("https://example.com/x?a=1", method(LocalFetchMethod::ObscuraOnly), {});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(obscura.args(), "--\nhttps://example.com/x?a=1\n");
  EXPECT_EQ(page->body, "<p>from obscura</p>\n");
  EXPECT_EQ(page->media_type, "text/html");
  EXPECT_EQ(page->tier, FetchTier::Obscura);
}

TEST(ObscuraTier, AFailingProgramIsAnErrorWithItsMessage) {
  Obscura obscura("echo 'cannot reach host' >&2; exit 3");
  auto page = fetch_page("https://example.com/", method(LocalFetchMethod::ObscuraOnly), {});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "obscura failed with exit code 3: cannot reach host");
}

TEST(ObscuraTier, ATimeOutEndsTheWholeProcessGroup) {
  TempFolder marks("marks");
  Obscura obscura("sleep 60 & echo $! > '" + (marks / "child").string() + "'\necho $$ > '" +
                  (marks / "self").string() + "'\nwait");
  EnvGuard limit("QUILLMERE_OBSCURA_TIMEOUT_SECS", "1");
  auto page = fetch_page("https://example.com/", method(LocalFetchMethod::ObscuraOnly), {});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "obscura timed out after 1 s");
  const pid_t child = read_pid(marks / "child");
  const pid_t self = read_pid(marks / "self");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(test::wait_until([&] { return !alive(child) && !alive(self); }, 10s, 20ms))
      << "the program and what it started are ended";
}

TEST(ObscuraTier, AStopEndsTheRunningProgramAtOnce) {
  TempFolder marks("marks");
  Obscura obscura("sleep 60 & echo $! > '" + (marks / "child").string() + "'\nwait");
  rt::CancellationToken cancel;
  std::thread stopper([&] {
    test::wait_until([&] { return std::filesystem::exists(marks / "child"); }, 10s, 10ms);
    cancel.cancel();
  });
  auto page = fetch_page("https://example.com/", method(LocalFetchMethod::ObscuraOnly), cancel);
  stopper.join();
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "obscura stopped");
  const pid_t child = read_pid(marks / "child");
  EXPECT_TRUE(test::wait_until([&] { return !alive(child); }, 10s, 20ms));
}

TEST(ObscuraTier, OnlyChoiceWithoutTheProgramSaysSo) {
  TempFolder empty("empty");
  EnvGuard path("PATH", empty.str());
  EnvGuard none("QUILLMERE_OBSCURA_PATH", std::nullopt);
  auto page = fetch_page("https://example.com/", method(LocalFetchMethod::ObscuraOnly), {});
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().find("obscura fetch program was not found"), std::string::npos) << page.error();
}

TEST(HiddenWindowTier, ChoosingItFailsClearlyAndAutoPassesOverIt) {
  auto page = fetch_page("https://example.com/", method(LocalFetchMethod::WebViewOnly), {});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "The hidden window fetch method is not available in this program; choose another fetch method");

  // With no other tier on this machine, Auto keeps the thin plain page rather than failing.
  Pages pages;
  TempFolder empty("empty");
  EnvGuard path("PATH", empty.str());
  EnvGuard no_obscura("QUILLMERE_OBSCURA_PATH", std::nullopt);
  EnvGuard no_chrome("CHROME", std::nullopt);
  auto thin = fetch_page(pages.server.url("/thin"), FetchConfig{}, {});
  ASSERT_TRUE(thin) << thin.error();
  EXPECT_EQ(thin->tier, FetchTier::Plain);
  EXPECT_EQ(thin->body, kThin);
}

struct AutoCase {
  const char* name;
  const char* path;
  FetchTier tier;
  bool obscura_runs;
};

class AutoFallback : public ::testing::TestWithParam<AutoCase> {};

TEST_P(AutoFallback, PlainFirstThenTheNextTierOnlyWhenPlainGivesTooLittle) {
  Pages pages;
  Obscura obscura("echo '<p>rendered elsewhere</p>'");
  auto page = fetch_page(pages.server.url(GetParam().path), FetchConfig{}, {});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->tier, GetParam().tier);
  EXPECT_EQ(obscura.ran(), GetParam().obscura_runs);
  if (GetParam().tier == FetchTier::Obscura) {
    EXPECT_EQ(page->body, "<p>rendered elsewhere</p>\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Tiers, AutoFallback,
                         ::testing::Values(AutoCase{"EnoughTextStaysPlain", "/rich", FetchTier::Plain, false},
                                           AutoCase{"ThinPageMovesOn", "/thin", FetchTier::Obscura, true},
                                           AutoCase{"FailedPlainMovesOn", "/missing", FetchTier::Obscura, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page far past the source limit: one that declares a tebibyte, and one that sends without
// end under a declared tebibyte. The server counts the requests and what it sent.
struct OversizedPages {
  static constexpr std::uint64_t kTebibyte = 1099511627776ull;
  std::atomic<int> asked{0};
  std::atomic<std::uint64_t> sent{0};
  HttpServer server{[this](httplib::Server& s) {
    s.Get("/tebibyte", [this](const httplib::Request&, httplib::Response& r) {
      ++asked;
      r.set_content_provider(kTebibyte, "text/html", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        static const std::string head = "<html><body><p>Words</p><!-- ";
        static const std::string words(65536, 'w');
        const std::string& chunk = offset == 0 ? head : words;
        // Well past anything a tier may read; the stop only keeps a faulty run from filling the disk.
        if (sent.load() > (256ull << 20) || !sink.write(chunk.data(), chunk.size())) return false;
        sent += chunk.size();
        return true;
      });
    });
  }};
};

// A page that declares more than the limit is refused by the plain request before any of it
// is read, and Auto ends there: neither the outside program nor the browser is started for it.
TEST(AutoEnds, ASizeRefusalEndsAutoAsAPrivateAddressRefusalDoes) {
  OversizedPages pages;
  Obscura obscura("echo '<p>rendered elsewhere</p>'");
  TempFolder stand_in("browser");
  stand_in.write("chromium", "#!/bin/sh\ntouch '" + (stand_in / "ran").string() + "'\necho '<p>rendered</p>'\n");
  ::chmod((stand_in / "chromium").c_str(), 0755);
  EnvGuard chrome("CHROME", (stand_in / "chromium").string());

  auto page = fetch_page(pages.server.url("/tebibyte"), FetchConfig{}, {});
  ASSERT_FALSE(page) << "tier " << tier_name(page->tier) << " read " << page->body.size() << " bytes";
  EXPECT_EQ(page.error(), "Response exceeds the 20971520 byte source limit (declared 1099511627776 bytes)");
  EXPECT_EQ(pages.asked.load(), 1) << "the page is asked for once";
  EXPECT_FALSE(obscura.ran());
  EXPECT_FALSE(std::filesystem::exists(stand_in / "ran")) << "no browser is started";
}

// A renderer's connections together may receive no more than the source limit: the proxy
// ends them once they pass it, and the tier answers the source limit's refusal. The outside
// program here fetches through the proxy as any program honouring the proxy variables does.
struct RendererCase {
  const char* name;
  LocalFetchMethod method;
};

class RendererSourceLimit : public ::testing::TestWithParam<RendererCase> {};

TEST_P(RendererSourceLimit, WhatTheRendererReadsIsHeldToTheLimit) {
  if (GetParam().method == LocalFetchMethod::ChromeOnly && !find_browser()) GTEST_SKIP() << "no chromium on this machine";
  OversizedPages pages;
  Obscura obscura("curl -s -o /dev/null \"$2\"; echo '<p>read it all</p>'");
  TempFolder tmp("browser-tmp");
  EnvGuard tmpdir("TMPDIR", tmp.str());
  auto page = fetch_page(pages.server.url("/tebibyte"), method(GetParam().method), {});
  ASSERT_FALSE(page) << "read " << page->body.size() << " bytes";
  EXPECT_EQ(page.error(), "Response exceeds the 20971520 byte source limit");
  EXPECT_LT(pages.sent.load(), 40ull << 20) << "the transfer is cut near the limit";
}

INSTANTIATE_TEST_SUITE_P(Tiers, RendererSourceLimit,
                         ::testing::Values(RendererCase{"Obscura", LocalFetchMethod::ObscuraOnly},
                                           RendererCase{"HeadlessBrowser", LocalFetchMethod::ChromeOnly}),
                         [](const auto& info) { return std::string(info.param.name); });

// A browser would open a local file as readily as a page: no tier, the reader service
// included, is started for anything but http and https.
TEST(EveryTier, RefusesLocalFilesBeforeItRuns) {
  std::atomic<int> reader_asked{0};
  HttpServer reader([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& r) {
      ++reader_asked;
      r.set_content("read", "text/plain");
    });
  });
  EnvGuard origin("QUILLMERE_TEST_READER_ORIGIN", reader.url());
  Obscura obscura("cat /etc/passwd");
  FetchConfig api;
  api.web_fetch_mode = WebFetchMode::Api;
  const std::vector<std::pair<const char*, FetchConfig>> configs = {
      {"auto", FetchConfig{}},
      {"fetch", method(LocalFetchMethod::FetchOnly)},
      {"obscura", method(LocalFetchMethod::ObscuraOnly)},
      {"webview", method(LocalFetchMethod::WebViewOnly)},
      {"headless", method(LocalFetchMethod::ChromeOnly)},
      {"reader", api},
  };
  const char* home = std::getenv("HOME");
  const std::string key = std::string("file://") + (home ? home : "/root") + "/.ssh/id_rsa";
  for (const auto& [name, config] : configs) {
    for (const std::string& url : {std::string("file:///etc/passwd"), key}) {
      auto page = fetch_page(url, config, {});
      ASSERT_FALSE(page) << name << " fetched " << url;
      EXPECT_EQ(page.error(), "Unsupported URL scheme: file") << name;
    }
  }
  EXPECT_FALSE(obscura.ran());
  EXPECT_EQ(reader_asked.load(), 0);
}

TEST(ReaderTier, SendsThePageAddressAndTheKeyToTheTestOrigin) {
  std::mutex mu;
  std::string seen_path, seen_auth;
  HttpServer reader([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(mu);
      seen_path = q.path;
      seen_auth = q.get_header_value("Authorization");
      r.set_content("Title: Read\n\nMarkdown body", "text/plain; charset=utf-8");
    });
  });
  EnvGuard origin("QUILLMERE_TEST_READER_ORIGIN", reader.url());
  FetchConfig config;
  config.web_fetch_mode = WebFetchMode::Api;
  config.reader_service_key = "k-123";
  auto page = fetch_page("https://example.com/doc", config, {});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->tier, FetchTier::Api);
  EXPECT_EQ(page->body, "Title: Read\n\nMarkdown body");
  EXPECT_EQ(page->final_url, "https://example.com/doc");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen_path, "/https://example.com/doc");
    EXPECT_EQ(seen_auth, "Bearer k-123");
  }

  config.reader_service_key.reset();
  ASSERT_TRUE(fetch_page("https://example.com/doc", config, {}));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen_auth, "") << "no key, no Authorization header";
}

TEST(ReaderTier, ANonLoopbackTestOriginIsIgnoredWithOneWarning) {
  test::LogCapture log;
  EnvGuard origin("QUILLMERE_TEST_READER_ORIGIN", "http://10.1.2.3:8080");
  EXPECT_EQ(reader_origin(), "https://r.jina.ai");
  EXPECT_EQ(reader_origin(), "https://r.jina.ai");
  int warnings = 0;
  for (const auto& line : log.take())
    if (line.level == qm::log::Level::Warn && line.message.find("QUILLMERE_TEST_READER_ORIGIN ignored") != std::string::npos)
      ++warnings;
  EXPECT_EQ(warnings, 1);
}

// Every process whose command line names `text`.
int processes_naming(const std::string& text) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(text) != std::string::npos && alive(std::atoi(e.path().filename().c_str()))) ++n;
  }
  return n;
}

TEST(HeadlessBrowserTier, RendersScriptsAndRemovesItsProfile) {
  if (!find_browser()) GTEST_SKIP() << "no chromium on this machine";
  Pages pages;
  TempFolder tmp("browser-tmp");
  EnvGuard tmpdir("TMPDIR", tmp.str());
  auto page = fetch_page(pages.server.url("/thin"), method(LocalFetchMethod::ChromeOnly), {});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->tier, FetchTier::Headless);
  EXPECT_NE(page->body.find("<div id=\"out\">Rendered by script</div>"), std::string::npos) << page->body;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the throw-away profile is removed";
}

TEST(HeadlessBrowserTier, AStopEndsTheBrowserAndRemovesItsProfile) {
  if (!find_browser()) GTEST_SKIP() << "no chromium on this machine";
  std::atomic<bool> asked{false};
  std::atomic<bool> release{false};
  HttpServer slow([&](httplib::Server& s) {
    s.Get("/never", [&](const httplib::Request&, httplib::Response& r) {
      asked = true;
      test::wait_until([&] { return release.load(); }, 30s, 10ms);
      r.set_content("late", "text/html");
    });
  });
  TempFolder tmp("browser-tmp");
  EnvGuard tmpdir("TMPDIR", tmp.str());
  rt::CancellationToken cancel;
  std::thread stopper([&] {
    test::wait_until([&] { return asked.load(); }, 30s, 10ms);
    cancel.cancel();
  });
  auto page = fetch_page(slow.url("/never"), method(LocalFetchMethod::ChromeOnly), cancel);
  stopper.join();
  release = true;
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "headless browser stopped");
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) ADD_FAILURE() << "left: " << e.path();
  EXPECT_TRUE(test::wait_until([&] { return processes_naming(tmp.str()) == 0; }, 10s, 50ms))
      << "no browser process of that profile is left";
}

// A load that does not finish is stopped and the page read as it stands; a page that never
// came is no page, not an empty success.
struct StalledLoadCase {
  const char* name;
  const char* path;
  bool read;
};

class StalledLoad : public ::testing::TestWithParam<StalledLoadCase> {};

TEST_P(StalledLoad, TheBrowserStopsLoadingAndReadsWhatCame) {
  if (!find_browser()) GTEST_SKIP() << "no chromium on this machine";
  std::atomic<bool> release{false};
  HttpServer pages([&](httplib::Server& s) {
    s.Get("/with-stalled-image", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<html><body><img src=\"/never.png\"><div id=\"out\"></div><script>setTimeout(function () {"
                    "document.getElementById('out').textContent = 'Written after a while'; }, 300);</script></body></html>",
                    "text/html");
    });
    auto never = [&](const httplib::Request&, httplib::Response& r) {
      test::wait_until([&] { return release.load(); }, 40s, 10ms);
      r.set_content("late", "text/html");
    };
    s.Get("/never.png", never);
    s.Get("/never", never);
  });
  TempFolder tmp("browser-tmp");
  EnvGuard tmpdir("TMPDIR", tmp.str());
  auto page = fetch_page(pages.url(GetParam().path), method(LocalFetchMethod::ChromeOnly), {});
  release = true;
  if (GetParam().read) {
    ASSERT_TRUE(page) << page.error();
    EXPECT_NE(page->body.find("<div id=\"out\">Written after a while</div>"), std::string::npos) << page->body;
  } else {
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "headless browser returned no page");
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the throw-away profile is removed";
}

INSTANTIATE_TEST_SUITE_P(HeadlessBrowserTier, StalledLoad,
                         ::testing::Values(StalledLoadCase{"ImageNeverArrives", "/with-stalled-image", true},
                                           StalledLoadCase{"PageNeverArrives", "/never", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::web_fetch
