#include "src/db/catalog/settings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <fcntl.h>

#include "platform/fs/file_open.h"
#include "src/services/master_key.h"
#include "src/db/catalog/store_support.h"
#include "src/db/catalog/secret_mask.h"
#include "src/db/sqlite/db.h"
#include "src/db/sqlite/settings_rows.h"

namespace qm::catalog {

namespace {

constexpr std::array<std::string_view, 5> kChinaZones = {
    "Asia/Shanghai", "Asia/Chongqing", "Asia/Harbin", "Asia/Urumqi", "Asia/Kashgar"};

// Process-memory home of a secret setting while the OS key store is unavailable (its values
// would be encrypted under a key that dies with the process).
std::string cache_slot(const std::string& key) { return "setting:" + key; }

// The IANA name of the system time zone: $TZ when it names one, else /etc/timezone, else the
// zoneinfo path that /etc/localtime links to.
std::optional<std::string> system_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view v(tz);
    if (v.front() == ':') v.remove_prefix(1);
    auto pos = v.find("zoneinfo/");
    if (pos != std::string_view::npos) v.remove_prefix(pos + 9);
    if (!v.empty()) return std::string(v);
  }
  // Read with the system's calls: a stream costs its locale set-up, and a turn asks this
  // whenever no search engine is stored.
  if (const fsys::Fd fd(::open("/etc/timezone", O_RDONLY | O_CLOEXEC)); fd.get() >= 0) {
    if (auto text = fsys::read_to_string(fd.get())) {
      text->resize(std::min(text->size(), text->find('\n')));
      if (!text->empty()) return *text;
    }
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    auto s = target.string();
    auto pos = s.find("zoneinfo/");
    if (pos != std::string::npos) return s.substr(pos + 9);
  }
  return std::nullopt;
}


// Our ciphertexts are standard base64 of at least nonce + tag (28 bytes, 40 characters).
bool looks_like_ciphertext(const std::string& s) {
  if (s.size() < 40 || s.size() % 4 != 0) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

// The plain value of a stored secret. A text that does not open under the master key gives
// way to a value kept in memory this run; a text that is no ciphertext at all was written
// before secrets were encrypted and is the plain value itself; a ciphertext that no key opens
// gives no value.
std::optional<std::string> open_secret(const std::string& key, const std::string& stored) {
  if (stored.empty()) return stored;
  try {
    return keys::decrypt_secret(stored);
  } catch (const std::exception& e) {
    if (auto cached = keys::get_cached_api_key(cache_slot(key))) return cached;
    if (!looks_like_ciphertext(stored)) return stored;
    log_error("⚠️  [db] Failed to decrypt setting " + key + ": " + e.what());
    return std::nullopt;
  }
}

}  // namespace

std::string_view to_text(SearchProvider p) {
  switch (p) {
    case SearchProvider::DuckDuckGo: return "duckduckgo";
    case SearchProvider::Yahoo: return "yahoo";
    case SearchProvider::Baidu: return "baidu";
    case SearchProvider::Bing: return "bing";
  }
  return "duckduckgo";
}

std::optional<SearchProvider> parse_search_provider(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "duckduckgo") return SearchProvider::DuckDuckGo;
  if (lower == "yahoo") return SearchProvider::Yahoo;
  if (lower == "baidu") return SearchProvider::Baidu;
  if (lower == "bing") return SearchProvider::Bing;
  return std::nullopt;
}

SearchProvider default_search_provider_for_zone(std::string_view iana_zone) {
  for (auto z : kChinaZones)
    if (z == iana_zone) return SearchProvider::Baidu;
  return SearchProvider::DuckDuckGo;
}

SearchProvider default_search_provider() {
  auto zone = system_zone_name();
  return zone ? default_search_provider_for_zone(*zone) : SearchProvider::DuckDuckGo;
}

constexpr std::array<std::string_view, 1> kSecretSettings = {"jina_api_key"};

bool is_secret_setting(std::string_view key) {
  for (auto k : kSecretSettings)
    if (k == key) return true;
  return false;
}

std::optional<std::string> read_setting(db::Connection& conn, const std::string& key) {
  auto value = db::read_setting_row(conn, key);
  if (!is_secret_setting(key)) return value;
  if (!value) return keys::get_cached_api_key(cache_slot(key));
  return open_secret(key, *value);
}

std::optional<std::string> read_setting_for_interface(db::Connection& conn, const std::string& key) {
  auto value = read_setting(conn, key);
  if (value && is_secret_setting(key)) return mask_secret(*value);
  return value;
}

void write_setting(db::Connection& conn, const std::string& key, const std::string& value) {
  if (!is_secret_setting(key) || value.empty()) {
    if (is_secret_setting(key)) keys::remove_cached_api_key(cache_slot(key));
    db::write_setting_row(conn, key, value);
    return;
  }
  if (auto current = read_setting(conn, key); current && is_mask_of(value, *current)) return;
  if (!keys::keychain_available()) {
    keys::cache_api_key(cache_slot(key), value);
    log_info("🔐 [db] Setting " + key + " kept in memory only (keychain unavailable)");
    return;
  }
  std::string stored;
  try {
    stored = keys::encrypt_secret(value);
  } catch (const std::exception& e) {
    log_warn("⚠️  [db] Failed to encrypt setting " + key + ": " + e.what());
    throw db::StoreError::encryption(std::string("Failed to encrypt ") + key + ": " + e.what());
  }
  keys::remove_cached_api_key(cache_slot(key));
  db::write_setting_row(conn, key, stored);
}

std::vector<std::pair<std::string, std::string>> list_settings_for_interface(db::Connection& conn) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : conn.query("SELECT key, value FROM settings ORDER BY key ASC")) {
    auto key = row.get<std::string>("key");
    auto value = row.get<std::string>("value");
    if (is_secret_setting(key)) value = mask_secret(open_secret(key, value).value_or(""));
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

SearchProvider read_search_provider_setting(db::Connection& conn) {
  try {
    if (auto v = read_setting(conn, "search_provider"))
      if (auto p = parse_search_provider(*v)) return *p;
  } catch (const std::exception&) {
    // A failed read falls back to the time-zone default, like an absent or unknown value.
  }
  return default_search_provider();
}

std::uint64_t repair_secret_settings(db::Connection& conn, const services::MasterKeyState& keys) {
  auto previous = keys.previous();
  auto current = keys.current();
  if (!previous || !current) return 0;
  std::uint64_t rewritten = 0;
  for (auto key : kSecretSettings) {
    auto stored = db::read_setting_row(conn, std::string(key));
    if (!stored || stored->empty()) continue;
    if (services::decrypt_with_key(*current, *stored)) continue;
    auto plain = services::decrypt_with_key(*previous, *stored);
    if (!plain) continue;
    auto sealed = services::encrypt_with_key(*current, *plain);
    if (!sealed)
      throw db::StoreError::encryption("Failed to re-encrypt " + std::string(key) + ": " + sealed.error());
    db::write_setting_row(conn, std::string(key), *sealed);
    ++rewritten;
  }
  if (rewritten > 0)
    log_info("🔐 [db] Re-encrypted " + std::to_string(rewritten) + " secret setting(s) under the current key");
  return rewritten;
}

std::uint64_t repair_secret_settings(db::Connection& conn) {
  return repair_secret_settings(conn, services::process_master_keys());
}

}  // namespace qm::catalog
