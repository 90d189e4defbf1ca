#pragma once
// Bringing arbitrary conversation text into a form the page grid can hold: terminal escapes
// removed, controls dropped, blanks collapsed, line breaks turned into one marker, typographic
// punctuation folded to ASCII and undrawable characters decomposed or dropped; then wrapping
// into lines of a given number of cells.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::snapcompact {

// The paragraph separator of folded text (FULL BLOCK).
inline constexpr char32_t kLineBreakMarker = 0x2588;
// Emphasis marks: what follows U+000E in a line is drawn dim, what follows U+000F normally.
inline constexpr char32_t kDimOn = 0x0E;
inline constexpr char32_t kDimOff = 0x0F;

// East Asian characters that take two cells.
bool is_wide_cell_char(char32_t c);
// 0 for the emphasis marks; otherwise 2 for a wide character when wide_cells, else 1.
std::uint32_t char_cell_width(char32_t c, bool wide_cells);

std::string strip_terminal_escapes(std::string_view text);
// Appends c (as UTF-8) unless it is a space and last_was_space is set; updates the flag.
void push_char_collapsing_spaces(std::string& out, char32_t c, bool& last_was_space);
std::string fold_snapcompact_text(std::string_view text);
std::vector<std::string> wrap_snapcompact_lines(std::string_view text, std::uint32_t columns,
                                                bool wide_cells);

// Text as Unicode scalar values (invalid UTF-8 reads as U+FFFD), and back.
std::u32string to_code_points(std::string_view text);
std::string to_utf8(std::u32string_view text);

}  // namespace qm::snapcompact
