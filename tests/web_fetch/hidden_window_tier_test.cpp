// The hidden-window tier as fetch_page sees it, with a stand-in renderer in place of the
// window (the real one is driven under Xvfb in the shell tests): what it is handed, what its
// answer becomes, and where Auto tries it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "src/web_fetch/fetch.h"
#include "src/web_fetch/tiers.h"
#include "tests/support/env_guard.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_folder.h"

namespace qm::web_fetch {
namespace {

// Installs a renderer for one test and removes it again.
struct InstalledRenderer {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::optional<std::chrono::milliseconds> timeout;
  bool saw_cancel = false;
  std::expected<std::string, std::string> answer;
  // What the stand-in window does with the proxy it is handed, as a page's loads would.
  std::function<void(const std::string& proxy)> on_render;
  explicit InstalledRenderer(std::expected<std::string, std::string> a) : answer(std::move(a)) {
    set_hidden_window_renderer([this](const std::string& url, const std::string& proxy, std::chrono::milliseconds t,
                                      const rt::CancellationToken& cancel) {
      if (on_render) on_render(proxy);
      std::lock_guard lock(mutex);
      urls.push_back(url);
      timeout = t;
      saw_cancel = cancel.is_cancelled();
      return answer;
    });
  }
  ~InstalledRenderer() { set_hidden_window_renderer({}); }
};

FetchConfig webview_only() {
  FetchConfig c;
  c.local_fetch_method = LocalFetchMethod::WebViewOnly;
  return c;
}

TEST(HiddenWindowRenderer, OnlyChoiceHandsTheUrlTimeLimitAndStopToTheWindow) {
  struct Case {
    std::optional<std::string> env;
    std::chrono::milliseconds expected;
  };
  for (const Case& c : {Case{std::nullopt, std::chrono::seconds(30)}, Case{"7", std::chrono::seconds(7)}}) {
    test::EnvGuard limit("QUILLMERE_WEBVIEW_TIMEOUT_SECS", c.env);
    InstalledRenderer window(std::string("<html><body><p>drawn</p></body></html>"));
    rt::CancellationToken cancel;
    cancel.cancel();
    auto page = fetch_page("https://example.com/a", webview_only(), cancel);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->tier, FetchTier::WebView);
    EXPECT_EQ(page->body, "<html><body><p>drawn</p></body></html>");
    EXPECT_EQ(page->media_type, "text/html");
    EXPECT_EQ(window.urls, std::vector<std::string>{"https://example.com/a"});
    EXPECT_EQ(window.timeout, c.expected);
    EXPECT_TRUE(window.saw_cancel) << "the turn's stop reaches the window";
  }
}

TEST(HiddenWindowRenderer, ItsFailuresAnEmptyPageAndNonWebAddressesAreErrors) {
  {
    InstalledRenderer window(std::unexpected(std::string("the hidden window's page was over the 20 MiB limit")));
    auto page = fetch_page("https://example.com/", webview_only(), {});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "the hidden window's page was over the 20 MiB limit");
  }
  {
    InstalledRenderer window{std::string()};
    auto page = fetch_page("https://example.com/", webview_only(), {});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "the hidden window returned no page");
  }
  {
    // The window would read local files and data addresses; it is handed web pages only.
    InstalledRenderer window(std::string("<p>local</p>"));
    for (auto [url, scheme] : std::vector<std::pair<const char*, const char*>>{{"file:///etc/passwd", "file"},
                                                                                {"data:text/html,<p>x</p>", "data"},
                                                                                {"FILE:///etc/hostname", "file"},
                                                                                {"about:blank", "about"}}) {
      auto page = fetch_page(url, webview_only(), {});
      ASSERT_FALSE(page) << url;
      EXPECT_EQ(page.error(), std::string("Unsupported URL scheme: ") + scheme);
    }
    EXPECT_TRUE(window.urls.empty());
    auto upper = fetch_page("HTTPS://example.com/", webview_only(), {});
    EXPECT_TRUE(upper) << "the scheme is read without regard to case";
  }
  // Removed again, the method is unavailable as in the headless program.
  auto page = fetch_page("https://example.com/", webview_only(), {});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "The hidden window fetch method is not available in this program; choose another fetch method");
}

