// The Secret Service (freedesktop) backend of the key store, through libsecret. Entries carry
// the attributes "service" and "account" under a schema of the application's own and live in
// the default collection (the user's login keyring).

#include <libsecret/secret.h>

#include <fmt/core.h>

#include "src/services/keychain.h"
#include "src/services/utf8_check.h"

namespace qm::services {
namespace {

// The schema is static because libsecret gets a pointer to it on each call. With
// SECRET_SCHEMA_NONE the schema name takes part in matching, so changing the name would hide
// entries stored earlier.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "app.quillmere.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of the error: the message is copied before g_error_free releases it, so callers
// must not use the pointer afterwards. A null error or message gives the fallback text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

// Keychain calls open before each other operation, and the other methods rely on it: they pass
// names on as C strings without checking them again.
class SecretServiceBackend final : public KeyStoreBackend {
 public:
  std::expected<void, std::string> open(std::string_view service, std::string_view name) override {
    // D-Bus carries only UTF-8 strings; anything else could not be addressed.
    if (name.empty()) return std::unexpected(std::string("entry name is empty"));
    if (!check_utf8(service) || !check_utf8(name))
      return std::unexpected(std::string("entry name is not valid UTF-8"));
    // A C string ends at its first NUL, so a name such as "a", NUL, "b" would otherwise address
    // the entry "a".
    if (service.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos)
      return std::unexpected(std::string("entry name contains a NUL character"));
    return {};
  }

  std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                             std::string_view name) override {
    std::string s(service), n(name);
    GError* error = nullptr;
    // The attributes are name and value pairs closed by a null pointer; the same pair must be used
    // in set and remove to reach the same entry.
    gchar* value = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                               s.c_str(), "account", n.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error));
    // Null without an error means that no entry matched, which is why the error is tested first.
    if (!value) return std::nullopt;
    std::string out(value);
    // The returned text belongs to the caller and came from libsecret, so it goes back through
    // libsecret's own free function once copied.
    secret_password_free(value);
    return out;
  }

  std::expected<void, std::string> set(std::string_view service, std::string_view name,
                                       std::string_view value) override {
    // The secret also travels as a C string, so an embedded NUL would cut it short.
    if (!check_utf8(value) || value.find('\0') != std::string_view::npos)
      return std::unexpected(std::string("secret is not a valid text"));
    std::string s(service), n(name), v(value);
    std::string label = fmt::format("{}: {}", s, n);
    GError* error = nullptr;
    // Storing under attributes that already exist replaces that entry instead of adding a second
    // one.
    gboolean ok = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                             label.c_str(), v.c_str(), nullptr, &error,
                                             "service", s.c_str(), "account", n.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error));
    if (!ok) return std::unexpected(std::string("the Secret Service refused the secret"));
    return {};
  }

  std::expected<bool, std::string> remove(std::string_view service,
                                          std::string_view name) override {
    std::string s(service), n(name);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &error, "service",
                                                  s.c_str(), "account", n.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error));
    // FALSE without an error means there was nothing to delete, which is not a failure.
    return removed != FALSE;
  }
};

}  // namespace

std::shared_ptr<KeyStoreBackend> make_secret_service_backend() {
  return std::make_shared<SecretServiceBackend>();
}

}  // namespace qm::services
