#pragma once
// Secrets shown to the interface: a masked form that lets the user recognise a key without
// revealing it, and the test that tells a masked form sent back from an edit form apart from
// a new secret (sending the mask back keeps the stored secret).

#include <string>
#include <string_view>

namespace qm::catalog {

// "sk-...wxyz" for keys of 16 or more printable ASCII characters; "********" otherwise
// (short keys and anything else reveal nothing). The empty text stays empty.
std::string mask_secret(std::string_view plain);

// True when `sent` is exactly the masked form of the stored plain secret.
bool is_mask_of(std::string_view sent, std::string_view stored_plain);

}  // namespace qm::catalog

namespace qm::catalog {

// The mask a reply shows for one stored value of a configuration (sealed or plain): that of
// its plain text, or "********" when it cannot be opened.
std::string mask_stored_secret(std::string_view stored);

// An MCP server's stored configuration text as a reply shows it: every value of its `env` and
// `headers` objects (sealed or not) replaced by its mask, the names kept. Text that is not a
// JSON object passes unchanged.
std::string mask_config_secrets(std::string_view config_text);

}  // namespace qm::catalog
