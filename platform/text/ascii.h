#pragma once
// ASCII case mapping for protocol and identifier texts (header names, schemes, model ids),
// where other letters must stay exactly as they are.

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

}  // namespace qm::text
