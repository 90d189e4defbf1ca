#pragma once
// Hex digits and percent-escapes, read the one way everywhere text carries them.

#include <string>
#include <string_view>

namespace qm::text {

// The value of one hex digit of either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each "%XY" (two hex digits of either case) by its byte. A "%" not followed by two
// hex digits is kept as it is, so no input is refused. "+" is a space only when asked (the
// form encoding of query strings).
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Percent-escapes every byte but the unreserved ones of a URL (letters, digits and "-._~"),
// with upper-case hex digits; a space becomes "+" when asked (a query's form spelling).
std::string percent_encode(std::string_view text, bool space_is_plus = false);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+",
// every other byte "%XY" with upper-case hex digits.
std::string form_urlencode(std::string_view text);

}  // namespace qm::text
