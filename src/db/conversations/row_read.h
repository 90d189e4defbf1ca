#pragma once
// Lenient column readers of the store: a NULL where the record needs a value reads as the
// empty text or 0, as the store's readers promise; a value of the wrong type still fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/sqlite/db.h"

namespace qm::db::rowread {

inline std::string text(const Row& r, std::string_view col) {
  if (std::holds_alternative<std::nullptr_t>(r.at(col))) return {};
  return r.get<std::string>(col);
}
inline std::string text_or(const Row& r, std::string_view col, std::string_view fallback) {
  if (std::holds_alternative<std::nullptr_t>(r.at(col))) return std::string(fallback);
  return r.get<std::string>(col);
}
inline std::optional<std::string> opt_text(const Row& r, std::string_view col) {
  return r.get<std::optional<std::string>>(col);
}
inline std::int32_t i32(const Row& r, std::string_view col) {
  if (std::holds_alternative<std::nullptr_t>(r.at(col))) return 0;
  return r.get<std::int32_t>(col);
}
inline std::int64_t i64(const Row& r, std::string_view col) {
  if (std::holds_alternative<std::nullptr_t>(r.at(col))) return 0;
  return r.get<std::int64_t>(col);
}
inline std::optional<std::int64_t> opt_i64(const Row& r, std::string_view col) {
  return r.get<std::optional<std::int64_t>>(col);
}
inline std::optional<std::int32_t> opt_i32(const Row& r, std::string_view col) {
  return r.get<std::optional<std::int32_t>>(col);
}

// Every row read into a record by `read`, in row order.
template <class T, class F>
std::vector<T> collect(const std::vector<Row>& rows, F read) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(read(r));
  return out;
}

}  // namespace qm::db::rowread
