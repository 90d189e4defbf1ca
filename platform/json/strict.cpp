/*
 * Parses JSON by recursive descent and gives typed readers a view of the tree whose errors name a
 * line and column. A DocumentBuilder serves one parse: it holds the cursor, the depth and the
 * treatment of repeated keys, and writes straight into the Document it refers to. In document mode
 * it also records a node with byte offsets for each value and sets repeated members aside. Value
 * uses those nodes to place errors and to visit members as written. Record takes fields one at a
 * time over a Value, notes what went wrong, and throws it from finish.
 */
#include "platform/json/strict.h"

#include "platform/json/escapes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/json/capped.h"
#include "platform/json/write.h"
#include "platform/text/debug_quote.h"
#include "platform/text/hex.h"
#include "platform/text/utf8.h"

namespace qm::json {

// ---- positions ---------------------------------------------------------------------------

Document::Position Document::position(std::size_t index) const {
  // An index past the end is reported as the end of the text.
  index = std::min(index, length_);
  // newlines_ holds the byte index of every line feed outside strings (strings cannot hold one).
  auto it = std::lower_bound(newlines_.begin(), newlines_.end(), index);
  std::size_t line = 1 + static_cast<std::size_t>(it - newlines_.begin());
  std::size_t column = it == newlines_.begin() ? index : index - (*(it - 1) + 1);
  return {line, column};
}

std::string Document::at(std::size_t index) const {
  Position p = position(index);
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// ---- parser ------------------------------------------------------------------------------

enum class DupMode { Keep, Refuse, Replace };

// The parse functions fill this by position, so the order of the first five fields matters. i
// counts the bytes consumed, which is also the 1-based place of the last one read; the two fail
// helpers rest on that.
struct DocumentBuilder {
  std::string_view s;
  std::size_t i = 0;
  Document& d;
  DupMode mode;
  bool track;  // record nodes (document mode)
  int depth = 0;

  [[noreturn]] void fail_at(std::size_t index, const char* msg) {
    // position clamps to length_, which run sets only at its end, so it has to be set before the
    // place is worked out.
    d.length_ = s.size();
    throw Error(std::string(msg) + d.at(index));
  }
  // The failure names the last character read...
  [[noreturn]] void fail(const char* msg) { fail_at(i, msg); }
  // ...or the character looked at but not taken.
  [[noreturn]] void fail_peek(const char* msg) { fail_at(std::min(i + 1, s.size()), msg); }

  void skip_ws() {
    while (i < s.size()) {
      char c = s[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '\n') {
        // Line feeds are recorded in text order, which keeps newlines_ sorted for the binary
        // search in position.
        d.newlines_.push_back(i);
        ++i;
      } else {
        break;
      }
    }
  }

  // A node is named by its index, which stays right while nodes_ grows.
  std::uint32_t new_node() {
    d.nodes_.emplace_back();
    return static_cast<std::uint32_t>(d.nodes_.size() - 1);
  }

  // Reads one value of any kind; array and object call back here for their contents. start is the
  // offset of the first byte and end the offset just past the last, so [1] after one space has 1
  // and 4. Without tracking, node is not used.
  void value(Json& out, std::uint32_t node) {
    skip_ws();
    if (i >= s.size()) fail_peek("EOF while parsing a value");
    if (track) d.nodes_[node].start = i;
    char c = s[i];
    switch (c) {
      case 'n':
        ++i;
        ident("ull");
        out = nullptr;
        break;
      case 't':
        ++i;
        ident("rue");
        out = true;
        break;
      case 'f':
        ++i;
        ident("alse");
        out = false;
        break;
      case '-':
        ++i;
        number(false, out);
        break;
      case '"': {
        ++i;
        std::string str;
        string(str);
        out = std::move(str);
        break;
      }
      case '[':
        // Checked before the bracket is taken, so the recursion through value, array and object is
        // bounded: 127 levels pass and the 128th fails.
        if (++depth >= kMaxDepth) fail_peek("recursion limit exceeded");
        ++i;
        array(out, node);
        --depth;
        break;
      case '{':
        if (++depth >= kMaxDepth) fail_peek("recursion limit exceeded");
        ++i;
        object(out, node);
        --depth;
        break;
      default:
        if (c >= '0' && c <= '9') {
          // The first digit is left for number to read, unlike the minus sign above, which is
          // already consumed.
          number(true, out);
        } else {
          fail_peek("expected value");
        }
    }
    if (track) d.nodes_[node].end = i;
  }

  void ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      if (i >= s.size()) fail("EOF while parsing a value");
      // The character is consumed before it is compared, so for nulx the error names the x at
      // column 4.
      if (s[i++] != *p) fail("expected ident");
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Integer literals become unsigned (>= 0) or signed (< 0) integers; a fraction, an exponent,
  // -0 or an integer beyond the 64-bit range becomes a double.
  void number(bool positive, Json& out) {
    // Steps back over a consumed minus sign, so that the literal given to from_chars includes it.
    std::size_t begin = positive ? i : i - 1;
    if (i >= s.size()) fail("EOF while parsing a value");
    char c = s[i++];
    std::uint64_t mag = 0;
    bool overflow = false;
    if (c == '0') {
      // A leading zero must stand alone: 01 fails at column 2.
      if (i < s.size() && digit(s[i])) fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
      mag = static_cast<std::uint64_t>(c - '0');
      while (i < s.size() && digit(s[i])) {
        auto dgt = static_cast<std::uint64_t>(s[i] - '0');
        // Tested before multiplying, so mag never wraps. With mag at 1844674407370955161 a next
        // digit 5 gives exactly UINT64_MAX, while 6 sets overflow. Later digits are still consumed
        // so that the literal ends in the right place.
        if (mag > (UINT64_MAX - dgt) / 10) overflow = true;
        if (!overflow) mag = mag * 10 + dgt;
        ++i;
      }
    } else {
      fail("invalid number");
    }
    bool is_float = overflow;
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size()) fail_peek("EOF while parsing a value");
      if (!digit(s[i])) fail_peek("invalid number");
      while (i < s.size() && digit(s[i])) ++i;
      is_float = true;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size()) fail("EOF while parsing a value");
      if (!digit(s[i++])) fail("invalid number");
      while (i < s.size() && digit(s[i])) ++i;
      is_float = true;
    }
    if (!is_float) {
      if (positive) {
        out = mag;
        return;
      }
      // Zero is left out so that -0 goes on to become a double and keeps its sign. The bound lets
      // -9223372036854775808 through; the negation is unsigned because that magnitude does not fit
      // a positive int64.
      if (mag != 0 && mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out = static_cast<std::int64_t>(0 - mag);
        return;
      }
    }
    double v = 0;
    std::string_view lit = s.substr(begin, i - begin);
    auto [ptr, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports both overflow and underflow; underflow reads as zero.
      std::string copy(lit);
      errno = 0;
      // strtod tells the two apart: 1e999 comes back infinite and is refused, 1e-999 comes back as
      // 0 and is kept. It needs a terminated string, hence the copy.
      v = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(v)) fail("number out of range");
    } else if (ec != std::errc() || ptr != lit.data() + lit.size()) {
      fail("invalid number");
    }
    if (std::isinf(v)) fail("number out of range");
    out = v;
  }

  int hex_digit() {
    if (i >= s.size()) fail("EOF while parsing a string");
    int v = qm::text::hex_digit_value(s[i++]);
    if (v < 0) fail("invalid escape");
    return v;
  }

  unsigned hex4() {
    unsigned n = 0;
    // The most significant digit comes first: 00e9 gives 14 * 16 + 9 = 233.
    for (int k = 0; k < 4; ++k) n = n * 16 + static_cast<unsigned>(hex_digit());
    return n;
  }

  // Length of the valid UTF-8 sequence at s[j] (j < size), or 0.
  std::size_t utf8_len(std::size_t j) const {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(j);
    // The bound is tested before the byte, so a sequence cut off by the end of the text counts as
    // invalid.
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte sequences start at C2.
    if (c >= 0xC2 && c <= 0xDF) return cont(j + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(j + 1) || !cont(j + 2)) return 0;
      unsigned char c1 = b(j + 1);
      if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
      if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(j + 1) || !cont(j + 2) || !cont(j + 3)) return 0;
      unsigned char c1 = b(j + 1);
      // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
      // U+10FFFF.
      if (c == 0xF0 && c1 < 0x90) return 0;
      if (c == 0xF4 && c1 > 0x8F) return 0;
      return 4;
    }
    return 0;
  }

  // Starts just after the opening quote and returns just after the closing one, for keys and
  // values alike. Stretches without escapes are copied whole, and each escape begins a new
  // stretch.
  void string(std::string& out) {
    for (;;) {
      std::size_t run = i;
      while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++i;
          continue;
        }
        std::size_t n = utf8_len(i);
        if (n == 0) {
          // Taking the bad byte makes it the last one read, which is the one fail names.
          ++i;
          fail("invalid unicode code point");
        }
        i += n;
      }
      out.append(s.data() + run, i - run);
      if (i >= s.size()) fail("EOF while parsing a string");
      char c = s[i++];
      if (c == '"') return;
      if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (i >= s.size()) fail("EOF while parsing a string");
      char e = s[i++];
      if (detail::append_short_escape(out, e)) continue;
      if (e != 'u') fail("invalid escape");
      unsigned n = hex4();
      if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
      if (n >= 0xD800 && n <= 0xDBFF) {
        if (i >= s.size()) fail("EOF while parsing a string");
        if (s[i++] != '\\') fail("unexpected end of hex escape");
        if (i >= s.size()) fail("EOF while parsing a string");
        if (s[i++] != 'u') fail("unexpected end of hex escape");
        unsigned lo = hex4();
        if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
        n = 0x10000 + ((n - 0xD800) << 10) + (lo - 0xDC00);
      }
      qm::text::append_utf8(out, n);
    }
  }

  void array(Json& out, std::uint32_t node) {
    out = Json::array();
    auto& arr = out.get_ref<Json::array_t&>();
    skip_ws();
    if (i >= s.size()) fail_peek("EOF while parsing a list");
    if (s[i] == ']') {
      ++i;
      return;
    }
    for (;;) {
      arr.emplace_back();
      std::uint32_t child = 0;
      if (track) {
        child = new_node();
        // Child nodes are added in step with arr, so items[k] describes arr[k]; Value::item
        // depends on this. The parent is looked up by index after new_node, since adding a node
        // may move the others.
        d.nodes_[node].items.push_back(child);
      }
      // The slot is filled in place; the next emplace_back, which may move the array's storage,
      // comes only after this call returns.
      value(arr.back(), child);
      skip_ws();
      if (i >= s.size()) fail_peek("EOF while parsing a list");
      if (s[i] == ']') {
        ++i;
        return;
      }
      if (s[i] != ',') fail_peek("expected `,` or `]`");
      ++i;
      skip_ws();
      if (i >= s.size()) fail_peek("EOF while parsing a value");
      // Reported apart from a missing value: in [1,] the bracket at column 4 is named.
      if (s[i] == ']') fail_peek("trailing comma");
    }
  }

  void object(Json& out, std::uint32_t node) {
    out = Json::object();
    auto& obj = out.get_ref<Json::object_t&>();
    skip_ws();
    if (i >= s.size()) fail_peek("EOF while parsing an object");
    if (s[i] == '}') {
      ++i;
      return;
    }
    for (;;) {
      // i is inside the text here, because both ways into the loop have just checked it.
      if (s[i] != '"') fail_peek("key must be a string");
      ++i;
      std::string key;
      string(key);
      // The offset just past the key's closing quote, kept because errors about a repeated key
      // point there.
      std::size_t key_end = i;
      skip_ws();
      if (i >= s.size()) fail_peek("EOF while parsing an object");
      if (s[i] != ':') fail_peek("expected `:`");
      ++i;

      // An existing value is left alone and inserted is false. For {"a":1,"a":2}, Keep leaves 1 in
      // the tree and puts 2 in dups_, Replace leaves 2, and Refuse throws at column 10, the
      // closing quote of the second key.
      auto [it, inserted] = obj.try_emplace(key, nullptr);
      std::uint32_t child = 0;
      if (track) {
        child = new_node();
        Document::Member m;
        m.key = key;
        m.key_end = key_end;
        m.node = child;
        // This is the slot the repeat takes further down, so nothing may be added to dups_ between
        // here and there.
        if (!inserted) m.dup = static_cast<std::int32_t>(d.dups_.size());
        d.nodes_[node].members.push_back(std::move(m));
      }
      if (inserted) {
        value(it->second, child);
      } else if (mode == DupMode::Refuse) {
        d.length_ = s.size();
        throw Error("duplicate field `" + key + "`" + d.at(key_end));
      } else if (mode == DupMode::Replace) {
        it->second = nullptr;
        value(it->second, child);
      } else {
        // Keep the first occurrence in the tree; the repeat is kept aside for readers that
        // must refuse it. Parsed into a local first: nested repeats grow dups_ meanwhile.
        Json repeat;
        std::size_t slot = d.dups_.size();
        d.dups_.emplace_back();
        value(repeat, child);
        d.dups_[slot] = std::move(repeat);
      }

      skip_ws();
      if (i >= s.size()) fail_peek("EOF while parsing an object");
      if (s[i] == '}') {
        ++i;
        return;
      }
      if (s[i] != ',') fail_peek("expected `,` or `}`");
      ++i;
      skip_ws();
      if (i >= s.size()) fail_peek("EOF while parsing a value");
      if (s[i] == '}') fail_peek("trailing comma");
    }
  }

  void run() {
    std::uint32_t root = 0;
    if (track) root = new_node();
    value(d.root_, root);
    skip_ws();
    // Space may follow the value but nothing else: 1 2 fails at column 3.
    if (i < s.size()) fail_peek("trailing characters");
    d.length_ = s.size();
  }
};

