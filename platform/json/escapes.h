#pragma once
// The escapes of a JSON string that stand for one character, shared by the readers.

#include <string>

namespace qm::json::detail {

// Appends the character `\e` stands for; false when `e` is no such escape (\u included).
inline bool append_short_escape(std::string& out, char e) {
  switch (e) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    default: return false;
  }
}

}  // namespace qm::json::detail
