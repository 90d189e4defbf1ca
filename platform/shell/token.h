#pragma once
#include <string>

namespace qm::shell {
// 32 bytes from the system's secure random source, base64url without padding (43 characters).
std::string random_token();
}  // namespace qm::shell
