#pragma once
// The 32-byte master key that encrypts stored secrets, kept in the OS key store, and the
// secret format: standard base64 of nonce (12) || AES-256-GCM ciphertext || tag (16), no
// associated data.
//
// init_encryption_key loads the key once at start-up (minting and storing one at first start);
// when the key store cannot serve it, a key that lives only in memory is used and
// keychain_available() stays false. A previous key, when the store holds one, is the second
// try of decrypt_secret until the start-up re-encryption retires it.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qm::services {

class Keychain;

using MasterKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kMasterKeyEntry = "master_encryption_key";
inline constexpr std::string_view kPreviousMasterKeyEntry = "master_encryption_key_previous";

// 32 bytes from the operating system's secure random source. If the source fails the process
// stops: no key is ever made up.
MasterKey generate_master_key();

// The secret format under an explicit key.
std::expected<std::string, std::string> encrypt_with_key(const MasterKey& key,
                                                         std::string_view plaintext);
// Errors: "Base64 decode failed: {}", "Invalid encrypted data" (fewer than 12 bytes),
// "Decryption failed: {}", or the UTF-8 check's text.
std::expected<std::string, std::string> decrypt_with_key(const MasterKey& key,
                                                         std::string_view encrypted);

// A stored key text into a key: "Failed to decode encryption key: {}" or
// "Invalid encryption key length".
std::expected<MasterKey, std::string> decode_master_key(std::string_view text);

// The current and previous keys and the key-store flag. The process has one (below); tests may
// make their own against a key store of their choosing.
class MasterKeyState {
 public:
  // Loads or mints the key through `keychain`; falls back to an in-memory key on failure.
  void init(Keychain& keychain);
  std::expected<MasterKey, std::string> current() const;
  std::optional<MasterKey> previous() const;
  std::expected<std::string, std::string> encrypt(std::string_view plaintext) const;
  // Current key first, then the previous one; when both fail, the current key's error.
  std::expected<std::string, std::string> decrypt(std::string_view encrypted) const;
  void clear_previous(Keychain& keychain);
  bool keychain_available() const { return available_.load(std::memory_order_acquire) == 1; }

 private:
  void fallback(const std::string& error);
  void set_available(bool yes);

  mutable std::shared_mutex current_mu_;
  std::optional<MasterKey> current_;
  mutable std::shared_mutex previous_mu_;
  std::optional<MasterKey> previous_;
  std::atomic<int> available_{-1};  // -1 unset (reads as false), then 0 or 1 for good
};

MasterKeyState& process_master_keys();

// The process-wide operations, over process_master_keys() and the process key store.
void init_encryption_key();
// "Encryption key not initialized. Call init_encryption_key first." before init.
std::expected<MasterKey, std::string> get_encryption_key();
std::expected<std::string, std::string> encrypt_secret(std::string_view plaintext);
std::expected<std::string, std::string> decrypt_secret(std::string_view encrypted);
void clear_previous_master_key();
bool keychain_available();

// The IPC command: whether the key store served the master key at start-up.
bool is_keychain_available();

// Provider API keys held in memory only (used while the key store is unavailable).
void cache_api_key(std::string_view provider_id, std::string_view api_key);
std::optional<std::string> get_cached_api_key(std::string_view provider_id);
void remove_cached_api_key(std::string_view provider_id);

}  // namespace qm::services
