#pragma once
// Pieces that the request records of every store share: the three-state field of partial
// updates and the reading of a trailing field that the array shape may leave out.

#include <optional>
#include <string_view>

#include "platform/json/strict.h"

namespace qm::db {

// A field that tells "not given" (nullopt) from "given as null" (an empty inner optional)
// from a value.
template <class T>
using ThreeState = qm::json::Tri<T>;

// A field at the end of a record that may be missing in the array shape: a missing trailing
// element counts as none, like a missing key.
template <class T>
std::optional<T> read_optional_tail(qm::json::Record& r, std::string_view key) {
  return r.or_default<std::optional<T>>(key, std::nullopt);
}

}  // namespace qm::db
