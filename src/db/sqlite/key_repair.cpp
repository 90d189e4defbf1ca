/*
 * Re-seals stored secrets after a master key change, in three passes that share one timestamp and
 * one pair of key slots: provider keys, tool tokens, then sealed values inside tool
 * configurations. Each pass reads its rows first, leaves alone what needs no change or cannot be
 * opened, and returns how many updates it made. The previous key is cleared only after all three
 * passes return, since they may still need it to open old values.
 */
#include "src/db/sqlite/key_repair.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/json/capped.h"
#include "platform/time/rfc3339.h"
#include "src/services/keychain.h"
#include "src/services/logger.h"
#include "src/services/master_key.h"
#include "src/services/sealed_text.h"

namespace qm::db {
namespace {

// The select must yield the id and then a non-null secret, because both are read as plain strings.
// The update must take the new secret as ?1, the time as ?2 and the id as ?3.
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
    // A value the current key opens is left untouched, so a pass run again after a failure skips
    // the rows already rewritten. With no current key the test is passed over and decrypt decides.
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

// MCP server configurations keep their environment and header values sealed one by one inside
// the JSON text; a value only the previous key opens is sealed again under the current one.
std::uint64_t repair_config_secrets(Connection& main, services::MasterKeyState& keys, const std::string& now) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& r : main.query("SELECT id, config FROM tools WHERE config IS NOT NULL AND deleted_at IS NULL"))
    rows.emplace_back(r.get<std::string>(0), r.get<std::string>(1));
  std::uint64_t count = 0;
  for (const auto& [id, text] : rows) {
    // Configurations without any sealed value are passed over before the cost of parsing.
    if (text.find(services::kSealedPrefix) == std::string::npos) continue;
    auto j = qm::json::parse_capped_ordered(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, text that fails to parse is no object either, so the row stays as
    // stored.
    if (!j.is_object()) continue;
    bool changed = false;
    for (const char* key : {"env", "headers"}) {
      auto it = j.find(key);
      if (it == j.end() || !it->is_object()) continue;
      for (auto& [name, value] : it->items()) {
        if (!value.is_string() || !services::sealed_under_other_key(keys, value.get<std::string>())) continue;
        auto plain = services::unseal_text(keys, value.get<std::string>());
        if (!plain) {
          log::debug(kKeyRepairLogTarget, "tool {} config value not openable locally; skipped", id);
          continue;
        }
        auto fresh = services::seal_text(keys, *plain);
        if (!fresh) throw std::runtime_error(fresh.error());
        // The value refers into the parsed document, so this edits it in place for the dump below.
        value = *fresh;
        changed = true;
      }
    }
    if (!changed) continue;
    main.execute("UPDATE tools SET config = ?1, updated_at = ?2 WHERE id = ?3", j.dump(), now, id);
    // Counts rows, not values: two env entries and one header resealed in one tool add 1. A token
    // rewritten for the same tool was counted separately, making 2.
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
  count += repair_config_secrets(main, keys, now);
  if (count > 0)
    log::info(kKeyRepairLogTarget, "🔐 [key-repair] Re-encrypted {} row(s) under the adopted master key", count);
  // Reached also when unopenable values were skipped; only a throw above prevents it.
  keys.clear_previous(keychain);
  return count;
}

std::uint64_t repair_master_key_ciphertexts(Connection& main) {
  return repair_master_key_ciphertexts(main, services::process_master_keys(), services::process_keychain());
}

}  // namespace qm::db
