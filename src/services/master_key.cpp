/*
 * Loads or mints the master key and uses it to turn secrets into base64 ciphertext and back, with
 * a separate in-memory map for provider API keys. init must run first: it fills current_ and, if
 * an old key is stored, previous_, and until then encrypt and decrypt return an error. The free
 * functions at the end work on the one process-wide MasterKeyState and add the secret registry
 * around it. Each key has its own shared mutex, held only while the key is copied or replaced, so
 * cryptography and key store calls run without a lock.
 */
#include "src/services/master_key.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/core.h>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/secrets/registry.h"
#include "src/services/keychain.h"
#include "src/services/logger.h"
#include "src/services/utf8_check.h"

namespace qm::services {
namespace {

constexpr const char* kNotInitialized =
    "Encryption key not initialized. Call init_encryption_key first.";

crypto::ByteView view(const MasterKey& key) { return {key.data(), key.size()}; }

}  // namespace

MasterKey generate_master_key() {
  MasterKey key;
  try {
    crypto::fill_random(key);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FATAL: secure random source failed: %s\n", e.what());
    // The array has no defined content until fill_random succeeds, so a failure must not reach the
    // return below.
    std::abort();
  }
  return key;
}

std::expected<std::string, std::string> encrypt_with_key(const MasterKey& key,
                                                         std::string_view plaintext) {
  auto sealed = crypto::aes256gcm_seal(view(key), crypto::as_bytes(plaintext));
  if (!sealed) return std::unexpected(fmt::format("Encryption failed: {}", sealed.error()));
  return crypto::base64_encode(*sealed);
}

std::expected<std::string, std::string> decrypt_with_key(const MasterKey& key,
                                                         std::string_view encrypted) {
  auto bytes = crypto::base64_decode(encrypted);
  if (!bytes) return std::unexpected(fmt::format("Base64 decode failed: {}", bytes.error()));
  // This only guarantees a whole nonce. Input of 12 to 27 decoded bytes passes although it has no
  // room for the 16-byte tag, and is left to aes256gcm_open. An empty plaintext already gives 28
  // bytes, 40 characters in base64.
  if (bytes->size() < crypto::kGcmNonceSize)
    return std::unexpected(std::string("Invalid encrypted data"));
  auto plain = crypto::aes256gcm_open(view(key), *bytes);
  if (!plain) return std::unexpected(fmt::format("Decryption failed: {}", plain.error()));
  std::string text = crypto::bytes_to_string(*plain);
  // encrypt_with_key accepts any bytes, so the rule that a secret is UTF-8 text is enforced only
  // on the way back.
  if (auto ok = check_utf8(text); !ok) return std::unexpected(ok.error());
  return text;
}

std::expected<MasterKey, std::string> decode_master_key(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  if (!bytes)
    return std::unexpected(fmt::format("Failed to decode encryption key: {}", bytes.error()));
  // The copy below has no bound of its own, so the length must match first. 32 bytes are 44 base64
  // characters.
  if (bytes->size() != MasterKey{}.size())
    return std::unexpected(std::string("Invalid encryption key length"));
  MasterKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

void MasterKeyState::set_available(bool yes) {
  int unset = -1;
  // The exchange succeeds only while the value is still -1, so the first outcome stands: after
  // set_available(true), a later set_available(false) leaves 1.
  available_.compare_exchange_strong(unset, yes ? 1 : 0, std::memory_order_acq_rel);
}

void MasterKeyState::fallback(const std::string& error) {
  log::warn(log::kCryptoTarget,
            "⚠️ [crypto] Keychain unavailable, API keys will not be persisted securely: {}", error);
  // This key is never stored, so what is encrypted under it can be decrypted only during this run.
  MasterKey key = generate_master_key();
  {
    std::unique_lock lock(current_mu_);
    current_ = key;
  }
  {
    std::unique_lock lock(previous_mu_);
    previous_.reset();
  }
  set_available(false);
}

void MasterKeyState::init(Keychain& keychain) {
  auto stored = keychain.read(kMasterKeyEntry);
  if (!stored) return fallback(stored.error());
  MasterKey key;
  // The two layers of the result differ: an error means the store could not be read, an empty
  // optional means it holds no entry. Only the second may mint, because storing a new key after a
  // failed read could replace one that existing secrets depend on.
  if (!*stored) {
    key = generate_master_key();
    // Stored before it is published in current_, so no secret is encrypted under a key meant to
    // last that the store did not take. If storing fails, this key is dropped and fallback
    // generates another.
    if (auto r = keychain.store(kMasterKeyEntry, crypto::base64_encode(view(key))); !r)
      return fallback(r.error());
    {
      std::unique_lock lock(current_mu_);
      current_ = key;
    }
    log::info(log::kCryptoTarget, "🔐 [crypto] Minted new master encryption key");
  } else {
    auto decoded = decode_master_key(**stored);
    if (!decoded) return fallback(decoded.error());  // the stored entry is left as it is
    std::unique_lock lock(current_mu_);
    current_ = *decoded;
  }

  // The previous key only serves as a second try for old ciphertexts. Failing to read it must
  // not cost the stored current key: that would leave every secret written under it unreadable
  // for this run and make new secrets unreadable after it. The entry stays in the store, and
  // with no previous key loaded the re-encryption pass does not retire it, so the next start
  // tries again.
  auto previous = keychain.read(kPreviousMasterKeyEntry);
  if (!previous) {
    log::warn(log::kCryptoTarget, "⚠️ [crypto] Previous master key unavailable, ignoring it: {}",
              previous.error());
  } else if (*previous) {
    auto decoded = decode_master_key(**previous);
    if (!decoded) {
      log::warn(log::kCryptoTarget, "⚠️ [crypto] Previous master key unavailable, ignoring it: {}",
                decoded.error());
    } else {
      std::unique_lock lock(previous_mu_);
      previous_ = *decoded;
    }
  }
  // Set last, so a thread that sees keychain_available() return true also finds the current key in
  // place.
  set_available(true);
}

std::expected<MasterKey, std::string> MasterKeyState::current() const {
  std::shared_lock lock(current_mu_);
  if (!current_) return std::unexpected(std::string(kNotInitialized));
  // The caller gets a copy and works on it after the lock is released.
  return *current_;
}

std::optional<MasterKey> MasterKeyState::previous() const {
  std::shared_lock lock(previous_mu_);
  return previous_;
}

std::expected<std::string, std::string> MasterKeyState::encrypt(std::string_view plaintext) const {
  auto key = current();
  if (!key) return std::unexpected(key.error());
  return encrypt_with_key(*key, plaintext);
}

std::expected<std::string, std::string> MasterKeyState::decrypt(std::string_view encrypted) const {
  auto key = current();
  if (!key) return std::unexpected(key.error());
  // GCM checks the tag, so a ciphertext made under the previous key fails here instead of yielding
  // wrong text, and that failure leads to the second try. Any other failure, such as bad base64,
  // takes the same path and fails again.
  auto first = decrypt_with_key(*key, encrypted);
  if (first) return first;
  auto old = previous();
  if (!old) return first;
  if (auto second = decrypt_with_key(*old, encrypted)) return second;
  return first;
}

// Call this only once nothing still needs the old key, since decrypt loses its second try at once.
// The result of the removal is ignored: an entry that stays in the store is loaded again by the
// next init.
void MasterKeyState::clear_previous(Keychain& keychain) {
  {
    std::unique_lock lock(previous_mu_);
    previous_.reset();
  }
  (void)keychain.remove(kPreviousMasterKeyEntry);
}

MasterKeyState& process_master_keys() {
  static MasterKeyState state;
  return state;
}

void init_encryption_key() {
  process_master_keys().init(process_keychain());
}

std::expected<MasterKey, std::string> get_encryption_key() { return process_master_keys().current(); }

// Every secret that is stored or read back joins the process's registry, so that no log line
// or error text shows it afterwards.
std::expected<std::string, std::string> encrypt_secret(std::string_view plaintext) {
  // Registered before encrypting, so the plaintext is remembered even when encryption fails.
  qm::log::remember_secret(plaintext);
  return process_master_keys().encrypt(plaintext);
}

std::expected<std::string, std::string> decrypt_secret(std::string_view encrypted) {
  auto plain = process_master_keys().decrypt(encrypted);
  if (plain) qm::log::remember_secret(*plain);
  return plain;
}

void clear_previous_master_key() {
  process_master_keys().clear_previous(process_keychain());
}

bool keychain_available() { return process_master_keys().keychain_available(); }

bool is_keychain_available() { return keychain_available(); }

namespace {
// mu guards keys: lookups share it, changes take it exclusively.
struct ApiKeyCache {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::string> keys;
};
ApiKeyCache& api_key_cache() {
  static ApiKeyCache cache;
  return cache;
}
}  // namespace

void cache_api_key(std::string_view provider_id, std::string_view api_key) {
  {
    std::unique_lock lock(api_key_cache().mu);
    // A second call for the same provider replaces its key.
    api_key_cache().keys[std::string(provider_id)] = std::string(api_key);
  }
  // Logged after the lock is released, and with the provider's id only.
  log::info(log::kCryptoTarget, "🔐 [crypto] Cached API key in memory for provider: {}",
            provider_id);
}

std::optional<std::string> get_cached_api_key(std::string_view provider_id) {
  std::shared_lock lock(api_key_cache().mu);
  auto it = api_key_cache().keys.find(std::string(provider_id));
  if (it == api_key_cache().keys.end()) return std::nullopt;
  // The string is copied before the lock is released, so a later change or removal cannot affect
  // what the caller holds.
  return it->second;
}

void remove_cached_api_key(std::string_view provider_id) {
  std::unique_lock lock(api_key_cache().mu);
  // Erasing an id that is not cached does nothing.
  api_key_cache().keys.erase(std::string(provider_id));
}

}  // namespace qm::services
