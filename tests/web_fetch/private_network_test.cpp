// The tiers that hand a page to another program (headless chromium, the "obscura" program)
// against hostile pages: a page on a public address that sends the program into this machine
// by a redirect (trailing-dot names included), a meta refresh, a script or a frame, and a
// page on a private address the user allowed that redirects elsewhere in the private network.
// Each is refused with the rule's words and the loopback service is never reached; a public
// page that stays public is read as before.
//
// The suite runs in a network namespace with only loopback (loopback_only.sh); the "public"
// site listens on 198.51.100.7 there.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>

#include "src/web_fetch/fetch.h"
#include "src/web_fetch/tiers.h"
#include "tests/support/env_guard.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_folder.h"
#include "tests/web_fetch/loopback_namespace.h"

namespace qm::web_fetch::private_network {
namespace {

using test::EnvGuard;
using test::HttpServer;
using test::TempFolder;

using web_fetch_test::kPublicAddress;

const std::string kRichText(400, 'p');

struct HostileSites {
  std::atomic<int> secret_hits{0};
  // The service on this machine that no page may reach.
  HttpServer secret{[this](httplib::Server& s) {
    s.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& r) {
      ++secret_hits;
      r.set_content("<html><body><p>inner secret words</p></body></html>", "text/html");
    });
  }};
  std::string loop(const std::string& host) const { return "http://" + host + ":" + std::to_string(secret.port()) + "/"; }
  // A site on a public address.
  HttpServer site{[this](httplib::Server& s) {
                    s.Get("/to-localhost-dot", [this](const httplib::Request&, httplib::Response& r) {
                      r.set_redirect(loop("localhost."));
                    });
                    s.Get("/to-loopback-dot", [this](const httplib::Request&, httplib::Response& r) {
                      r.set_redirect(loop("127.0.0.1."));
                    });
                    s.Get("/meta", [this](const httplib::Request&, httplib::Response& r) {
                      r.set_content("<html><head><meta http-equiv=\"refresh\" content=\"0;url=" + loop("127.0.0.1") +
                                        "\"></head><body></body></html>",
                                    "text/html");
                    });
                    s.Get("/script", [this](const httplib::Request&, httplib::Response& r) {
                      r.set_content("<html><body><script>location.href = '" + loop("127.0.0.1") + "';</script></body></html>",
                                    "text/html");
                    });
                    s.Get("/frame", [this](const httplib::Request&, httplib::Response& r) {
                      r.set_content("<html><body><p>" + kRichText + "</p><iframe src=\"" + loop("127.0.0.1") +
                                        "\"></iframe></body></html>",
                                    "text/html");
                    });
                    s.Get("/public", [](const httplib::Request&, httplib::Response& r) {
                      r.set_content("<html><body><div id=\"out\"></div><script>fetch('/words').then(function (x) { return x.text(); })"
                                    ".then(function (t) { document.getElementById('out').textContent = t; });</script></body></html>",
                                    "text/html");
                    });
                    s.Get("/words", [](const httplib::Request&, httplib::Response& r) {
                      r.set_content("public words", "text/plain");
                    });
                  },
                  kPublicAddress};
  // A page on this machine the user let the fetch reach, which sends it on.
  HttpServer allowed{[](httplib::Server& s) {
    s.Get("/to-metadata", [](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("http://169.254.169.254/latest/meta-data/");
    });
    s.Get("/to-ten", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("http://10.0.0.1/admin"); });
  }};
};

FetchConfig method(LocalFetchMethod m) {
  FetchConfig c;
  c.local_fetch_method = m;
  return c;
}

std::string blocked(const std::string& address, const std::string& target) {
  return "Blocked connection to a private network address (" + address + ") for " + target;
}

struct BrowserCase {
  const char* name;
  const char* site;  // "public" or "allowed"
  const char* path;
  LocalFetchMethod method;
  const char* host;  // of the refused connection, as the browser writes it
  const char* address;
};

