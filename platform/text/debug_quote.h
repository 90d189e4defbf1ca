#pragma once
// A text as log and error lines show it: in double quotes, with quotes, backslashes and
// control characters escaped, so that a multi-line value stays on one line and its edges
// can be seen. Other bytes, UTF-8 included, pass unchanged unless asked otherwise.

#include <string>
#include <string_view>

namespace qm::text {

// How a NUL byte is written; every other control character is "\u{hex}".
enum class NulEscape {
  BackslashZero,  // "\0"
  Unicode,        // "\u{0}", like the other control characters
};

// What becomes of the characters beyond ASCII.
enum class UnicodeEscape {
  None,          // they pass unchanged
  // Combining marks (which would otherwise sit on the quote or the character before) and
  // characters that print nothing visible (format and private-use characters, separators
  // other than the plain blank, unassigned code points) are "\u{hex}" too, so a name that
  // looks like another can be told from it. Bytes that are not UTF-8 pass unchanged.
  NonPrintable,
};

// "\"", "\\", "\n", "\r" and "\t" are escaped by a backslash; the other bytes below 0x20 and
// 0x7F are "\u{hex}" in lower case without leading zeros.
std::string debug_quote(std::string_view text, NulEscape nul, UnicodeEscape unicode = UnicodeEscape::None);

}  // namespace qm::text
