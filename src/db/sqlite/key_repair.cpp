#include "src/db/sqlite/key_repair.h"

#include <stdexcept>

#include "platform/time/rfc3339.h"
#include "src/services/keychain.h"
#include "src/services/logger.h"
#include "src/services/master_key.h"

namespace qm::db {
namespace {

struct SecretColumn {
  const char* select;
  const char* update;
  const char* kind;
};

constexpr SecretColumn kProviders{
    "SELECT id, api_key FROM providers WHERE api_key IS NOT NULL AND api_key != '' AND deleted_at IS NULL",
    "UPDATE providers SET api_key = ?1, updated_at = ?2 WHERE id = ?3", "provider"};
constexpr SecretColumn kTools{
    "SELECT id, auth_token FROM tools WHERE auth_token IS NOT NULL AND auth_token != '' AND deleted_at IS NULL",
    "UPDATE tools SET auth_token = ?1, updated_at = ?2 WHERE id = ?3", "tool"};

std::uint64_t repair_column(Connection& main, services::MasterKeyState& keys, const SecretColumn& col,
                            const std::string& now) {
  // All rows are read before any is written.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& r : main.query(col.select)) rows.emplace_back(r.get<std::string>(0), r.get<std::string>(1));
  std::uint64_t count = 0;
  for (const auto& [id, stored] : rows) {
    if (auto current = keys.current(); current && services::decrypt_with_key(*current, stored)) continue;
    auto plain = keys.decrypt(stored);
    if (!plain) {
      if (std::string_view(col.kind) == "provider")
        log::debug(kKeyRepairLogTarget, "provider {} ciphertext not openable locally; skipped", id);
      else
        log::debug(kKeyRepairLogTarget, "tool {} ciphertext not openable locally; skipped", id);
      continue;
    }
    auto fresh = keys.encrypt(*plain);
    if (!fresh) throw std::runtime_error(fresh.error());
    main.execute(col.update, *fresh, now, id);
    ++count;
  }
  return count;
}

}  // namespace

std::uint64_t repair_master_key_ciphertexts(Connection& main, services::MasterKeyState& keys,
                                            services::Keychain& keychain) {
  if (!keys.previous()) return 0;
  const std::string now = qm::now_rfc3339();
  std::uint64_t count = repair_column(main, keys, kProviders, now);
  count += repair_column(main, keys, kTools, now);
  if (count > 0)
    log::info(kKeyRepairLogTarget, "🔐 [key-repair] Re-encrypted {} row(s) under the adopted master key", count);
  keys.clear_previous(keychain);
  return count;
}

std::uint64_t repair_master_key_ciphertexts(Connection& main) {
  return repair_master_key_ciphertexts(main, services::process_master_keys(), services::process_keychain());
}

}  // namespace qm::db
