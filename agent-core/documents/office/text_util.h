#pragma once
// Number and white-space rules the office readers share.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::documents::office {

// Unsigned decimal digits with one optional leading "+", not above `max`.
inline std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Unicode White_Space trimmed at both ends.
std::string_view trim_ws(std::string_view s);

}  // namespace qm::documents::office
