#pragma once
// How pages are fetched: locally through the tiers, or through the reader service; and which
// local tier. The first value of each enumeration is the default, so an empty configuration is
// what a user without settings gets.

#include <cstdint>
#include <optional>
#include <string>

namespace qm::db {
class Connection;
}

namespace qm::web_fetch {

enum class WebFetchMode : std::uint8_t { Local = 0, Api = 1 };

enum class LocalFetchMethod : std::uint8_t {
  Auto = 0,         // plain first, then the next available tier when plain gives too little
  FetchOnly = 1,    // the plain HTTP request
  ObscuraOnly = 2,  // the outside "obscura" program
  WebViewOnly = 3,  // a hidden window of the desktop program
  ChromeOnly = 4,   // headless chromium
};

struct FetchConfig {
  std::optional<std::string> reader_service_key;
  WebFetchMode web_fetch_mode = WebFetchMode::Local;
  LocalFetchMethod local_fetch_method = LocalFetchMethod::Auto;
};

// The settings "web_fetch_mode", "web_fetch_local_method" and "jina_api_key". Never fails: an
// unreadable setting counts as absent.
FetchConfig load_fetch_config(db::Connection& conn);

// The value of "web_fetch_local_method" as a method; unknown or absent values are Auto.
LocalFetchMethod parse_local_fetch_method(const std::optional<std::string>& value);

}  // namespace qm::web_fetch
