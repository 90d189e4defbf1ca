/*
 * Provides Unicode-aware trimming, blank tests, counting and word splitting for UTF-8 text. The
 * scans rest on decode_utf8, which reports a length of at least one byte even for malformed input,
 * so the loops move on.
 */
#include "agent-core/providers/text_util.h"

namespace qm::providers {

bool is_unicode_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// pos must be below s.size(). E2 82 AC gives 2 << 12 | 2 << 6 | 0x2C = 0x20AC with length 3; a
// sequence cut short or a stray byte gives 0xFFFD with length 1, so the bytes after it are tried
// anew.
char32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t& length) {
  auto b = static_cast<unsigned char>(s[pos]);
  auto cont = [&](std::size_t i) {
    return pos + i < s.size() && (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80;
  };
  auto at = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i]) & 0x3F); };
  if (b < 0x80) {
    length = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && b >= 0xC2 && cont(1)) {
    length = 2;
    return (static_cast<char32_t>(b & 0x1F) << 6) | at(1);
  }
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    length = 3;
    return (static_cast<char32_t>(b & 0x0F) << 12) | (at(1) << 6) | at(2);
  }
  if ((b & 0xF8) == 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    length = 4;
    return (static_cast<char32_t>(b & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
  }
  length = 1;
  return 0xFFFD;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 0;
    if (!is_unicode_whitespace(decode_utf8(text, start, len))) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last character.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80 && end - back < 4) --back;
    std::size_t len = 0;
    char32_t cp = decode_utf8(text, back, len);
    // The character must end exactly at end. For A followed by a stray 0x80, the step back lands
    // on A, whose length 1 falls short, so trimming stops and the stray byte stays.
    if (back + len != end || !is_unicode_whitespace(cp)) break;
    end = back;
  }
  return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// Counts code points, not bytes; a lone E2 82 is malformed and counts as 2, one for each byte.
std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    decode_utf8(text, i, len);
    i += len;
    ++count;
  }
  return count;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view t) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < t.size()) {
    std::size_t len = 0;
    bool ws = is_unicode_whitespace(decode_utf8(t, i, len));
    // start is npos between words, so runs of whitespace yield no empty words. The views point
    // into t's storage and must not outlive it.
    if (ws && start != std::string_view::npos) {
      words.push_back(t.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!ws && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(t.substr(start));
  return words;
}

}  // namespace qm::providers
