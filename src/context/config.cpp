#include "src/context/config.h"

#include <charconv>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace qm::context {
namespace {

// The release-signing public key: base64 of a two-line key file (comment line, key line).
// Replace together with the signing key used for releases.
constexpr const char* kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDAwMDJCM0Q1NjgyNTM2NTEKUldSUk5pVm8xYk1DQU"
    "ZCMlZOOTY1VEthUmI2bUxMVi9NN0pvZUdHeXk3MWJGc1BqMEpzbDdEbk8K";

WindowConfig main_window() {
  WindowConfig w;
  w.label = kMainWindowLabel;
  w.create = true;
  w.url = "index.html";
  w.title = kProductName;
  w.width = 1200.0;
  w.height = 800.0;
  // Drops reach the page's own drop events, which read the files themselves.
  w.drag_drop_enabled = false;
  for (const char* k : {"visible", "focus", "focusable", "resizable", "maximizable",
                        "minimizable", "closable", "decorations", "shadow", "allowLinkPreview"})
    w.flags.emplace_back(k, true);
  for (const char* k :
       {"center", "fullscreen", "maximized", "transparent", "alwaysOnTop", "alwaysOnBottom",
        "visibleOnAllWorkspaces", "contentProtected", "skipTaskbar", "hiddenTitle",
        "acceptFirstMouse", "incognito", "zoomHotkeysEnabled", "browserExtensionsEnabled",
        "useHttpsScheme", "javascriptDisabled", "disableInputAccessoryView"})
    w.flags.emplace_back(k, false);
  w.flags.emplace_back("dragDropEnabled", false);
  return w;
}

CspMap production_csp() {
  return {
      {"default-src", "'self'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"connect-src", "'self' ipc: http://ipc.localhost"},
      {"img-src", "'self' asset: http://asset.localhost data: blob: http: https:"},
      {"media-src", "'self' asset: http://asset.localhost data: blob:"},
      {"font-src", "'self' data:"},
      {"object-src", "'none'"},
      {"frame-src", "'none'"},
      {"form-action", "'none'"},
      {"base-uri", "'self'"},
  };
}

CspMap development_csp() {
  auto p = production_csp();
  for (auto& [k, v] : p) {
    if (k == "script-src") v = "'self' 'unsafe-inline'";
    if (k == "connect-src")
      v = "'self' ipc: http://ipc.localhost ws://localhost:1420 http://localhost:1420";
  }
  return p;
}

}  // namespace

bool WindowConfig::flag(std::string_view key) const {
  for (const auto& [k, v] : flags)
    if (k == key) return v;
  return false;
}

SemVer parse_semver(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) throw std::invalid_argument("invalid version: " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') throw std::invalid_argument("invalid version: " + std::string(text));
      ++p;
    }
  }
  if (p != end) throw std::invalid_argument("invalid version: " + std::string(text));
  return v;
}

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows.push_back(main_window());
  c.security.csp = production_csp();
  c.security.dev_csp = development_csp();
  c.security.csp_modification_exempt = {"style-src"};
  c.security.freeze_prototype = false;
  c.security.asset_scope = {"$APPDATA/**"};
  c.security.isolation_pattern = false;
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  c.updater.pubkey = kUpdaterPubkey;
  c.updater.endpoints = {
      "https://releases.quillmere.app/latest.json",
      "https://github.com/quillmere/quillmere/releases/latest/download/latest.json"};
  nlohmann::ordered_json updater;
  updater["pubkey"] = c.updater.pubkey;
  updater["endpoints"] = c.updater.endpoints;
  nlohmann::ordered_json plugins;
  plugins["updater"] = std::move(updater);
  c.plugins_json = plugins.dump();
  return c;
}

PackageInfo build_package_info() {
  return PackageInfo{kProductName, parse_semver(kVersion), "you", "A shell app",
                     "quillmere-desktop"};
}

const WindowIcon& default_window_icon() {
  // A quill nib on a rounded ink-blue square, drawn once; the pixels are our own.
  static const WindowIcon icon = [] {
    WindowIcon ic;
    for (unsigned y = 0; y < 32; ++y)
      for (unsigned x = 0; x < 32; ++x) {
        auto* px = &ic.rgba[(y * 32 + x) * 4];
        bool corner = (x < 3 || x > 28) && (y < 3 || y > 28);
        bool nib = x + y >= 30 && x + y <= 34 && x > 6 && x < 26;
        px[0] = nib ? 245 : 32;
        px[1] = nib ? 240 : 64;
        px[2] = nib ? 225 : 140;
        px[3] = corner ? 0 : 255;
      }
    return ic;
  }();
  return icon;
}

std::string render_csp(const CspMap& policy, const std::vector<std::string>& script_hashes,
                       const std::vector<std::string>& exempt) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    std::string value = sources;
    bool is_exempt = false;
    for (const auto& e : exempt) is_exempt = is_exempt || e == name;
    if (name == "script-src" && !is_exempt)
      for (const auto& h : script_hashes) value += " " + h;
    if (!out.empty()) out += "; ";
    out += name + " " + value;
  }
  return out;
}

}  // namespace qm::context
