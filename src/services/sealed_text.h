#pragma once
// Secret values kept inside a larger stored record (the environment and header values of an
// MCP server's configuration): each value is sealed on its own under the master key and marked,
// so that a reader tells a sealed value from a plain one written before sealing existed.
//
//   "qm-sealed:v1:" + base64(nonce || AES-256-GCM ciphertext || tag)

#include <expected>
#include <string>
#include <string_view>

namespace qm::services {

class MasterKeyState;

inline constexpr std::string_view kSealedPrefix = "qm-sealed:v1:";

bool is_sealed(std::string_view stored);

// Seals under the current key of `keys` (the process's keys by default).
std::expected<std::string, std::string> seal_text(std::string_view plain);
std::expected<std::string, std::string> seal_text(const MasterKeyState& keys, std::string_view plain);

// The plain text of a sealed value (current key, then the previous one); a value without the
// mark is returned as it is.
std::expected<std::string, std::string> unseal_text(std::string_view stored);
std::expected<std::string, std::string> unseal_text(const MasterKeyState& keys, std::string_view stored);

// True when the value is sealed but the current key does not open it (it needs re-sealing after
// a key change).
bool sealed_under_other_key(const MasterKeyState& keys, std::string_view stored);

}  // namespace qm::services