// Accepts repeated keys and keeps positions, so that a reader can decide later which repeats to
// refuse.
Document parse_document(std::string_view text) {
  Document d;
  DocumentBuilder b{text, 0, d, DupMode::Keep, true};
  b.run();
  return d;
}

// A repeated key at any depth throws. No nodes are recorded, but line feeds are, so errors still
// carry a line and column.
Json parse_strict(std::string_view text) {
  Document d;
  DocumentBuilder b{text, 0, d, DupMode::Refuse, false};
  b.run();
  return std::move(d).take();
}

// The last of several equal keys wins, at every depth.
Json parse_value(std::string_view text) {
  Document d;
  DocumentBuilder b{text, 0, d, DupMode::Replace, false};
  b.run();
  return std::move(d).take();
}

// ---- texts -------------------------------------------------------------------------------

std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  auto length = static_cast<int>(digits.size());
  // For 0.00015 the digits are 15 and exp10 is -4, so k = -4 - 1 = -5 and kk = 2 - 5 = -3.
  int k = exp10 - (length - 1);  // value = digits * 10^k
  int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  // kk picks the layout. 1500 has k = 2 and kk = 4 and gives 1500.0; 12.5 has kk = 2 and gives
  // 12.5; 0.00015 has kk = -3 and gets three zeros after the point. Outside these ranges an
  // exponent is written: 1e16 has kk = 17, and 1e-6 has kk = -5.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    // The added fraction keeps a whole double a double when the text is read again.
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

