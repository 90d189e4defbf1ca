#pragma once
// Strict JSON reading: every request, argument and answer record is read through this layer so
// that bad input is refused the same way everywhere, with the same texts:
//   "duplicate field `x`", "missing field `x`", "invalid type: integer `1`, expected a string",
//   "invalid value: integer `-1`, expected u64", "invalid length 2, expected struct X with 3
//   elements", "trailing characters", "expected value" ...
// Values read from text carry " at line L column C" on every failure; values read from an
// already parsed tree (IPC arguments) carry no position.
//
// A record is a plain struct with
//   static constexpr std::string_view json_name = "CreateProviderRequest";
//   static CreateProviderRequest read_json(qm::json::Record& r) {
//     CreateProviderRequest x;
//     x.name = r.req<std::string>("name");
//     x.api_key = r.opt<std::string>("api_key");
//     return x;
//   }
// and is read with qm::json::read<CreateProviderRequest>(json) or read_text<...>(text). The
// record is accepted as an object (keys matched exactly, unknown keys skipped) or as an array of
// its fields in the order read_json asks for them.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qm::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The one crossing from the unordered tree to the ordered one: the same values, members in the
// source's (sorted) order, numbers keeping their kind. Strings are copied as they are, so a
// writer that may meet invalid UTF-8 still dumps with error_handler_t::replace. Never cross by
// dumping one type and parsing the text as the other.
inline OrderedJson to_ordered(const Json& value) { return OrderedJson(value); }

// A record member that may be absent, as the record forms write it: its value, or null.
template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// Every parse and read failure. what() is the full message, position included when known.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A three-state field: nullopt = key absent, optional(nullopt) = JSON null, else a value.
template <class T>
using Tri = std::optional<std::optional<T>>;

class Value;
class Record;

// A parsed text that remembers where each value stood, so that reading errors can name a line
// and column, and which keys an object repeated (a repeated key is refused only when a record
// asks for it; a repeated key the record does not know is skipped like any unknown key).
// root() holds the first occurrence of a repeated key.
class Document {
 public:
  const Json& root() const { return root_; }
  Json take() && { return std::move(root_); }

 private:
  friend class Value;
  friend class Record;
  friend struct DocumentBuilder;

  struct Member {
    std::string key;
    std::size_t key_end = 0;  // byte index just after the key's closing quote
    std::uint32_t node = 0;
    std::int32_t dup = -1;    // index into dups_ for a repeated key, -1 for its first occurrence
  };
  struct Node {
    std::size_t start = 0;  // byte index of the value's first character
    std::size_t end = 0;    // byte index just after its last character
    std::vector<std::uint32_t> items;  // arrays: element nodes
    std::vector<Member> members;       // objects: members in text order
  };
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  Position position(std::size_t index) const;  // line/column after consuming `index` bytes
  std::string at(std::size_t index) const;      // " at line L column C"

  Json root_;
  std::vector<Node> nodes_;
  std::vector<Json> dups_;
  std::vector<std::size_t> newlines_;
  std::size_t length_ = 0;
};

// Parses text with the strict grammar (no comments, no trailing commas, nothing after the
// value but white space, 128 levels deep at most). A repeated key is kept in the document.
Document parse_document(std::string_view text);
// Parses text and refuses any repeated key in any object: "duplicate field `x` at line L column C".
Json parse_strict(std::string_view text);
// Parses text where a repeated key keeps its later value, as a plain JSON map would.
Json parse_value(std::string_view text);

// What a value is, as the reading errors tell it: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Json& j);
// Shortest text that reads back as the same double: "1.0", "2.5", "1e20", "1e-7", "NaN", "inf".
std::string format_float(double v);
// Compact JSON text with floats in format_float's form ("1.0", not "1"; "1e20", not "1e+20").
std::string dump(const Json& j);
std::string dump(const OrderedJson& j);

// A position in a parsed text or in a plain tree. Cheap to copy; refers to data it does not own.
class Value {
 public:
  Value(const Json& j) : j_(&j) {}  // NOLINT: plain trees convert implicitly
  explicit Value(const Document& d) : j_(&d.root_), doc_(&d), node_(0) {}

