#pragma once
// Bytes from outside (a child's output, a file) as valid UTF-8: every invalid sequence becomes
// U+FFFD, and cut points that must not split a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::text {

// `bytes` with each maximal invalid subsequence replaced by U+FFFD (as the WHATWG decoder does).
std::string utf8_lossy(std::string_view bytes);

// The largest index <= `pos` that does not fall inside a UTF-8 sequence of `text` (a
// continuation byte is never a boundary; the end of the text is).
std::size_t utf8_floor_boundary(std::string_view text, std::size_t pos);
// The smallest index >= `pos` that is a boundary in the same sense.
std::size_t utf8_ceil_boundary(std::string_view text, std::size_t pos);

}  // namespace qm::text
