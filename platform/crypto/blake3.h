#pragma once
// BLAKE3 (unkeyed, 32-byte output): the content hash under which stored files are named and
// found again.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace qm::crypto {

using Blake3Digest = std::array<std::uint8_t, 32>;

Blake3Digest blake3(ByteView data);
// Lower-case hex of the digest (64 characters).
std::string blake3_hex(ByteView data);
inline std::string blake3_hex(std::string_view text) { return blake3_hex(as_bytes(text)); }

}  // namespace qm::crypto
