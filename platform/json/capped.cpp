/*
 * Puts a depth scan in front of nlohmann's parser and offers a quicker reader for simple text. The
 * capped parsers scan the raw bytes first; a bracket too deep ends in a TooDeep exception or a
 * discarded value, and otherwise nlohmann parses the same text. parse_plain works apart from that:
 * one cursor moves forward while the tree is built by recursive descent, and the first byte
 * outside its subset abandons the tree.
 */
#include "platform/json/capped.h"

#include "platform/json/escapes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qm::json {

std::optional<std::size_t> too_deep_at(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  int depth = 0;
  for (const char* p = begin; p < end; ++p) {
    switch (*p) {
      case '"': {
        // Skip the string: brackets inside it are text. It ends at the next quote that an even
        // number of backslashes precedes; memchr keeps long texts (a streamed answer) cheap.
        const char* q = p + 1;
        for (;;) {
          q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
          // An unclosed string swallows the rest of the text, so no later bracket can count.
          if (!q) return std::nullopt;
          // The count stops at the opening quote. A quote after one backslash is escaped and the
          // search goes on; after two, the backslashes pair up and the quote closes the string.
          std::size_t backslashes = 0;
          while (q - backslashes - 1 > p && q[-static_cast<std::ptrdiff_t>(backslashes) - 1] == '\\') ++backslashes;
          if (backslashes % 2 == 0) break;
          ++q;
        }
        p = q;
        break;
      }
      case '[':
      case '{':
        // Depth rises before the comparison, so 127 nested brackets pass and the 128th is
        // reported.
        if (++depth >= kMaxDepth) return static_cast<std::size_t>(p - begin);
        break;
      case ']':
      case '}':
        // A stray closer at depth 0 is ignored; a negative count would let later brackets nest
        // deeper than the limit.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

namespace {

[[noreturn]] void refuse(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  // With the bracket at index 5 and the last line feed at index 2, the column is 5 - 2 - 1 + 1 =
  // 3. With no line feed before it, index 5 is column 6.
  const std::size_t column = (nl == std::string_view::npos ? at : at - nl - 1) + 1;
  throw TooDeep("recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column));
}

template <class J>
J parse_with_cap(std::string_view text, const typename J::parser_callback_t& cb, bool allow_exceptions) {
  // The scan comes before J::parse, so for a refused text no tree is built and cb is not called.
  if (auto at = too_deep_at(text)) {
    if (!allow_exceptions) return J(nlohmann::json::value_t::discarded);
    refuse(text, *at);
  }
  return J::parse(text, cb, allow_exceptions);
}

}  // namespace

namespace {

// parse_plain's reader: each step gives false for text outside its subset (or not JSON).
struct PlainReader {
  using Json = nlohmann::json;
  const char* p;
  const char* const end;
  int depth = 0;

  void skip_space() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }

  // At the opening quote.
  bool string(std::string& out) {
    ++p;
    // Ordinary characters are appended a run at a time; run marks the first one not yet copied.
    const char* run = p;
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        out.append(run, p);
        ++p;
        return true;
      }
      if (c == '\\') {
        out.append(run, p);
        if (++p == end) return false;
        if (!detail::append_short_escape(out, *p)) return false;  // \u and anything else: nlohmann's
        run = ++p;
        continue;
      }
      // Raw control characters are not JSON, and bytes from 0x80 up would need a UTF-8 check, so
      // both leave the subset.
      if (c < 0x20 || c >= 0x80) return false;
      ++p;
    }
    return false;
  }

  bool number(Json& out) {
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* digits = p;
    if (p == end || *p < '0' || *p > '9') return false;
    if (*p == '0') {
      ++p;
    } else {
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9'))) return false;
    // Eighteen digits stay below both 64-bit limits, so neither the sum nor the negation can
    // overflow.
    if (p - digits > 18) return false;
    std::uint64_t v = 0;
    for (const char* d = digits; d < p; ++d) v = v * 10 + static_cast<std::uint64_t>(*d - '0');
    if (negative) out = Json(-static_cast<std::int64_t>(v));
    else out = Json(v);
    return true;
  }

  enum class After { more, closed, bad };
  // At an object's or array's opening: one level deeper, and either its `close` at once or an
  // item to read.
  After open(char close) {
    // depth is not wound back here, because a refusal abandons the whole read.
    if (++depth >= kMaxDepth) return After::bad;
    ++p;
    skip_space();
    if (p < end && *p == close) {
      ++p;
      --depth;
      return After::closed;
    }
    return After::more;
  }
  // After an item of an object or array: a comma (another item follows) or its `close`.
  After after_item(char close) {
    skip_space();
    if (p == end) return After::bad;
    if (*p == ',') {
      ++p;
      skip_space();
      // This only says that an item must follow: for [1,] the array loop calls value at the
      // bracket, and number declines it.
      return After::more;
    }
    if (*p != close) return After::bad;
    ++p;
    --depth;
    return After::closed;
  }

  bool literal(std::string_view word, Json value, Json& out) {
    // The length test comes first so that the view stays inside the text.
    if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
    p += word.size();
    out = std::move(value);
    return true;
  }

  bool value(Json& out) {
    if (p == end) return false;
    switch (*p) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': return literal("true", Json(true), out);
      case 'f': return literal("false", Json(false), out);
      case 'n': return literal("null", Json(nullptr), out);
      default: return number(out);
    }
  }

  bool object(Json& out) {
    out = Json(Json::value_t::object);
    auto& members = *out.get_ptr<Json::object_t*>();
    for (After next = open('}'); next != After::closed; next = after_item('}')) {
      if (next == After::bad || p == end || *p != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (p == end || *p != ':') return false;
      ++p;
      skip_space();
      // A repeated key gets its existing slot back and value overwrites it, so {"a":1,"a":2} ends
      // with a = 2.
      if (!value(members[std::move(key)])) return false;
    }
    return true;
  }

  bool array(Json& out) {
    out = Json(Json::value_t::array);
    auto& items = *out.get_ptr<Json::array_t*>();
    for (After next = open(']'); next != After::closed; next = after_item(']')) {
      if (next == After::bad) return false;
      items.emplace_back();
      // The item is filled in place, before the next emplace_back can move the storage.
      if (!value(items.back())) return false;
    }
    return true;
  }
};

}  // namespace

std::optional<nlohmann::json> parse_plain(std::string_view text) {
  PlainReader reader{text.data(), text.data() + text.size()};
  nlohmann::json out;
  reader.skip_space();
  if (!reader.value(out)) return std::nullopt;
  reader.skip_space();
  if (reader.p != reader.end) return std::nullopt;
  return out;
}

nlohmann::json parse_capped(std::string_view text, const nlohmann::json::parser_callback_t& cb,
                            bool allow_exceptions) {
  return parse_with_cap<nlohmann::json>(text, cb, allow_exceptions);
}

nlohmann::ordered_json parse_capped_ordered(std::string_view text,
                                            const nlohmann::ordered_json::parser_callback_t& cb,
                                            bool allow_exceptions) {
  return parse_with_cap<nlohmann::ordered_json>(text, cb, allow_exceptions);
}

}  // namespace qm::json
