#include "src/db/catalog/providers.h"

#include <array>
#include <exception>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/catalog/row_read.h"
#include "src/db/catalog/store_support.h"
#include "src/db/catalog/secret_mask.h"
#include "src/db/sqlite/db.h"
#include "src/db/sqlite/ids_time.h"

namespace qm::catalog {

namespace {

constexpr std::string_view kColumns =
    "id, name, provider_type, api_key, base_url, api_style, description, is_enabled, created_at, "
    "updated_at";

// The stored key decrypted, or the key kept in memory for this provider.
std::optional<std::string> resolve_key(const std::string& id,
                                       const std::optional<std::string>& stored) {
  if (!stored) return keys::get_cached_api_key(id);
  try {
    return keys::decrypt_secret(*stored);
  } catch (const std::exception& e) {
    log_error("⚠️  [db] Failed to decrypt API key for provider " + id + ": " + e.what());
    return keys::get_cached_api_key(id);
  }
}

Provider read_provider(const db::Row& row) {
  Provider p;
  p.id = rows::text(row, "id");
  p.name = rows::text(row, "name");
  p.provider_type = rows::text(row, "provider_type");
  p.base_url = row.get<std::optional<std::string>>("base_url");
  p.api_style = row.get<std::optional<std::string>>("api_style");
  p.description = row.get<std::optional<std::string>>("description");
  p.is_enabled = row.get<std::optional<std::int32_t>>("is_enabled").value_or(0) != 0;
  p.created_at = rows::text(row, "created_at");
  p.updated_at = rows::text(row, "updated_at");
  p.api_key = resolve_key(p.id, row.get<std::optional<std::string>>("api_key"));
  return p;
}

// Encrypts a new key. A failure refuses the write: the previous key stays where it was, and the
// caller learns that the key was not saved instead of finding it silently gone.
std::string encrypt_or_refuse(const std::string& plain) {
  try {
    return keys::encrypt_secret(plain);
  } catch (const std::exception& e) {
    log_warn(std::string("⚠️  [db] Failed to encrypt API key: ") + e.what());
    throw db::StoreError::encryption(std::string("Failed to encrypt API key: ") + e.what());
  }
}

// UPDATE of every field but the key, on the live row only; false when there is none.
bool update_fields(db::Connection& conn, const std::string& id, const CreateProviderRequest& req,
                   const std::string& updated_at, bool is_enabled) {
  auto changed = conn.execute(
      "UPDATE providers SET name = ?, provider_type = ?, base_url = ?, api_style = ?, "
      "description = ?, is_enabled = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
      req.name, req.provider_type, req.base_url, req.api_style, req.description,
      is_enabled ? 1 : 0, updated_at, id);
  return changed > 0;
}

Provider reload_provider_or(db::Connection& conn, const std::string& id,
                            const db::StoreError& missing) {
  auto p = load_provider(conn, id);
  if (!p) throw missing;
  return std::move(*p);
}

}  // namespace

std::optional<Provider> load_provider(db::Connection& conn, const std::string& id) {
  auto row = conn.query_opt(std::string("SELECT ") + std::string(kColumns) +
                                " FROM providers WHERE id = ? AND deleted_at IS NULL",
                            id);
  if (!row) return std::nullopt;
  return read_provider(*row);
}

namespace {

std::vector<Provider> read_providers(const std::vector<db::Row>& rows) {
  std::vector<Provider> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(read_provider(r));
  return out;
}

}  // namespace

std::vector<Provider> load_all_providers(db::Connection& conn) {
  return read_providers(conn.query(std::string("SELECT ") + std::string(kColumns) +
                                   " FROM providers WHERE deleted_at IS NULL ORDER BY created_at ASC"));
}

std::vector<Provider> load_providers_of_type(db::Connection& conn, std::string_view provider_type) {
  return read_providers(conn.query(std::string("SELECT ") + std::string(kColumns) +
                                       " FROM providers WHERE deleted_at IS NULL AND provider_type = ? ORDER BY created_at ASC",
                                   std::string(provider_type)));
}

Provider create_provider_record(db::Connection& conn, const CreateProviderRequest& req) {
  const bool builtin = is_builtin_provider_type(req.provider_type);
  if (builtin) {
    for (const auto& p : load_all_providers(conn)) {
      if (p.provider_type != req.provider_type) continue;
      log_info("🔁 [db] Built-in provider " + req.provider_type +
               " already exists; updating in place");
      return save_provider_with_key(conn, p.id, req);
    }
  }
  // A built-in provider gets the id the seeding gives it, so every device names it alike.
  std::string id =
      builtin ? db::deterministic_id("quillmere.provider." + req.provider_type) : qm::uuid_v7();
  const std::string now = qm::now_rfc3339();
  const bool enabled = req.is_enabled.value_or(true);

  std::optional<std::string> stored;
  const bool has_key = req.api_key && !req.api_key->empty();
  const bool keychain = keys::keychain_available();
  if (has_key && keychain) stored = encrypt_or_refuse(*req.api_key);

  // A tombstone of a built-in provider keeps the stable id of its type; creating that type
  // again brings the row back (keeping its id and created_at) instead of failing on the id.
  auto insert = [&](const std::string& row_id) {
    return conn.execute(
        "INSERT INTO providers (id, name, provider_type, api_key, base_url, api_style, "
        "description, is_enabled, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, provider_type = "
        "excluded.provider_type, api_key = excluded.api_key, base_url = excluded.base_url, "
        "api_style = excluded.api_style, description = excluded.description, is_enabled = "
        "excluded.is_enabled, updated_at = excluded.updated_at, deleted_at = NULL "
        "WHERE providers.deleted_at IS NOT NULL",
        row_id, req.name, req.provider_type, stored, req.base_url, req.api_style,
        req.description, enabled ? 1 : 0, now, now);
  };
  if (insert(id) == 0) {
    // The stable id is held by a live row. Of the same type: another create of that type won
    // the race, so update that row in place. Of another type: the user changed the type of
    // the built-in row; it stays theirs, and the new provider gets an id of its own.
    auto holder = load_provider(conn, id);
    if (holder && holder->provider_type == req.provider_type) return save_provider_with_key(conn, id, req);
    id = qm::uuid_v7();
    insert(id);
  }
  if (has_key && !keychain) {
    keys::cache_api_key(id, *req.api_key);
    log_info("🔐 [db] API key cached in memory only (keychain unavailable)");
  } else if (has_key) {
    log_info("🔐 [db] API key encrypted and stored in database");
  }
  return reload_provider_or(conn, id,
                            db::StoreError::inconsistent("Failed to retrieve created provider"));
}

Provider save_provider_with_key(db::Connection& conn, const std::string& id,
                                const CreateProviderRequest& req) {
  const std::string now = qm::now_rfc3339();
  const bool enabled = req.is_enabled.value_or(true);

  if (!req.api_key) return save_provider_fields(conn, id, req, now, enabled);

  const std::string& key = *req.api_key;
  if (!key.empty()) {
    // The edit form shows the masked key; sending it back unchanged means "keep the key".
    auto current = load_provider(conn, id);
    if (!current) throw db::StoreError::not_found("Provider not found");
    if (current->api_key && is_mask_of(key, *current->api_key))
      return save_provider_fields(conn, id, req, now, enabled);

    if (!keys::keychain_available()) {
      if (!update_fields(conn, id, req, now, enabled))
        throw db::StoreError::not_found("Provider not found");
      keys::cache_api_key(id, key);
      log_info("🔐 [db] API key cached in memory only (keychain unavailable)");
      return reload_provider_or(conn, id, db::StoreError::not_found("Provider not found"));
    }
  }

  std::optional<std::string> stored;
  if (!key.empty()) stored = encrypt_or_refuse(key);
  keys::remove_cached_api_key(id);
  auto changed = conn.execute(
      "UPDATE providers SET name = ?, provider_type = ?, api_key = ?, base_url = ?, "
      "api_style = ?, description = ?, is_enabled = ?, updated_at = ? "
      "WHERE id = ? AND deleted_at IS NULL",
      req.name, req.provider_type, stored, req.base_url, req.api_style, req.description,
      enabled ? 1 : 0, now, id);
  if (changed == 0) throw db::StoreError::not_found("Provider not found");
  return reload_provider_or(conn, id, db::StoreError::not_found("Provider not found"));
}

Provider save_provider_fields(db::Connection& conn, const std::string& id,
                              const CreateProviderRequest& req, const std::string& updated_at,
                              bool is_enabled) {
  if (!update_fields(conn, id, req, updated_at, is_enabled))
    throw db::StoreError::not_found("Provider not found");
  return reload_provider_or(conn, id, db::StoreError::not_found("Provider not found"));
}

void soft_delete_provider(db::Connection& conn, const std::string& id) {
  keys::remove_cached_api_key(id);
  conn.execute(soft_delete_sql("providers", "id = ?2 AND deleted_at IS NULL"), qm::now_rfc3339(), id);
}

}  // namespace qm::catalog