  const Json& json() const { return *j_; }
  bool is_null() const { return j_->is_null(); }
  // A copy of the value as a plain JSON map reads it: a key repeated in the text keeps its
  // later value (json() holds the first).
  Json to_json() const;

  template <class T>
  T as() const;

  // Failures positioned on this value.
  [[noreturn]] void fail_type(std::string_view expected) const;  // "invalid type: F, expected E"
  [[noreturn]] void fail_value(std::string_view found, std::string_view expected) const;
  [[noreturn]] void fail(std::string_view message) const;  // any other message, position added
  // " at line L column C" for errors detected after this value, or "" for plain trees.
  std::string where_end() const;
  // For a rejected seq/map the reader stops before the bracket; for a scalar after it.
  std::string where_found() const;

  // Arrays.
  std::size_t size() const { return j_->size(); }
  Value item(std::size_t i) const;
  // Position of an array's i-th element's first character, peeked ("trailing characters").
  std::string where_peek_item(std::size_t i) const;
  // Objects: every member in text order, a repeated key once per occurrence (plain trees: in
  // key order).
  void members(const std::function<void(const std::string& key, const Value& v)>& fn) const;

 private:
  friend class Record;
  Value(const Json* j, const Document* d, std::uint32_t n) : j_(j), doc_(d), node_(n) {}
  const Json* j_;
  const Document* doc_ = nullptr;
  std::uint32_t node_ = 0;
};

// How a type is read. Specialise Read<MyType> with `static MyType read(const Value&)` for
// enumerations and other custom forms; records only need read_json and json_name.
template <class T, class Enable = void>
struct Read;

template <class T>
concept RecordType = requires(Record& r) {
  { T::read_json(r) } -> std::same_as<T>;
  { T::json_name } -> std::convertible_to<std::string_view>;
};

// Reads a record field by field. In object form a failure is held back until finish(), which
// reports the failure of the member that came first in the object (text order for a parsed
// text, key order for a plain tree), then the first missing required field in the order the
// fields were asked for. In array form the first failure wins.
class Record {
 public:
  Record(const Value& v, std::string_view name);
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // Required: an absent key fails with "missing field `key`"; null is a wrong type unless T
  // takes null (std::optional, Json).
  template <class T>
  T req(std::string_view key);
  // Optional: an absent key or null gives nullopt.
  template <class T>
  std::optional<T> opt(std::string_view key);
  // Three-state: absent, null, or a value.
  template <class T>
  Tri<T> tri(std::string_view key);
  // With a default: an absent key (or a missing array element at the end) gives `fallback`.
  // An optional field that may also be left off the end of the array form is
  // or_default<std::optional<T>>.
  template <class T>
  T or_default(std::string_view key, T fallback = T{});

  // Throws the failure to report, if any. Called by read() after read_json.
  void finish();

  bool array_form() const { return array_; }

 private:
  // Required: absence is a failure. Optional: absence is fine, but an array must still hold
  // the element. Default: absence is fine, and so are missing elements at an array's end.
  enum class Kind { Required, Optional, Default };
  // The value for a field, or nullopt when absent (or when an earlier failure ends an array).
  // Sets last_rank_ to the order of the member, for failures found while reading it.
  std::optional<Value> take(std::string_view key, Kind kind);
  void record_failure(std::size_t rank, std::string message);
  template <class T>
  std::optional<T> read_value(const Value& v);

  Value v_;
  std::string name_;
  bool array_ = false;
  std::size_t fields_ = 0;
  std::optional<std::size_t> short_at_;  // array form: first missing element
  std::optional<std::size_t> failed_rank_;
  std::string failure_;
  std::optional<std::string> missing_;  // first missing required field
  std::size_t last_rank_ = 0;
};

template <class T>
T read(const Value& v) {
  return Read<T>::read(v);
}
// A plain tree (no positions): the form command arguments arrive in.
template <class T>
T read(const Json& j) {
  return Read<T>::read(Value(j));
}
// A text: syntax failures, then reading failures, all with positions.
template <class T>
T read_text(std::string_view text) {
  Document d = parse_document(text);
  return Read<T>::read(Value(d));
}

template <class T>
T Value::as() const {
  return Read<T>::read(*this);
}

