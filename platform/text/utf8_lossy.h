#pragma once
// Bytes from outside (a child's output, a file) as valid UTF-8: every invalid sequence becomes
// U+FFFD, and cut points that must not split a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::text {

// What starts at byte `i` of `s` (i < s.size()): a well-formed sequence of `length` bytes, or,
// when `length` is 0, an ill-formed one whose maximal subpart is `covered` bytes (what a decoder
// replaces by one U+FFFD). `truncated` says the text ended inside a sequence that was right so
// far, as opposed to a wrong byte.
struct Utf8Step {
  std::size_t length = 0;
  std::size_t covered = 1;
  bool truncated = false;
};
Utf8Step utf8_step(std::string_view s, std::size_t i);

// True when `bytes` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal invalid subsequence replaced by U+FFFD (as the WHATWG decoder does).
std::string utf8_lossy(std::string_view bytes);

// The largest index <= `pos` that does not fall inside a UTF-8 sequence of `text` (a
// continuation byte is never a boundary; the end of the text is).
std::size_t utf8_floor_boundary(std::string_view text, std::size_t pos);
// The smallest index >= `pos` that is a boundary in the same sense.
std::size_t utf8_ceil_boundary(std::string_view text, std::size_t pos);

}  // namespace qm::text
