#pragma once
// ASCII case mapping for protocol and identifier texts (header names, schemes, model ids),
// where other letters must stay exactly as they are, and trimming of ASCII blanks.

#include <string>
#include <string_view>

namespace qm::text {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The blanks of the C locale's isspace: space, tab, line feed, vertical tab, form feed and
// carriage return. Unicode spaces are not among them; bytes of UTF-8 sequences never are.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr std::string_view trim_ascii_start(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  return s;
}

constexpr std::string_view trim_ascii_end(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::string_view trim_ascii(std::string_view s) { return trim_ascii_end(trim_ascii_start(s)); }

}  // namespace qm::text
