// Interim bridge while the core's master-key module and the database core's soft-delete
// builder are being written: the same texts and rules, replaced by calls to those modules as
// soon as they are in the tree.
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include "src/db/catalog/common.h"

namespace qm::catalog {

// Builds the UPDATE that marks rows deleted and blanks the columns listed for their table. Callers
// bind the timestamp as ?1, used twice, so their condition has to start at ?2. For
// "assistant_tools" with "id = ?2" the text is "UPDATE assistant_tools SET deleted_at = ?1,
// updated_at = ?1 WHERE id = ?2".
std::string soft_delete_sql(std::string_view table, std::string_view condition) {
  static const std::unordered_map<std::string_view, std::string_view> wipe = {
      {"providers",
       "provider_type = '', api_key = NULL, base_url = NULL, api_style = NULL, description = "
       "NULL, is_enabled = NULL"},
      {"models", "description = NULL, is_starred = NULL, is_deleted = 1"},
      {"model_parameter_presets",
       "description = NULL, temperature = NULL, max_tokens = NULL, top_p = NULL, "
       "frequency_penalty = NULL, presence_penalty = NULL, additional_params = NULL, is_system "
       "= NULL, is_default = NULL"},
      {"assistants",
       "name = '', role = NULL, description = NULL, system_prompt = '', user_prompt = NULL, "
       "avatar_type = NULL, avatar_bg = NULL, avatar_text = NULL, avatar_image_path = NULL, "
       "avatar_image_url = NULL, group_name = NULL, is_starred = NULL"},
      {"assistant_tools", ""},
      {"assistant_skills", ""},
      {"prompts",
       "content = '', description = NULL, category = NULL, is_system = NULL, is_starred = NULL"},
      {"tools",
       "type = '', endpoint = NULL, config = NULL, description = NULL, is_enabled = NULL, "
       "auth_token = NULL"},
  };
  auto it = wipe.find(table);
  // A table without an entry is a programming error, so it throws instead of deleting with nothing
  // wiped. A table with nothing to wipe still needs an entry with an empty text.
  if (it == wipe.end()) throw std::logic_error("no wipe spec for " + std::string(table));
  std::string sql = "UPDATE " + std::string(table) + " SET ";
  // The comma is added only after a non-empty wipe list, since a leading comma would break the
  // SQL.
  if (!it->second.empty()) sql += std::string(it->second) + ", ";
  sql += "deleted_at = ?1, updated_at = ?1 WHERE " + std::string(condition);
  return sql;
}

namespace keys {
namespace {
// Guards the cache below: look-ups share the lock, while storing and removing take it exclusively.
std::shared_mutex cache_mu;
std::unordered_map<std::string, std::string> cache;
}  // namespace

bool keychain_available() { return false; }
// Throws whatever the input, as decrypt_secret does, so a caller never receives unencrypted text
// as if it were encrypted.
std::string encrypt_secret(std::string_view) {
  throw std::runtime_error("Encryption key not initialized. Call init_encryption_key first.");
}
std::string decrypt_secret(std::string_view) {
  throw std::runtime_error("Encryption key not initialized. Call init_encryption_key first.");
}
void cache_api_key(const std::string& id, const std::string& key) {
  std::unique_lock lock(cache_mu);
  cache[id] = key;
}
// Returns a copy made under the lock, so the result stays valid if another thread replaces or
// removes the entry.
std::optional<std::string> get_cached_api_key(const std::string& id) {
  std::shared_lock lock(cache_mu);
  auto it = cache.find(id);
  if (it == cache.end()) return std::nullopt;
  return it->second;
}
void remove_cached_api_key(const std::string& id) {
  std::unique_lock lock(cache_mu);
  cache.erase(id);
}
}  // namespace keys

}  // namespace qm::catalog
