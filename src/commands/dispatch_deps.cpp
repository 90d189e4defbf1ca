/*
 * Forwards the key-store question and base64 decoding to the services that answer them.
 */
#include "src/commands/dispatch_deps.h"

#include "platform/crypto/base64.h"
#include "src/services/master_key.h"

namespace qm::commands {

bool keychain_available_now() { return services::is_keychain_available(); }

std::expected<std::string, std::string> decode_base64_standard(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  if (!bytes) return std::unexpected(bytes.error());
  // Copied byte for byte, so the string may hold zero bytes or invalid UTF-8.
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace qm::commands
