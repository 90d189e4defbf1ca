/*
 * Reads members of a JSON value by expected type. The checked readers share one lookup, given(),
 * and add their own type test, which ends in wrong_type() and a FieldError. string_field and
 * count_of do their own lookup instead, because given() throws when it is handed something other
 * than an object. Pointers and references to members point into the caller's document, so that
 * document must outlive them.
 */
#include "agent-core/providers/fields.h"

#include <limits>

#include "platform/json/strict.h"

namespace qm::providers {
namespace {

// Longest part of a wrong-typed text quoted in a failure.
constexpr std::size_t kQuotedBytes = 64;

// The value as the strict JSON layer describes it, long texts shortened on a character
// boundary so that a failure stays small and valid UTF-8.
std::string describe_value(const Json& value) {
  if (value.is_array()) return "sequence";
  if (value.is_object()) return "map";
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.size() > kQuotedBytes) {
      // s[cut] is the first byte to be dropped, and it exists because s is longer than the cut. If
      // a two-byte character fills bytes 63 and 64, s[64] is a continuation byte, so cut moves
      // back to 63 and the whole character goes.
      std::size_t cut = kQuotedBytes;
      while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
      return qm::json::describe(qm::json::Json(s.substr(0, cut))) + "...";
    }
  }
  return qm::json::describe(qm::json::Json(value));
}

[[noreturn]] void wrong_type(const Json& found, std::string_view expected, std::string_view key) {
  throw FieldError("invalid type: " + describe_value(found) + ", expected " + std::string(expected) + " for `" +
                   std::string(key) + "`");
}

const Json* given(const Json& object, std::string_view key) {
  if (!object.is_object())
    throw FieldError("invalid type: " + describe_value(object) + ", expected a map with `" + std::string(key) + "`");
  auto it = object.find(key);
  // A null counts as absent here, so the type tests in the callers never see one.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

const Json& object_value(const Json& value, std::string_view what) {
  if (!value.is_object()) wrong_type(value, "a map", what);
  return value;
}

const Json* member(const Json& object, std::string_view key) { return given(object, key); }

const Json* object_member(const Json& object, std::string_view key) {
  const Json* v = given(object, key);
  if (v && !v->is_object()) wrong_type(*v, "a map", key);
  return v;
}

const Json& object_or_empty(const Json& object, std::string_view key) {
  // Static, because callers get a reference that must stay valid after the return.
  static const Json empty = Json::object();
  const Json* v = object_member(object, key);
  return v ? *v : empty;
}

const Json* array_member(const Json& object, std::string_view key) {
  const Json* v = given(object, key);
  if (v && !v->is_array()) wrong_type(*v, "a sequence", key);
  return v;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* v = given(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrong_type(*v, "a string", key);
  return v->get_ref<const std::string&>();
}

std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
  auto text = text_member(object, key);
  // The fallback stands in for an absent or null member only; an empty string that was given is
  // kept.
  return text ? std::move(*text) : std::string(fallback);
}

bool flag_member(const Json& object, std::string_view key) {
  const Json* v = given(object, key);
  if (!v) return false;
  if (!v->is_boolean()) wrong_type(*v, "a boolean", key);
  return v->get<bool>();
}

std::optional<std::string> string_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::uint64_t count_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end()) return 0;
  // Must come before the signed test: is_number_integer() is also true for unsigned values, and
  // one above the int64 range would then look negative and become 0.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) return it->get<std::int64_t>() < 0 ? 0 : it->get<std::uint64_t>();
  if (it->is_number_float()) {
    double v = it->get<double>();
    // Written as a negation because NaN fails every comparison; `v <= 0` would let it through to
    // the cast.
    if (!(v > 0)) return 0;  // negative and NaN
    // As a double this constant rounds to 2^64, the first value that does not fit, so >= keeps the
    // cast below defined.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  }
  return 0;
}

std::uint64_t count_sum(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, since max - a cannot wrap: with a = max - 1 and b = 3, 3 > 1 gives
  // max.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace qm::providers
