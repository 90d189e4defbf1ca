#pragma once
// Edit anchors: the short content tag that ties the model's next edit to a file state it has
// seen ("[path#1a2b]" headers in read, write and edit results), the fingerprint of an edit
// request, and the two renderers of numbered excerpts used in edit results. Pure functions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::file_tools {

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

// Every "\r\n" replaced by "\n"; a lone "\r" stays.
std::string normalize_crlf(std::string_view text);

// FNV-1a of the CR LF-normalised content, so CRLF and LF forms of one text hash alike.
std::uint64_t content_hash(std::string_view content);

// The low 16 bits of content_hash as four lower-case hex digits.
std::string content_tag(std::string_view content);

// "[{path}#{tag}]".
std::string anchor_header(std::string_view path, std::string_view tag);

struct EditTexts {
  std::string_view old_string;
  std::string_view new_string;
};

// Same texts in the same order give the same value, whatever the replace-all flags.
std::uint64_t edit_fingerprint(const std::vector<EditTexts>& edits);

// A line longer than `width` characters: its first width-1 characters and "…".
std::string truncate_line(std::string_view line, std::size_t width);

// Numbered lines ("{:>6}\t{text}") from start_line to end_line (1-based, clamped) with
// `context` lines around, and a "... (N more lines, T total)" note when lines are hidden.
std::string render_numbered_excerpt(std::string_view content, std::size_t start_line, std::size_t end_line,
                                    std::size_t context, std::size_t width);

// Windows of `context` lines around each target line, merged when they overlap or touch;
// target lines are marked ">" ("{m}{:>5} | {text}"), blocks separated by an empty line.
std::string render_marked_windows(std::string_view content, const std::vector<std::size_t>& target_lines,
                                  std::size_t context, std::size_t width);

}  // namespace qm::file_tools
