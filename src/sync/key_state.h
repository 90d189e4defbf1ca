#pragma once
// The device's copy of the sync key state ("sync-ck-chain.bin"), sealed under the master key.

#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "agent-core/sync_crypto/formats.h"
#include "agent-core/sync_crypto/keys.h"
#include "src/sync/paths.h"
#include "src/sync/settings.h"

namespace qm::sync {

struct KeyStateReady {
  sync_crypto::SyncCryptoState state;
};
// No usable key state. With `artifact_present` a group exists in the cloud that this device
// cannot open: the caller asks for the passphrase.
struct KeyStateMissing {
  bool artifact_present = false;
};
using KeyStateLoad = std::variant<KeyStateReady, KeyStateMissing>;

// Seals the state with the master key and writes it through a temporary file and a rename.
// Errors: the sealer's text, or "write {path}: {os error}".
std::expected<void, std::string> save_crypto_state(const std::filesystem::path& app_data_dir,
                                                   const sync_crypto::SyncCryptoState& state);

// Never fails. A latched settings record, a missing, unsealed, clear-text or malformed file all
// give Missing. A Ready state is refreshed (slot, sticky flag) from the cloud artifact's header
// when that can be read; the refresh is not written back.
KeyStateLoad load_crypto_state(const std::filesystem::path& app_data_dir,
                               const std::filesystem::path& container_dir, const SyncSettings& settings);

}  // namespace qm::sync
