#include "platform/text/debug_quote.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qm::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escape(std::string& out, std::uint32_t cp) {
  out += "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned digit = (cp >> shift) & 15;
    if (!started && digit == 0 && shift > 0) continue;
    started = true;
    out += kHex[digit];
  }
  out += '}';
}

bool escaped_beyond_ascii(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string debug_quote(std::string_view text, NulEscape nul, UnicodeEscape unicode) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 && unicode == UnicodeEscape::NonPrintable) {
      auto at = static_cast<std::int32_t>(i);
      UChar32 cp;
      U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), cp);
      if (cp < 0) {
        out += c;  // not UTF-8: the byte as it is
        continue;
      }
      if (escaped_beyond_ascii(cp)) append_escape(out, static_cast<std::uint32_t>(cp));
      else out.append(text.substr(i, static_cast<std::size_t>(at) - i));
      i = static_cast<std::size_t>(at) - 1;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == '\0' && nul == NulEscape::BackslashZero) {
          out += "\\0";
        } else if (u < 0x20 || u == 0x7f) {
          append_escape(out, u);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace qm::text
