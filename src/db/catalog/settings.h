#pragma once
// Settings store: the key/value table `settings` of the synced database. Values are texts whose
// meaning belongs to each key's owner. Secret keys (the reader-service key `jina_api_key`) are
// stored encrypted under the master key and shown to the interface masked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::db { class Connection; }
namespace qm::services { class MasterKeyState; }

namespace qm::catalog {

enum class SearchProvider { DuckDuckGo, Yahoo, Baidu, Bing };
std::string_view to_text(SearchProvider p);
// Lower-cases (not trims) and accepts exactly the four engine names.
std::optional<SearchProvider> parse_search_provider(std::string_view text);
// Baidu in the mainland-China time zones, DuckDuckGo elsewhere or when the zone is unknown.
SearchProvider default_search_provider();
SearchProvider default_search_provider_for_zone(std::string_view iana_zone);

// True for the keys whose values are secrets.
bool is_secret_setting(std::string_view key);

// The value of a key, none when no row has it. Secret values come back in plain text.
std::optional<std::string> read_setting(db::Connection& conn, const std::string& key);
// The same value as the interface may see it: secrets masked.
std::optional<std::string> read_setting_for_interface(db::Connection& conn, const std::string& key);
// Stores a value (one row per key). A secret is encrypted first; the masked form of the stored
// secret sent back keeps it; a secret that cannot be encrypted is refused and the old one stays.
void write_setting(db::Connection& conn, const std::string& key, const std::string& value);
// Every setting, ordered by key, secrets masked (the interface's bulk load).
std::vector<std::pair<std::string, std::string>> list_settings_for_interface(db::Connection& conn);

SearchProvider read_search_provider_setting(db::Connection& conn);

// After a change of the master key: rewrites under the current key every secret setting that
// only the previous key opens. Must run before the previous key is retired (the start-up pass
// over provider keys and tool tokens retires it), or those settings become unreadable.
// Returns the number of settings rewritten; throws when a rewrite fails.
std::uint64_t repair_secret_settings(db::Connection& conn);
std::uint64_t repair_secret_settings(db::Connection& conn, const services::MasterKeyState& keys);

}  // namespace qm::catalog
