#pragma once
// The system's only access to the OS credential store: named text secrets under the service
// "app.quillmere.desktop", remembered in a process-wide cache once read or written.
//
// With QUILLMERE_TEST_MOCK_KEYRING present in the environment (any value, empty included) the
// process switches, once and for good, to an in-memory store that keeps nothing.

#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qm::services {

inline constexpr std::string_view kKeychainService = "app.quillmere.desktop";

// One credential store. Errors are the store's own descriptions.
class KeyStoreBackend {
 public:
  virtual ~KeyStoreBackend() = default;
  // "Opening" an entry: refuses names the store cannot address.
  virtual std::expected<void, std::string> open(std::string_view service,
                                                std::string_view name) = 0;
  virtual std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                                     std::string_view name) = 0;
  virtual std::expected<void, std::string> set(std::string_view service, std::string_view name,
                                               std::string_view value) = 0;
  // True when an entry was deleted, false when there was none.
  virtual std::expected<bool, std::string> remove(std::string_view service,
                                                  std::string_view name) = 0;
};

// The Secret Service over D-Bus (libsecret), in the default collection.
std::shared_ptr<KeyStoreBackend> make_secret_service_backend();
// The in-memory stand-in: every read finds nothing, writes and deletes succeed and keep nothing.
std::shared_ptr<KeyStoreBackend> make_mock_backend();

// A key store with the read/write cache in front of it.
class Keychain {
 public:
  explicit Keychain(std::shared_ptr<KeyStoreBackend> backend);

  std::expected<std::optional<std::string>, std::string> read(std::string_view name);
  std::expected<void, std::string> store(std::string_view name, std::string_view value);
  std::expected<void, std::string> remove(std::string_view name);

  // Entries opened from now on use `backend`; the cache is kept.
  void switch_backend(std::shared_ptr<KeyStoreBackend> backend);

 private:
  std::shared_ptr<KeyStoreBackend> backend() const;

  mutable std::shared_mutex backend_mu_;
  std::shared_ptr<KeyStoreBackend> backend_;
  std::shared_mutex cache_mu_;
  std::unordered_map<std::string, std::string> cache_;
};

// The process-wide key store (Secret Service, or the mock once the switch is on). Every call
// first looks at QUILLMERE_TEST_MOCK_KEYRING.
Keychain& process_keychain();

std::expected<std::optional<std::string>, std::string> read_keychain_secret(std::string_view name);
std::expected<void, std::string> store_keychain_secret(std::string_view name,
                                                       std::string_view value);
std::expected<void, std::string> delete_keychain_secret(std::string_view name);

}  // namespace qm::services
