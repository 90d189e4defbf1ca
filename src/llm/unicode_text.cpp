/*
 * Maps case and trims white space in UTF-8 text with ICU. Whole-text case mapping goes through a
 * UTF-16 string and back, while trimming and the first-character split walk the UTF-8 bytes by
 * code point and cut the original text.
 */
#include "src/llm/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace qm::llm {
namespace {

// Malformed bytes become U+FFFD here, so case mapping does not give them back unchanged.
icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The code point at `i` (advancing `i`), or -1 for a malformed sequence.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  std::int32_t at = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(at);
  return c;
}

// The code point that ends just before `end` (moving `end` back), or -1.
UChar32 previous_code_point(std::string_view text, std::size_t& end) {
  std::int32_t at = static_cast<std::int32_t>(end);
  UChar32 c;
  U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, at, c);
  end = static_cast<std::size_t>(at);
  return c;
}

// The malformed marker -1 is not a space, so trimming stops at a broken sequence and keeps it.
bool is_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string unicode_upper(std::string_view text) { return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot())); }

std::string unicode_lower(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t i = 0;
  next_code_point(text, i);
  // For "ßa" the first code point takes two bytes, so i is 2 and the result is "SS" plus "a".
  return unicode_upper(text.substr(0, i)) + std::string(text.substr(i));
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // Text of white space alone leaves begin at its size, so this loop is skipped and the result is
  // empty.
  while (end > begin) {
    std::size_t prev = end;
    if (!is_space(previous_code_point(text, prev))) break;
    end = prev;
  }
  // The result points into the caller's text and must not outlive it.
  return text.substr(begin, end - begin);
}

}  // namespace qm::llm