// Writes compact text, without spaces, for both tree types. It recurses once per level, so the
// depth of the tree is the depth of the stack used.
template <class J>
void dump_to(const J& j, std::string& out) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += j.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(j.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(j.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      double v = j.template get<double>();
      // JSON has no form for NaN or the infinities, so they become null.
      out += std::isfinite(v) ? format_float(v) : "null";
      break;
    }
    case nlohmann::json::value_t::string: {
      out += '"';
      for (unsigned char c : j.template get_ref<const std::string&>()) {
        if (c < 0x20 || c == '"' || c == '\\')
          json::append_escape(out, c);
        else
          out += static_cast<char>(c);
      }
      out += '"';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : j) {
        if (!first) out += ',';
        first = false;
        dump_to(item, out);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // The key is wrapped as a string value to get the same quoting and escaping as any other
        // string.
        dump_to(J(it.key()), out);
        out += ':';
        dump_to(it.value(), out);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::binary:
      out += "null";
      break;
  }
}

}  // namespace

std::string describe(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return j.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(j.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + text::debug_quote(j.get_ref<const std::string&>(), text::NulEscape::BackslashZero);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string dump(const Json& j) {
  std::string out;
  dump_to(j, out);
  return out;
}

std::string dump(const OrderedJson& j) {
  std::string out;
  dump_to(j, out);
  return out;
}

// ---- Value -------------------------------------------------------------------------------

std::string Value::where_end() const {
  // A Value without a document has no offsets, so its messages simply end without a place.
  return doc_ ? doc_->at(doc_->nodes_[node_].end) : std::string();
}

std::string Value::where_found() const {
  if (!doc_) return {};
  const auto& n = doc_->nodes_[node_];
  // A container is reported where it opens, a scalar at its last character: in {"a":[1]} the array
  // gives column 5, in {"a":12} the number gives column 7.
  return doc_->at(j_->is_array() || j_->is_object() ? n.start : n.end);
}

void Value::fail_type(std::string_view expected) const {
  throw Error("invalid type: " + describe(*j_) + ", expected " + std::string(expected) +
              where_found());
}

void Value::fail_value(std::string_view found, std::string_view expected) const {
  throw Error("invalid value: " + std::string(found) + ", expected " + std::string(expected) +
              where_end());
}

void Value::fail(std::string_view message) const { throw Error(std::string(message) + where_end()); }

Json Value::to_json() const {
  // Without repeats the tree is already complete and is copied. Otherwise it is rebuilt through
  // members, where a later assignment replaces an earlier one: {"a":1,"a":2} gives a = 2 although
  // the tree itself holds 1.
  if (!doc_ || doc_->dups_.empty()) return *j_;
  if (j_->is_array()) {
    Json out = Json::array();
    for (std::size_t i = 0; i < j_->size(); ++i) out.push_back(item(i).to_json());
    return out;
  }
  if (j_->is_object()) {
    Json out = Json::object();
    members([&](const std::string& key, const Value& v) { out[key] = v.to_json(); });
    return out;
  }
  return *j_;
}

Value Value::item(std::size_t i) const {
  // i must be below the array's size; it selects the element and its node alike.
  if (doc_) return Value(&(*j_)[i], doc_, doc_->nodes_[node_].items[i]);
  return Value((*j_)[i]);
}

std::string Value::where_peek_item(std::size_t i) const {
  if (!doc_) return {};
  // start counts from 0 and columns from 1: in [1,2] item 1 starts at offset 3 and is reported as
  // column 4.
  return doc_->at(doc_->nodes_[doc_->nodes_[node_].items[i]].start + 1);
}

void Value::members(const std::function<void(const std::string&, const Value&)>& fn) const {
  if (!doc_) {
    // Without a document each key comes once, in the tree's order; with one, members come as
    // written, repeats included.
    for (auto it = j_->begin(); it != j_->end(); ++it) fn(it.key(), Value(it.value()));
    return;
  }
  for (const auto& m : doc_->nodes_[node_].members) {
    // The tree holds only the first occurrence, so a repeat's value comes from its slot in dups_.
    // m.node belongs to this occurrence either way, so errors inside a repeat point at the repeat.
    const Json* child = m.dup < 0 ? &j_->find(m.key).value() : &doc_->dups_[static_cast<std::size_t>(m.dup)];
    fn(m.key, Value(child, doc_, m.node));
  }
}

std::size_t read_variant(const Value& v, std::initializer_list<std::string_view> names) {
  if (!v.json().is_string()) v.fail_type("string or map");
  const auto& s = v.json().get_ref<const std::string&>();
  std::size_t idx = 0;
  for (auto n : names) {
    // The result is the name's place in names, so callers depend on the order of that list. The
    // comparison is exact, including case.
    if (n == s) return idx;
    ++idx;
  }
  std::string msg = "unknown variant `" + s + "`, ";
  if (names.size() == 0) {
    msg += "there are no variants";
  } else if (names.size() == 1) {
    msg += "expected `" + std::string(*names.begin()) + "`";
  } else {
    msg += "expected one of ";
    bool first = true;
    for (auto n : names) {
      if (!first) msg += ", ";
      first = false;
      msg += "`" + std::string(n) + "`";
    }
  }
  v.fail(msg);
}

// ---- Record ------------------------------------------------------------------------------

Record::Record(const Value& v, std::string_view name) : v_(v), name_(name) {
  // An object supplies fields by name; an array supplies them by position, in the order of the
  // take calls.
  if (v.json().is_object()) {
    array_ = false;
  } else if (v.json().is_array()) {
    array_ = true;
  } else {
    v.fail_type("struct " + name_);
  }
}

void Record::record_failure(std::size_t rank, std::string message) {
  // The lowest rank wins, so the failure kept is the one earliest in the input, whatever order the
  // fields are taken in. On equal ranks the first one recorded stays.
  if (failed_rank_ && *failed_rank_ <= rank) return;
  failed_rank_ = rank;
  failure_ = std::move(message);
}

std::optional<Value> Record::take(std::string_view key, Kind kind) {
  // Counted even when the field is absent: for an array this is the element's position, and finish
  // reads the total as the expected length. Take each field once, in a fixed order, and go on
  // after a failure.
  std::size_t index = fields_++;
  if (array_) {
    if (failed_rank_ || short_at_) return std::nullopt;
    if (index >= v_.size()) {
      // In an array any kind but Default must be present, whereas in an object only Required must.
      if (kind != Kind::Default) short_at_ = index;
      return std::nullopt;
    }
    last_rank_ = index;
    return v_.item(index);
  }

  const Json& obj = v_.json();
  if (v_.doc_) {
    const auto& members = v_.doc_->nodes_[v_.node_].members;
    std::optional<std::size_t> first;
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (members[m].key != key) continue;
      if (!first) {
        first = m;
        continue;
      }
      // Ranked by the repeat's own place, since that is where the input goes wrong. The first
      // occurrence is still returned below, and finish throws.
      record_failure(m, "duplicate field `" + std::string(key) + "`" +
                            v_.doc_->at(members[m].key_end));
      break;
    }
    if (first) {
      last_rank_ = *first;
      const auto& m = members[*first];
      return Value(&obj.find(m.key).value(), v_.doc_, m.node);
    }
  } else {
    auto it = obj.find(key);
    if (it != obj.end()) {
      // A plain object is visited in key order, so the rank is the key's place in that order.
      last_rank_ = static_cast<std::size_t>(std::distance(obj.begin(), it));
      return Value(it.value());
    }
  }
  // Only the first missing field is kept; it has no rank, because it has no place in the input.
  if (kind == Kind::Required && !missing_) missing_ = std::string(key);
  return std::nullopt;
}

void Record::finish() {
  // Call this after the last take, since failures noted there surface only here. A ranked failure
  // goes before a wrong length or a missing field.
  if (failed_rank_) throw Error(failure_);
  if (array_) {
    if (short_at_) {
      // Two required fields taken from [1] give invalid length 1, with 2 elements expected.
      throw Error("invalid length " + std::to_string(*short_at_) + ", expected struct " + name_ +
                  " with " + std::to_string(fields_) + (fields_ == 1 ? " element" : " elements") +
                  v_.where_end());
    }
    if (fields_ < v_.size()) {
      // fields_ is also the index of the first element that no take reached, so the error points
      // at it.
      if (v_.doc_) throw Error("trailing characters" + v_.where_peek_item(fields_));
      throw Error("invalid length " + std::to_string(v_.size()) +
                  ", expected fewer elements in array");
    }
    return;
  }
  if (missing_) throw Error("missing field `" + *missing_ + "`" + v_.where_end());
}

}  // namespace qm::json
