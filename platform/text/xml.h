#pragma once
// Text placed inside XML-like markup of prompts and snippets.

#include <string>
#include <string_view>

namespace qm::text {

// "&", "<", ">" and the double quote as entities; apostrophes stay.
std::string xml_escape(std::string_view text);

}  // namespace qm::text
