#pragma once
// The constant application configuration: identity, the window "main", the content-security
// policies, the other security settings, build locations, icons and the updater settings.
// Nothing here is read from a file or the environment.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qm::context {

inline constexpr const char* kProductName = "Quillmere";
inline constexpr const char* kVersion = "0.12.0";
inline constexpr const char* kIdentifier = "app.quillmere.desktop";
inline constexpr const char* kMainWindowLabel = "main";

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  double width = 0;
  double height = 0;
  bool drag_drop_enabled = false;
  // Every boolean window setting under its window-creation key, in the order listed.
  std::vector<std::pair<std::string, bool>> flags;
  bool flag(std::string_view key) const;
};

// A content-security policy: directive name -> source text. Order carries no meaning.
using CspMap = std::vector<std::pair<std::string, std::string>>;

struct SecurityConfig {
  CspMap csp;
  CspMap dev_csp;
  std::vector<std::string> csp_modification_exempt;  // ["style-src"]
  bool freeze_prototype = false;
  std::vector<std::string> asset_scope;  // ["$APPDATA/**"]
  bool isolation_pattern = false;        // plain pattern
};

struct UpdaterConfig {
  std::string pubkey;                  // base64 of a two-line signing public-key file
  std::vector<std::string> endpoints;  // release manifest addresses, tried in order
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  UpdaterConfig updater;
  std::string plugins_json;  // {"updater": {"pubkey": ..., "endpoints": [...]}}
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};
SemVer parse_semver(std::string_view text);  // throws std::invalid_argument

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// A 32 x 32 RGBA image.
struct WindowIcon {
  unsigned width = 32, height = 32;
  std::array<std::uint8_t, 32 * 32 * 4> rgba{};
};

AppConfig build_app_config();
PackageInfo build_package_info();
const WindowIcon& default_window_icon();

// The policy text of an HTML page: `policy` with `script_hashes` added to "script-src" and
// the exempt directives left exactly as they are. Directives are joined with "; ".
std::string render_csp(const CspMap& policy, const std::vector<std::string>& script_hashes,
                       const std::vector<std::string>& exempt);

}  // namespace qm::context
