#pragma once
// The excerpt a search hit is shown with: the message text without Markdown markup, cut to the
// lines around the matched terms, with every term occurrence wrapped in <mark>...</mark>.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm::commands {

// At most `max_lines` lines (6 at most) plus a closing "..." line, each cut to `max_width`
// bytes (120 at most) on a character boundary. With `context`, a matching line keeps one line
// of its neighbours on each side. "<" and ">" of the text come out as "&lt;" and "&gt;".
std::string clean_snippet(std::string_view text, const std::vector<std::string>& terms, std::size_t max_lines,
                          bool context, std::size_t max_width);

}  // namespace qm::commands
