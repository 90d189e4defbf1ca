#pragma once
// After a change of the master key: rewrites under the current key every stored secret that
// only the previous key opens (provider API keys, MCP auth tokens), then retires the previous
// key.

#include <cstdint>
#include <string_view>

#include "src/db/sqlite/db.h"

namespace qm::services {
class Keychain;
class MasterKeyState;
}  // namespace qm::services

namespace qm::db {

inline constexpr std::string_view kKeyRepairLogTarget = "quillmere_desktop_lib::db::key_repair";

// The pass over the process's master keys and key store. Returns the number of rows rewritten;
// throws on a failing statement or encryption (the previous key then stays for the next start).
std::uint64_t repair_master_key_ciphertexts(Connection& main);
// The same over given key slots and key store.
std::uint64_t repair_master_key_ciphertexts(Connection& main, services::MasterKeyState& keys,
                                            services::Keychain& keychain);

}  // namespace qm::db
