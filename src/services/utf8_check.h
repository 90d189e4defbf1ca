#pragma once
// Strict UTF-8 validation (no overlongs, no surrogates, nothing above U+10FFFF), with an error
// text that says where the first bad sequence starts.

#include <expected>
#include <string>
#include <string_view>

namespace qm::services {

std::expected<void, std::string> check_utf8(std::string_view bytes);

}  // namespace qm::services