class BrowserConfinement : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(BrowserConfinement, EveryConnectionOfThePageIsJudged) {
  NEED_LOOPBACK_NAMESPACE();
  if (!find_browser()) GTEST_SKIP() << "no chromium on this machine";
  EnvGuard no_obscura("QUILLMERE_OBSCURA_PATH", std::nullopt);
  HostileSites sites;
  const BrowserCase& c = GetParam();
  const std::string url = std::string(c.site) == "public" ? sites.site.url(c.path) : sites.allowed.url(c.path);
  auto page = fetch_page(url, method(c.method), {});
  ASSERT_FALSE(page) << page->body;
  std::string target = std::string(c.site) == "public" ? sites.loop(c.host) : "";
  if (std::string(c.path) == "/to-metadata") target = "http://169.254.169.254/latest/meta-data/";
  if (std::string(c.path) == "/to-ten") target = "http://10.0.0.1/admin";
  if (std::string(c.host) == "localhost.") {
    // The name may resolve to either loopback address first.
    EXPECT_TRUE(page.error() == blocked("127.0.0.1", target) || page.error() == blocked("::1", target)) << page.error();
  } else {
    EXPECT_EQ(page.error(), blocked(c.address, target));
  }
  EXPECT_EQ(sites.secret_hits.load(), 0) << "the service on this machine was reached";
}

INSTANTIATE_TEST_SUITE_P(
    HeadlessBrowserTier, BrowserConfinement,
    ::testing::Values(
        BrowserCase{"RedirectToLocalhostWithATrailingDot", "public", "/to-localhost-dot", LocalFetchMethod::ChromeOnly,
                    "localhost.", ""},
        // The browser writes the address without its dot.
        BrowserCase{"RedirectToLoopbackWithATrailingDot", "public", "/to-loopback-dot", LocalFetchMethod::ChromeOnly,
                    "127.0.0.1", "127.0.0.1"},
        BrowserCase{"MetaRefreshUnderAuto", "public", "/meta", LocalFetchMethod::Auto, "127.0.0.1", "127.0.0.1"},
        BrowserCase{"ScriptNavigation", "public", "/script", LocalFetchMethod::ChromeOnly, "127.0.0.1", "127.0.0.1"},
        BrowserCase{"Frame", "public", "/frame", LocalFetchMethod::ChromeOnly, "127.0.0.1", "127.0.0.1"},
        BrowserCase{"AllowedHostToLinkLocal", "allowed", "/to-metadata", LocalFetchMethod::ChromeOnly, "",
                    "169.254.169.254"},
        BrowserCase{"AllowedHostToPrivate", "allowed", "/to-ten", LocalFetchMethod::ChromeOnly, "", "10.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeadlessBrowserTier, APublicPageThatStaysPublicIsRead) {
  NEED_LOOPBACK_NAMESPACE();
  if (!find_browser()) GTEST_SKIP() << "no chromium on this machine";
  HostileSites sites;
  auto page = fetch_page(sites.site.url("/public"), method(LocalFetchMethod::ChromeOnly), {});
  ASSERT_TRUE(page) << page.error();
  EXPECT_NE(page->body.find("<div id=\"out\">public words</div>"), std::string::npos) << page->body;
}

TEST(ObscuraTier, TheProgramReachesTheNetworkOnlyThroughTheRule) {
  NEED_LOOPBACK_NAMESPACE();
  HostileSites sites;
  TempFolder dir("obscura");
  // A stand-in that fetches as a real program would: through the proxy its environment names.
  dir.write("obscura", "#!/bin/sh\nexec curl -sS -L --max-time 20 \"$2\"\n");
  ::chmod((dir / "obscura").c_str(), 0755);
  EnvGuard program("QUILLMERE_OBSCURA_PATH", (dir / "obscura").string());
  auto refused = fetch_page(sites.site.url("/to-loopback-dot"), method(LocalFetchMethod::ObscuraOnly), {});
  ASSERT_FALSE(refused) << refused->body;
  EXPECT_EQ(refused.error(), blocked("127.0.0.1", sites.loop("127.0.0.1.")));
  EXPECT_EQ(sites.secret_hits.load(), 0);

  auto read = fetch_page(sites.site.url("/words"), method(LocalFetchMethod::ObscuraOnly), {});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->body, "public words");
}

}  // namespace
}  // namespace qm::web_fetch::private_network
