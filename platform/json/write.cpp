#include "platform/json/write.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>

#include <nlohmann/json.hpp>

namespace qm::json {
namespace {

// Length of the valid UTF-8 sequence at `p` (1 to 4), or 0 when it is not one: no overlong
// forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = p[0];
  const std::size_t left = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (b == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (b == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of each byte of `w` below `n` (n at most 0x20). Bits above the first flagged
// byte may be set falsely (a borrow), the first one never: its byte is the first such byte.
constexpr std::uint64_t bytes_below(std::uint64_t w, unsigned n) { return (w - kOnes * n) & ~w & kHighs; }
constexpr std::uint64_t bytes_equal(std::uint64_t w, unsigned char b) { return bytes_below(w ^ (kOnes * b), 1); }

// Flags the bytes of a word (read in memory order) that need a look: control characters,
// quotes, backslashes and every byte of a multi-byte sequence. Zero when the word is copied as
// it is; otherwise its lowest flag marks the first such byte.
constexpr std::uint64_t bytes_to_look_at(std::uint64_t w) {
  return (w & kHighs) | bytes_below(w, 0x20) | bytes_equal(w, '"') | bytes_equal(w, '\\');
}

// How many plain bytes `flags` (not zero) lets the word copy pass before the first flagged one.
std::size_t plain_prefix(std::uint64_t flags) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
  return 0;  // other byte orders take the bytes one at a time
}

}  // namespace

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

bool append_string(std::string& out, std::string_view text) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;  // start of bytes not yet copied
  auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
  while (p < end) {
    // Most text is plain ASCII: eight bytes at a time until a word holds a byte that needs a
    // look (see bytes_to_look_at), which the byte-wise steps below then take.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (const std::uint64_t flags = bytes_to_look_at(word)) {
        p += plain_prefix(flags);
        break;
      }
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(p, end);
      if (n == 0) return false;
      p += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    flush();
    append_escape(out, c);
    run = ++p;
  }
  flush();
  out += '"';
  return true;
}

void append_integer(std::string& out, std::int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_unsigned(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

namespace {

// Placeholders are binary values of these subtypes (no request body holds binary values).
constexpr std::uint64_t kFirstPlaceholder = 0x716d5f7370000000ULL;

template <class Tree>
struct Writer {
  std::string& out;
  std::span<const Tree* const> spliced;
  const std::string* refused = nullptr;  // the first string that is not UTF-8

  bool string(const std::string& text) {
    if (append_string(out, text)) return true;
    refused = &text;
    return false;
  }
  bool tree(const Tree& value);
};

// Writes `value` after `out`'s text; false at the first string (value or key) that is not
// UTF-8, with `out` then unspecified. Members and elements come in the order dump() takes
// them, so the first string refused is the one dump() refuses.
template <class Tree>
bool Writer<Tree>::tree(const Tree& value) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::object: {
      const auto& members = *value.template get_ptr<const typename Tree::object_t*>();
      if (members.empty()) {
        out += "{}";
        return true;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out += ',';
        first = false;
        if (!string(key)) return false;
        out += ':';
        if (!tree(member)) return false;
      }
      out += '}';
      return true;
    }
    case value_t::array: {
      const auto& items = *value.template get_ptr<const typename Tree::array_t*>();
      if (items.empty()) {
        out += "[]";
        return true;
      }
      out += '[';
      bool first = true;
      for (const Tree& item : items) {
        if (!first) out += ',';
        first = false;
        if (!tree(item)) return false;
      }
      out += ']';
      return true;
    }
    case value_t::string: return string(*value.template get_ptr<const typename Tree::string_t*>());
    case value_t::boolean: out += *value.template get_ptr<const typename Tree::boolean_t*>() ? "true" : "false"; return true;
    case value_t::null: out += "null"; return true;
    case value_t::number_integer:
      append_integer(out, static_cast<std::int64_t>(*value.template get_ptr<const typename Tree::number_integer_t*>()));
      return true;
    case value_t::number_unsigned:
      append_unsigned(out, static_cast<std::uint64_t>(*value.template get_ptr<const typename Tree::number_unsigned_t*>()));
      return true;
    // Floating-point text (shortest round trip, "-0.0", "1e+300", null for NaN) and the rare
    // kinds stay nlohmann's own.
    case value_t::binary: {
      const auto& bytes = *value.template get_ptr<const typename Tree::binary_t*>();
      if (!spliced.empty() && bytes.empty() && bytes.has_subtype() && bytes.subtype() >= kFirstPlaceholder &&
          bytes.subtype() - kFirstPlaceholder < spliced.size())
        return tree(*spliced[bytes.subtype() - kFirstPlaceholder]);
      out += value.dump();
      return true;
    }
    case value_t::number_float:
    case value_t::discarded: out += value.dump(); return true;
  }
  out += value.dump();
  return true;
}

}  // namespace

nlohmann::ordered_json placeholder(std::size_t i) {
  using Tree = nlohmann::ordered_json;
  return Tree::binary(typename Tree::binary_t::container_type{}, kFirstPlaceholder + i);
}

bool append_dump(std::string& out, const nlohmann::json& value) {
  Writer<nlohmann::json> writer{out, {}};
  return writer.tree(value);
}

std::string dump_fast(const nlohmann::ordered_json& value, std::span<const nlohmann::ordered_json* const> spliced) {
  using Tree = nlohmann::ordered_json;
  std::string out;
  Writer<Tree> writer{out, spliced};
  if (writer.tree(value)) return out;
  // Text that is not UTF-8: dump() of that string fails as dump() of the whole tree fails
  // (the same exception, the same message: its index counts within the string).
  (void)Tree(*writer.refused).dump();
  return value.dump();
}

}  // namespace qm::json
