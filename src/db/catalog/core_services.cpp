// The catalogue stores' view of the core's master-key services and of the database core's
// soft-delete statement.
#include <mutex>
#include <stdexcept>

#include "src/services/master_key.h"
#include "src/db/catalog/store_support.h"
#include "src/db/sqlite/soft_delete.h"

namespace qm::catalog {

std::string soft_delete_sql(std::string_view table, std::string_view condition) {
  return qm::db::build_soft_delete_sql(table, condition);
}

namespace keys {

namespace {
std::mutex fault_mu;
std::optional<std::string> fault;
}  // namespace

void inject_encryption_failure(std::optional<std::string> error) {
  std::lock_guard lock(fault_mu);
  fault = std::move(error);
}

bool keychain_available() { return qm::services::keychain_available(); }

std::string encrypt_secret(std::string_view plain) {
  {
    std::lock_guard lock(fault_mu);
    if (fault) throw std::runtime_error(*fault);
  }
  auto r = qm::services::encrypt_secret(plain);
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

std::string decrypt_secret(std::string_view stored) {
  auto r = qm::services::decrypt_secret(stored);
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

void cache_api_key(const std::string& id, const std::string& key) { qm::services::cache_api_key(id, key); }

std::optional<std::string> get_cached_api_key(const std::string& id) {
  return qm::services::get_cached_api_key(id);
}

void remove_cached_api_key(const std::string& id) { qm::services::remove_cached_api_key(id); }

}  // namespace keys
}  // namespace qm::catalog
