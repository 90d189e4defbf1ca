/*
 * Serves named secrets from one process-wide Keychain, which puts a cache in front of an
 * exchangeable backend. The free functions go through process_keychain, which checks the mock
 * switch before it hands out the instance. Reads try the cache before the backend, writes reach
 * the backend before the cache, and deletions clear the cache first. The backend pointer and the
 * cache have separate mutexes, and neither is held while a backend call runs.
 */
#include "src/services/keychain.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <fmt/core.h>

#include "src/services/logger.h"

namespace qm::services {
namespace {

// Keychain::store fills its cache after a successful set, so a secret stored under the mock can
// still be read back through the Keychain, although get here finds nothing.
class MockBackend final : public KeyStoreBackend {
 public:
  std::expected<void, std::string> open(std::string_view, std::string_view) override { return {}; }
  std::expected<std::optional<std::string>, std::string> get(std::string_view,
                                                             std::string_view) override {
    return std::nullopt;
  }
  std::expected<void, std::string> set(std::string_view, std::string_view,
                                       std::string_view) override {
    return {};
  }
  std::expected<bool, std::string> remove(std::string_view, std::string_view) override {
    return false;
  }
};

Keychain& keychain_instance() {
  // Built by the first caller while concurrent first callers wait, and with the Secret Service
  // backend; the mock comes in only through switch_backend.
  static Keychain keychain(make_secret_service_backend());
  return keychain;
}

// Turns the mock store on, once, when the test variable is present.
void mock_switch() {
  static std::atomic<bool> switched{false};
  if (switched.load(std::memory_order_acquire)) return;
  // Absence is not remembered, so a variable set later still triggers the switch on the next call.
  if (std::getenv("QUILLMERE_TEST_MOCK_KEYRING") == nullptr) return;
  static std::mutex mu;
  std::lock_guard lock(mu);
  // Two threads can both pass the first check; this second one, under the mutex, stops the later
  // thread from switching again.
  if (switched.load()) return;
  keychain_instance().switch_backend(make_mock_backend());
  switched.store(true, std::memory_order_release);
}

}  // namespace

std::shared_ptr<KeyStoreBackend> make_mock_backend() { return std::make_shared<MockBackend>(); }

Keychain::Keychain(std::shared_ptr<KeyStoreBackend> backend) : backend_(std::move(backend)) {}

// Hands out shared ownership, so an operation already running keeps its backend alive when
// switch_backend replaces it.
std::shared_ptr<KeyStoreBackend> Keychain::backend() const {
  std::shared_lock lock(backend_mu_);
  return backend_;
}

void Keychain::switch_backend(std::shared_ptr<KeyStoreBackend> backend) {
  std::unique_lock lock(backend_mu_);
  backend_ = std::move(backend);
}

std::expected<std::optional<std::string>, std::string> Keychain::read(std::string_view name) {
  {
    std::shared_lock lock(cache_mu_);
    if (auto it = cache_.find(std::string(name)); it != cache_.end()) return it->second;
  }
  auto store = backend();
  if (auto opened = store->open(kKeychainService, name); !opened)
    return std::unexpected(fmt::format("Failed to create keyring entry: {}", opened.error()));
  auto value = store->get(kKeychainService, name);
  if (!value) return std::unexpected(fmt::format("Failed to retrieve secret: {}", value.error()));
  // A missing secret is not cached, so the next read asks the store again and finds an entry added
  // since.
  if (!*value) return std::nullopt;
  {
    std::unique_lock lock(cache_mu_);
    cache_[std::string(name)] = **value;
  }
  return *value;
}

std::expected<void, std::string> Keychain::store(std::string_view name, std::string_view value) {
  auto store = backend();
  if (auto opened = store->open(kKeychainService, name); !opened)
    return std::unexpected(fmt::format("Failed to create keyring entry: {}", opened.error()));
  // A failed write returns before the cache is touched, so the cache does not hold a value the
  // store refused.
  if (auto written = store->set(kKeychainService, name, value); !written)
    return std::unexpected(fmt::format("Failed to store secret: {}", written.error()));
  {
    std::unique_lock lock(cache_mu_);
    cache_[std::string(name)] = std::string(value);
  }
  log::info(log::kKeychainTarget, "🔐 [keychain] Stored secret for key: {}", name);
  return {};
}

std::expected<void, std::string> Keychain::remove(std::string_view name) {
  {
    // Forget the entry first, so the cache never outlives a deletion attempt.
    std::unique_lock lock(cache_mu_);
    cache_.erase(std::string(name));
  }
  auto store = backend();
  if (auto opened = store->open(kKeychainService, name); !opened)
    return std::unexpected(fmt::format("Failed to create keyring entry: {}", opened.error()));
  auto removed = store->remove(kKeychainService, name);
  if (!removed) return std::unexpected(fmt::format("Failed to delete secret: {}", removed.error()));
  if (*removed) log::info(log::kKeychainTarget, "🔐 [keychain] Deleted secret for key: {}", name);
  return {};
}

Keychain& process_keychain() {
  mock_switch();
  return keychain_instance();
}

std::expected<std::optional<std::string>, std::string> read_keychain_secret(std::string_view name) {
  return process_keychain().read(name);
}

std::expected<void, std::string> store_keychain_secret(std::string_view name,
                                                       std::string_view value) {
  return process_keychain().store(name, value);
}

std::expected<void, std::string> delete_keychain_secret(std::string_view name) {
  return process_keychain().remove(name);
}

}  // namespace qm::services