// ---- built-in readers -------------------------------------------------------------------

namespace detail {
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
}
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <>
struct Read<std::string> {
  static std::string read(const Value& v) {
    if (!v.json().is_string()) v.fail_type("a string");
    return v.json().get_ref<const std::string&>();
  }
};

template <>
struct Read<bool> {
  static bool read(const Value& v) {
    if (!v.json().is_boolean()) v.fail_type("a boolean");
    return v.json().get<bool>();
  }
};

// Integers: only integer literals; 2.0 and 1e3 are floating point. Out-of-range integers fail
// with "invalid value", e.g. "invalid value: integer `-1`, expected u64".
template <class T>
struct Read<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T read(const Value& v) {
    const Json& j = v.json();
    constexpr std::string_view name = detail::int_name<T>();
    if (j.is_number_unsigned()) {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        v.fail_value("integer `" + std::to_string(u) + "`", name);
      return static_cast<T>(u);
    }
    if (j.is_number_integer()) {
      auto i = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
          v.fail_value("integer `" + std::to_string(i) + "`", name);
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          v.fail_value("integer `" + std::to_string(i) + "`", name);
      }
      return static_cast<T>(i);
    }
    v.fail_type(name);
  }
};

template <class T>
struct Read<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static T read(const Value& v) {
    const Json& j = v.json();
    if (!j.is_number()) v.fail_type(sizeof(T) == 4 ? "f32" : "f64");
    return static_cast<T>(j.get<double>());
  }
};

// Any JSON value.
template <>
struct Read<Json> {
  static Json read(const Value& v) { return v.to_json(); }
};

template <class T>
struct Read<std::optional<T>> {
  static std::optional<T> read(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return Read<T>::read(v);
  }
};

template <class T>
struct Read<std::vector<T>> {
  static std::vector<T> read(const Value& v) {
    if (!v.json().is_array()) v.fail_type("a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(Read<T>::read(v.item(i)));
    return out;
  }
};

// A JSON object read as a map of text to T (repeated keys keep their first value in a text).
template <class T>
struct Read<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Value& v) {
    if (!v.json().is_object()) v.fail_type("a map");
    std::map<std::string, T> out;
    v.members([&](const std::string& key, const Value& item) { out[key] = Read<T>::read(item); });
    return out;
  }
};

template <RecordType T>
struct Read<T> {
  static T read(const Value& v) {
    Record r(v, T::json_name);
    T out = T::read_json(r);
    r.finish();
    return out;
  }
};

// Reads a text value as one of a closed set of names: "unknown variant `x`, expected one of
// `a`, `b`" (or "expected `a`" for a single name). Gives the index in `names`.
std::size_t read_variant(const Value& v, std::initializer_list<std::string_view> names);

// ---- Record templates --------------------------------------------------------------------

template <class T>
std::optional<T> Record::read_value(const Value& v) {
  try {
    return Read<T>::read(v);
  } catch (const Error& e) {
    record_failure(last_rank_, e.what());
    return std::nullopt;
  }
}

template <class T>
T Record::req(std::string_view key) {
  std::optional<Value> v = take(key, detail::is_optional<T>::value ? Kind::Optional : Kind::Required);
  if (!v) return T{};
  std::optional<T> out = read_value<T>(*v);
  return out ? std::move(*out) : T{};
}

template <class T>
std::optional<T> Record::opt(std::string_view key) {
  std::optional<Value> v = take(key, Kind::Optional);
  if (!v || v->is_null()) return std::nullopt;
  return read_value<T>(*v);
}

template <class T>
Tri<T> Record::tri(std::string_view key) {
  std::optional<Value> v = take(key, Kind::Optional);
  if (!v) return std::nullopt;
  if (v->is_null()) return std::optional<T>{};
  std::optional<T> out = read_value<T>(*v);
  if (!out) return std::nullopt;
  return out;
}

template <class T>
T Record::or_default(std::string_view key, T fallback) {
  std::optional<Value> v = take(key, Kind::Default);
  if (!v) return fallback;
  std::optional<T> out = read_value<T>(*v);
  return out ? std::move(*out) : std::move(fallback);
}

}  // namespace qm::json
