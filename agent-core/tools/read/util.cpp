/*
 * Measures and cuts UTF-8 text without splitting characters, and renders sizes, bytes and optional
 * values as strings. The trimming functions rest on three helpers: `utf8_seq_len` validates one
 * sequence, `decode_at` turns it into a code point and `is_white_space` judges that. The views
 * they return point into the caller's text, which must outlive them.
 */
#include "agent-core/tools/read/util.h"

#include <fmt/core.h>

#include <cstring>

#include "agent-core/tools/files/frame.h"
#include "platform/crypto/base64.h"
#include "platform/text/debug_quote.h"
#include "platform/text/utf8.h"

namespace qm::agent::read {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8_seq_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // E0 80 80 passes the byte tests but gives 0, a value that fits in one byte, so it is refused as
  // overlong.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Checks nothing itself: `n` must be a nonzero result of `utf8_seq_len` for the same position. E3
// 80 80 gives 3 << 12, which is U+3000.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
  if (n == 1) return b(i);
  if (n == 2) return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
  if (n == 3) return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) { return file_tools::utf8_lossy(bytes); }

std::size_t utf8_floor(std::string_view text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  // Cutting the bytes 61 C3 A9 at 2 would split the last character: byte 2 is a continuation byte,
  // so `k` falls to 1.
  std::size_t k = max_bytes;
  while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
  return k;
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  // The unit is chosen before rounding, so 1048575 bytes print as "1024.0 KB".
  if (bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

bool has_nul_within(std::string_view bytes, std::size_t window) {
  return bytes.substr(0, window).find('\0') != std::string_view::npos;
}

std::string data_line(std::string_view mime, std::string_view bytes) {
  return fmt::format("data:{};base64,{}", mime, crypto::base64_encode(bytes));
}

std::string_view trim_unicode_end(std::string_view text) {
  // Walk back over whole characters.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = utf8_seq_len(text, start);
    // An invalid sequence gives 0, and a stray continuation byte makes the span longer than the
    // character; either mismatch stops the trimming before anything is decoded.
    if (n != end - start || !is_white_space(decode_at(text, start, n))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = utf8_seq_len(text, i);
    if (n == 0 || !is_white_space(decode_at(text, i, n))) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

std::string debug_str(std::string_view v) { return qm::text::debug_quote(v, qm::text::NulEscape::BackslashZero); }

std::string debug_opt(const std::optional<std::string>& v) { return v ? "Some(" + debug_str(*v) + ")" : "None"; }

}  // namespace qm::agent::read
