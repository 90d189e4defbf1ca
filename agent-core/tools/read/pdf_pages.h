#pragma once
// The `pages` selection of a PDF read: single pages and ranges, at most 200 pages.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qm::agent::read {

inline constexpr std::uint64_t kMaxSelectedPages = 200;

// Distinct pages in first-appearance order, or the refusal text.
std::expected<std::vector<std::uint64_t>, std::string> parse_page_selection(std::string_view value);

}  // namespace qm::agent::read
