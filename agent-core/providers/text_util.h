#pragma once
// Small UTF-8 helpers for the text rules of this layer: Unicode white space (the White_Space
// property) and counting characters as Unicode scalar values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/lines.h"

namespace qm::providers {

bool is_unicode_whitespace(char32_t cp);

// Decodes one UTF-8 sequence at `pos`; invalid bytes count as one character each.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length);

std::string_view trim_unicode(std::string_view text);
bool is_blank(std::string_view text);
std::size_t count_chars(std::string_view text);

// The words of `text` split on runs of Unicode white space, as views into it.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

using qm::text::split_lines;

}  // namespace qm::providers
