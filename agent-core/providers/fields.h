#pragma once
// Reading the members of what a provider sends. An answer or a stream frame is outside
// input: any member may be missing, null, of another type or a number out of range, so the
// decoders read members only through these functions, never with the JSON library's own
// value(), operator[] or get<T>() (which throw on a wrong type or read past a missing key).
//
// Checked readers take an absent or null member as "not given" and refuse a member of another
// type with a FieldError ("invalid type: integer `7`, expected a string for `id`"). A dialect
// lets FieldError travel only as far as its own boundary, which turns it into the JSON error
// of the answer or of the one frame. Lenient readers (string_field, count_of) are for members
// a dialect does without when they are odd: they never fail.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent-core/providers/types.h"

namespace qm::providers {

class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `value` itself as an object: "invalid type: sequence, expected a map for `what`" otherwise.
const Json& object_value(const Json& value, std::string_view what);

// The checked readers below refuse an `object` that is not one ("expected a map with `key`").

// A member of any type; null when not given.
const Json* member(const Json& object, std::string_view key);
// An object member; null when not given.
const Json* object_member(const Json& object, std::string_view key);
// An object member; an empty object when not given.
const Json& object_or_empty(const Json& object, std::string_view key);
// An array member; null when not given.
const Json* array_member(const Json& object, std::string_view key);
std::optional<std::string> text_member(const Json& object, std::string_view key);
// The text member, or `fallback` when not given.
std::string text_or(const Json& object, std::string_view key, std::string_view fallback = {});
// A boolean member; false when not given.
bool flag_member(const Json& object, std::string_view key);

// Lenient: the member as a string when it is one (no object, no member, another type: none).
std::optional<std::string> string_field(const Json& object, std::string_view key);
// Lenient: a count that may be absent, null or not an unsigned integer (then 0); floating point
// counts are truncated and saturate. For the loose usage shapes of most providers.
std::uint64_t count_of(const Json& object, std::string_view key);
// Two counts added, saturating: a total never wraps below its parts.
std::uint64_t count_sum(std::uint64_t a, std::uint64_t b);

}  // namespace qm::providers
