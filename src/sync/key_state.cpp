/*
 * Saves the sync key state to a local file sealed through the master-key service, and loads it
 * back as Ready or Missing. Loading checks the settings latch first, then reads, screens and opens
 * the file, and at last refreshes the state from the cloud artifact's header.
 */
#include "src/sync/key_state.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "agent-core/sync_crypto/formats.h"
#include "src/services/master_key.h"
#include "src/sync/paths.h"
#include "src/sync_slot/artifact.h"

namespace qm::sync {

namespace fs = std::filesystem;

std::expected<void, std::string> save_crypto_state(const fs::path& app_data_dir,
                                                   const sync_crypto::SyncCryptoState& state) {
  auto sealed = sync_crypto::seal_key_state_file(
      state, [](const std::string& text) { return services::encrypt_secret(text); });
  if (!sealed) return std::unexpected(sealed.error());
  return write_file_replacing(key_state_path(app_data_dir), *sealed);
}

KeyStateLoad load_crypto_state(const fs::path& app_data_dir, const fs::path& container_dir,
                               const SyncSettings& settings) {
  const fs::path artifact = container_dir / kArtifactFileName;
  std::error_code ec;
  // Looked up before the first return because each Missing result carries it; a file system error
  // counts as absent.
  const bool artifact_present = fs::is_regular_file(artifact, ec);
  // The latch wins over a key file that might still open, so it must be cleared before this can
  // give Ready.
  if (settings.needs_unlock) return KeyStateMissing{artifact_present};

  std::ifstream in(key_state_path(app_data_dir), std::ios::binary);
  if (!in) return KeyStateMissing{artifact_present};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return KeyStateMissing{artifact_present};
  // No version ever wrote the serialisation in the clear: such a file was put there by hand.
  if (sync_crypto::is_cleartext_key_state(text)) return KeyStateMissing{artifact_present};
  auto state = sync_crypto::open_key_state_file(
      text, [](const std::string& sealed) { return services::decrypt_secret(sealed); });
  if (!state) return KeyStateMissing{artifact_present};

  // An unreadable header is no failure: the state goes out as it was stored.
  if (auto header = sync_crypto::read_artifact_header(artifact)) {
    sync_crypto::adopt_state_key_slot(*state, *header);
  }
  return KeyStateReady{*state};
}

}  // namespace qm::sync
