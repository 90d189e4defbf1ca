#pragma once
// Splitting text into lines, the one way every layer does it.

#include <string_view>
#include <vector>

namespace qm::text {

// Lines end at "\n" (a "\r" right before it belongs to the break); a final break starts no
// further line; empty text has no lines. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace qm::text
