#pragma once
// Small shared pieces of the catalogue stores: the soft-delete statement and the store's log
// lines. Refusals are db::StoreError, shared with the conversation store. Ids and timestamps
// come from qm::uuid_v7 and qm::now_rfc3339, and name-derived ids from db::deterministic_id.

#include <optional>
#include <string>
#include <string_view>

#include "src/db/sqlite/store_error.h"

namespace qm::catalog {

// "UPDATE {table} SET {wipe}deleted_at = ?1, updated_at = ?1 WHERE {condition}".
std::string soft_delete_sql(std::string_view table, std::string_view condition);

// Store log lines: "<emoji> [db] text"; warning lines carry two blanks after the sign.
void log_info(const std::string& line);
void log_warn(const std::string& line);
void log_error(const std::string& line);

// The master-key services the stores use (secret format and in-memory key cache of the core).
namespace keys {
bool keychain_available();
std::string encrypt_secret(std::string_view plain);   // throws with the cause's text
std::string decrypt_secret(std::string_view stored);  // throws with the cause's text
void cache_api_key(const std::string& id, const std::string& key);
std::optional<std::string> get_cached_api_key(const std::string& id);
void remove_cached_api_key(const std::string& id);

// Makes every encrypt_secret fail with `error` until called with none (tests of the failure
// handling; a healthy master key cannot be made to fail on demand).
void inject_encryption_failure(std::optional<std::string> error);
}  // namespace keys

}  // namespace qm::catalog
