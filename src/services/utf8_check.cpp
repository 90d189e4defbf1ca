#include "src/services/utf8_check.h"

#include <cstdint>
#include <cstring>

#include <fmt/core.h>

#include "platform/text/utf8_lossy.h"

namespace qm::services {

std::expected<void, std::string> check_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Plain ASCII runs, the usual content of secrets and logs, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const qm::text::Utf8Step step = qm::text::utf8_step(s, i);
    if (step.length == 0) return std::unexpected(fmt::format("invalid UTF-8 sequence at byte {}", i));
    i += step.length;
  }
  return {};
}

}  // namespace qm::services
