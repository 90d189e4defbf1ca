#pragma once
// JSON texts that nest far deeper than any reader accepts, for tests showing a reader refuses
// them and the program lives on.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::test {

// The depth the hostile servers of the tests send: deep enough that copying the tree would
// overflow the stack, yet only a few hundred kilobytes.
inline constexpr std::size_t kHostileDepth = 200'000;

// `levels` arrays, one inside the other, with `inner` in the innermost: "[[[inner]]]".
inline std::string nested_arrays(std::size_t levels, std::string_view inner = "") {
  std::string out;
  out.reserve(2 * levels + inner.size());
  out.append(levels, '[');
  out.append(inner);
  out.append(levels, ']');
  return out;
}

// `levels` objects, one inside the other under the key "a": {"a":{"a":{}}}.
inline std::string nested_objects(std::size_t levels) {
  std::string out;
  out.reserve(6 * levels);
  for (std::size_t i = 1; i < levels; ++i) out += "{\"a\":";
  out += "{}";
  out.append(levels - 1, '}');
  return out;
}

}  // namespace qm::test
