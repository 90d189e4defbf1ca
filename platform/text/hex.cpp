#include "platform/text/hex.h"

namespace qm::text {

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit_value(text[i + 1]);
      int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

namespace {

// Escapes every byte but letters, digits, "-._" and `also` as "%XY"; a space as "+" when asked.
std::string escaped(std::string_view text, char also, bool space_is_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == static_cast<unsigned char>(also)) {
      out.push_back(static_cast<char>(c));
    } else if (space_is_plus && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view text, bool space_is_plus) { return escaped(text, '~', space_is_plus); }

std::string form_urlencode(std::string_view text) { return escaped(text, '*', true); }

}  // namespace qm::text
