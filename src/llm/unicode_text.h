#pragma once
// Text rules the agent runtime shares: Unicode case mapping and Unicode white space, as model
// names, display names and reference names need them.

#include <string>
#include <string_view>

namespace qm::llm {

// Full Unicode case mapping of the whole text (so "ß" upper-cases to "SS"), root locale.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);
// The first character upper-cased (possibly into several characters), the rest unchanged.
std::string upper_first(std::string_view text);
// Without the Unicode White_Space characters at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace qm::llm
