/*
 * Reads the fetch settings from the database into a FetchConfig, starting from its defaults and
 * replacing only what a recognised value changes. A failed read and a missing setting take the
 * same path.
 */
#include "src/web_fetch/config.h"

#include <exception>

#include "src/db/catalog/settings.h"

namespace qm::web_fetch {
namespace {

std::optional<std::string> setting(db::Connection& conn, const std::string& key) {
  try {
    return catalog::read_setting(conn, key);
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable counts as absent
  }
}

}  // namespace

LocalFetchMethod parse_local_fetch_method(const std::optional<std::string>& value) {
  if (!value) return LocalFetchMethod::Auto;
  if (*value == "fetch") return LocalFetchMethod::FetchOnly;
  if (*value == "obscura") return LocalFetchMethod::ObscuraOnly;
  if (*value == "webview") return LocalFetchMethod::WebViewOnly;
  if (*value == "headless") return LocalFetchMethod::ChromeOnly;
  return LocalFetchMethod::Auto;
}

FetchConfig load_fetch_config(db::Connection& conn) {
  FetchConfig c;
  // An absent setting never equals the text, so everything but exactly "api" leaves the mode
  // Local.
  if (setting(conn, "web_fetch_mode") == std::optional<std::string>("api")) c.web_fetch_mode = WebFetchMode::Api;
  c.local_fetch_method = parse_local_fetch_method(setting(conn, "web_fetch_local_method"));
  // A key saved as empty text counts as no key.
  if (auto key = setting(conn, "jina_api_key"); key && !key->empty()) c.reader_service_key = std::move(key);
  return c;
}

}  // namespace qm::web_fetch