// The window is handed a proxy of ours; a page that sends it into this machine (here the
// stand-in window loads the loopback service through that proxy, as a redirect would) is
// refused, and the window's page is not handed on.
TEST(HiddenWindowRenderer, ThePagesConnectionsAreHeldToTheAddressRule) {
  std::atomic<int> secret_hits{0};
  test::HttpServer secret([&](httplib::Server& s) {
    s.Get("/", [&](const httplib::Request&, httplib::Response& r) {
      ++secret_hits;
      r.set_content("inner secret words", "text/plain");
    });
  });
  InstalledRenderer window(std::string("<html><body><p>inner secret words</p></body></html>"));
  std::string handed;
  window.on_render = [&](const std::string& proxy) {
    handed = proxy;
    httplib::Client through("127.0.0.1", secret.port());
    through.set_proxy("127.0.0.1", std::stoi(proxy.substr(proxy.rfind(':') + 1)));
    through.Get("/");
  };
  auto page = fetch_page("https://example.com/a", webview_only(), {});
  ASSERT_FALSE(page) << page->body;
  EXPECT_EQ(page.error(), "Blocked connection to a private network address (127.0.0.1) for " + secret.url("/"));
  EXPECT_TRUE(handed.starts_with("http://127.0.0.1:")) << handed;
  EXPECT_EQ(secret_hits.load(), 0);
}

TEST(HiddenWindowRenderer, AutoTriesTheWindowOnlyWhenPlainGivesTooLittle) {
  const std::string rich = "<html><body><article><p>" + std::string(400, 'r') + "</p></article></body></html>";
  test::HttpServer pages([&](httplib::Server& s) {
    s.Get("/rich", [&](const httplib::Request&, httplib::Response& r) { r.set_content(rich, "text/html"); });
    s.Get("/thin", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<html><body><script>document.write('x')</script></body></html>", "text/html");
    });
  });
  test::TempFolder empty("empty");
  test::EnvGuard path("PATH", empty.str());
  test::EnvGuard no_obscura("QUILLMERE_OBSCURA_PATH", std::nullopt);
  test::EnvGuard no_chrome("CHROME", std::nullopt);
  InstalledRenderer window(std::string("<html><body><p>drawn</p></body></html>"));

  auto kept = fetch_page(pages.url("/rich"), FetchConfig{}, {});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->tier, FetchTier::Plain);
  EXPECT_TRUE(window.urls.empty());

  auto drawn = fetch_page(pages.url("/thin"), FetchConfig{}, {});
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_EQ(drawn->tier, FetchTier::WebView);
  EXPECT_EQ(window.urls, std::vector<std::string>{pages.url("/thin")});
}

// A page the window found over the page limit ends Auto there: the browser is not started to
// read it again.
TEST(HiddenWindowRenderer, AnOversizedPageEndsAuto) {
  test::HttpServer pages([&](httplib::Server& s) {
    s.Get("/thin", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<html><body><script>document.write('x')</script></body></html>", "text/html");
    });
  });
  test::TempFolder stand_in("browser");
  stand_in.write("chromium", "#!/bin/sh\ntouch '" + (stand_in / "ran").string() + "'\necho '<p>rendered</p>'\n");
  ::chmod((stand_in / "chromium").c_str(), 0755);
  test::EnvGuard chrome("CHROME", (stand_in / "chromium").string());
  test::EnvGuard no_obscura("QUILLMERE_OBSCURA_PATH", std::nullopt);
  test::EnvGuard path("PATH", stand_in.str());
  InstalledRenderer window(std::unexpected(std::string("the hidden window's page was over the 20 MiB limit")));
  auto page = fetch_page(pages.url("/thin"), FetchConfig{}, {});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "the hidden window's page was over the 20 MiB limit");
  EXPECT_EQ(window.urls.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(stand_in / "ran")) << "no browser is started";
}

}  // namespace
}  // namespace qm::web_fetch
