/*
 * Wraps the master-key encryption in a text prefix that marks a value as sealed. The overloads
 * without `keys` use the process's keys.
 */
#include "src/services/sealed_text.h"

#include "src/services/master_key.h"

namespace qm::services {

bool is_sealed(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

// Does not look for an existing mark: sealing twice adds a second layer, and unseal_text removes
// one per call.
std::expected<std::string, std::string> seal_text(const MasterKeyState& keys, std::string_view plain) {
  auto enc = keys.encrypt(plain);
  if (!enc) return std::unexpected(enc.error());
  return std::string(kSealedPrefix) + *enc;
}

std::expected<std::string, std::string> seal_text(std::string_view plain) {
  return seal_text(process_master_keys(), plain);
}

std::expected<std::string, std::string> unseal_text(const MasterKeyState& keys, std::string_view stored) {
  if (!is_sealed(stored)) return std::string(stored);
  return keys.decrypt(stored.substr(kSealedPrefix.size()));
}

std::expected<std::string, std::string> unseal_text(std::string_view stored) {
  return unseal_text(process_master_keys(), stored);
}

// Any failure to open counts, damaged text included. Without a current key the answer is false.
bool sealed_under_other_key(const MasterKeyState& keys, std::string_view stored) {
  if (!is_sealed(stored)) return false;
  auto current = keys.current();
  if (!current) return false;
  return !decrypt_with_key(*current, stored.substr(kSealedPrefix.size()));
}

}  // namespace qm::services
