#pragma once
// Provider store: the `providers` table of the synced database, with the API-key policy
// (keys encrypted under the master key; kept in the process's memory only while the OS key
// store is unavailable).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/catalog/provider_catalog.h"
#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"

namespace qm::db { class Connection; }

namespace qm::catalog {

std::optional<Provider> load_provider(db::Connection& conn, const std::string& id);
std::vector<Provider> load_all_providers(db::Connection& conn);  // live rows, oldest first
// The live providers of one type, oldest first: only their keys are opened.
std::vector<Provider> load_providers_of_type(db::Connection& conn, std::string_view provider_type);

// A built-in type that already has a live provider updates that one in place; a new built-in
// provider gets the stable id of its type (reviving its tombstone if one holds the id).
Provider create_provider_record(db::Connection& conn, const CreateProviderRequest& req);

// The update of the provider commands: every field, and the key by the key policy. A key equal
// to the masked form of the stored key keeps the stored key.
Provider save_provider_with_key(db::Connection& conn, const std::string& id,
                                const CreateProviderRequest& req);

// Every field but the key.
Provider save_provider_fields(db::Connection& conn, const std::string& id,
                              const CreateProviderRequest& req, const std::string& updated_at,
                              bool is_enabled);

void soft_delete_provider(db::Connection& conn, const std::string& id);

}  // namespace qm::catalog
