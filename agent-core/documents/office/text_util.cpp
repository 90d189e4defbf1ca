/*
 * Trims Unicode white space from both ends of a UTF-8 view by matching byte patterns, without
 * decoding or copying, so the result points into the caller's buffer.
 */
#include "agent-core/documents/office/text_util.h"

#include <cstdint>

namespace qm::documents::office {

namespace {

// The white-space character ending at or starting at the given spot, as its byte length, or 0.
std::size_t ws_len_at(std::string_view s, std::size_t i) {
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = u(i);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  // Each look-ahead is guarded by the size, so a sequence cut off at the end of the view counts as
  // no white space.
  if (c == 0xC2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && i + 2 < s.size() && u(i + 1) == 0x9A && u(i + 2) == 0x80) return 3;
  if (c == 0xE2 && i + 2 < s.size()) {
    unsigned char b = u(i + 1), d = u(i + 2);
    if (b == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
    if (b == 0x81 && d == 0x9F) return 3;
  }
  if (c == 0xE3 && i + 2 < s.size() && u(i + 1) == 0x80 && u(i + 2) == 0x80) return 3;
  return 0;
}

}  // namespace

std::string_view trim_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = ws_len_at(s, i);
    if (!n) break;
    i += n;
  }
  s.remove_prefix(i);
  while (!s.empty()) {
    // Steps back over continuation bytes to the lead byte. For a trailing C2 A0 it lands on C2,
    // and the match length 2 equals the bytes left, so both go.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (ws_len_at(s, start) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace qm::documents::office
