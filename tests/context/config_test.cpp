// The constant configuration: window, policies, updater settings and the served policy text.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "src/context/app_context.h"

using namespace qm::context;

namespace {
// A missing directive yields a text that no policy contains, so a comparison with an expected
// value fails visibly and shows the reason.
std::string directive(const CspMap& m, const std::string& name) {
  for (const auto& [k, v] : m)
    if (k == name) return v;
  return "<absent>";
}
// Decoding gives three bytes for every four characters, so a buffer as long as the input is large
// enough. Bad input returns a negative count, which the check records.
std::string b64decode(const std::string& s) {
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  EXPECT_GE(n, 0);
  out.resize(n);
  // EVP_DecodeBlock counts padding as zero bytes; drop one per '='.
  for (auto it = s.rbegin(); it != s.rend() && *it == '='; ++it) out.pop_back();
  return out;
}
}  // namespace

TEST(AppConfig, OneMainWindow) {
  auto c = build_app_config();
  // ASSERT, since the next line indexes the list.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quillmere");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_TRUE(w.flag("resizable"));
  EXPECT_TRUE(w.flag("decorations"));
  EXPECT_FALSE(w.flag("useHttpsScheme"));
  EXPECT_FALSE(w.flag("fullscreen"));
  EXPECT_EQ(c.identifier, "app.quillmere.desktop");
  // Must stay in step with the 0, 12, 0 that the package test expects from build_package_info.
  EXPECT_EQ(c.version, "0.12.0");
}

TEST(AppConfig, Policies) {
  auto c = build_app_config();
  const auto& p = c.security.csp;
  EXPECT_EQ(p.size(), 11u);
  EXPECT_EQ(directive(p, "script-src"), "'self'");
  EXPECT_EQ(directive(p, "style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(directive(p, "connect-src"), "'self' ipc: http://ipc.localhost");
  EXPECT_EQ(directive(p, "img-src"), "'self' asset: http://asset.localhost data: blob: http: https:");
  EXPECT_EQ(directive(p, "object-src"), "'none'");
  // Already implied by the exact text above, but states the rule by itself: the websocket source
  // belongs to the development policy only.
  EXPECT_EQ(directive(p, "connect-src").find("ws:"), std::string::npos);
  const auto& d = c.security.dev_csp;
  EXPECT_EQ(d.size(), 11u);
  EXPECT_EQ(directive(d, "script-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(directive(d, "connect-src"),
            "'self' ipc: http://ipc.localhost ws://localhost:1420 http://localhost:1420");
  // The development policy may differ in script-src and connect-src alone. With both maps at 11
  // entries, a directive changed in one must be changed in the other.
  for (const auto& [k, v] : p) {
    if (k != "script-src" && k != "connect-src") {
      EXPECT_EQ(directive(d, k), v) << k;
    }
  }
  // Browsers ignore 'unsafe-inline' in a directive that also lists a hash, so adding hashes to
  // style-src would block the inline styles it is meant to permit.
  EXPECT_EQ(c.security.csp_modification_exempt, std::vector<std::string>{"style-src"});
  EXPECT_EQ(c.security.asset_scope, std::vector<std::string>{"$APPDATA/**"});
}

TEST(AppConfig, RenderedPolicyAddsHashesToScriptsOnly) {
  auto c = build_app_config();
  std::vector<std::string> hashes = {"'sha256-AAAA'", "'sha256-BBBB'"};
  auto text = render_csp(c.security.csp, hashes, c.security.csp_modification_exempt);
  // The closing semicolon pins the hashes as the last sources, in the order given.
  EXPECT_NE(text.find("script-src 'self' 'sha256-AAAA' 'sha256-BBBB';"), std::string::npos) << text;
  EXPECT_NE(text.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << text;
  // Searches from style-src to the end of the text, which covers every later directive too.
  EXPECT_EQ(text.find("'sha256-", text.find("style-src")), std::string::npos)
      << "only script-src may carry hashes, and it comes before style-src: " << text;
  // Exempting script-src as well leaves it untouched.
  auto untouched = render_csp(c.security.csp, hashes, {"style-src", "script-src"});
  EXPECT_EQ(untouched.find("sha256"), std::string::npos);
}

TEST(AppConfig, UpdaterSettings) {
  auto c = build_app_config();
  ASSERT_EQ(c.updater.endpoints.size(), 2u);
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/latest.json"));
  EXPECT_TRUE(c.updater.endpoints[1].starts_with("https://github.com/"));
  EXPECT_TRUE(c.updater.endpoints[1].ends_with("/releases/latest/download/latest.json"));
  // 152 base64 characters without padding decode to 152 / 4 * 3 = 114 bytes.
  ASSERT_EQ(c.updater.pubkey.size(), 152u);
  auto file = b64decode(c.updater.pubkey);
  ASSERT_EQ(file.size(), 114u);
  // The decoded text is two lines: 56 characters and a newline, then 56 more from offset 57 to 112
  // and the final newline at 113.
  EXPECT_EQ(file[56], '\n');
  EXPECT_EQ(file[113], '\n');
  // The second line is base64 again, so it is decoded a second time: 56 characters give 42 bytes.
  auto key = b64decode(file.substr(57, 56));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // Position 0 means the JSON must begin with exactly this text, so the order of its keys matters
  // as well as their content.
  EXPECT_EQ(c.plugins_json.find("{\"updater\":{\"pubkey\":"), 0u) << c.plugins_json;
}

TEST(AppConfig, PackageAndIcon) {
  auto pkg = build_package_info();
  EXPECT_EQ(pkg.version.major, 0u);
  EXPECT_EQ(pkg.version.minor, 12u);
  EXPECT_EQ(pkg.version.patch, 0u);
  EXPECT_EQ(pkg.description.size(), 11u);
  EXPECT_EQ(pkg.crate_name, "quillmere-desktop");
  // 1024 pixels at four bytes each.
  EXPECT_EQ(default_window_icon().rgba.size(), 4096u);
  // Too few parts, too many, no digits, one bad part, and empty: parsing throws in each case
  // instead of filling in zeros.
  for (const char* bad : {"0.12", "0.12.0.1", "a.b.c", "0.12.x", ""})
    EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
  auto ctx = build_app_context();
  // The context leaves the app icon unset; the window icon is a separate field and must be
  // present.
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_NE(ctx.default_window_icon, nullptr);
  EXPECT_NE(ctx.assets, nullptr);
}
