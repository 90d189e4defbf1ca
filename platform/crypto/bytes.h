#pragma once
// Byte buffers shared by the crypto helpers. Binary data is a vector of bytes; a text's bytes
// can be viewed without copying.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string bytes_to_string(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace qm::crypto
