#pragma once
// Column readers shared by the catalogue stores (internal).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/db/sqlite/db.h"

namespace qm::catalog::rows {

// A text column; NULL reads as the empty text.
inline std::string text(const db::Row& row, std::string_view col) {
  return row.get<std::optional<std::string>>(col).value_or("");
}

inline std::optional<std::string> opt_text(const db::Row& row, std::string_view col) {
  return row.get<std::optional<std::string>>(col);
}

// A flag column read as a 32-bit integer; non-zero is true, NULL is false.
inline bool flag(const db::Row& row, std::string_view col) {
  return row.get<std::optional<std::int32_t>>(col).value_or(0) != 0;
}

}  // namespace qm::catalog::rows
