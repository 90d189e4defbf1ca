/*
 * Turns SVG text into an element tree, settles the root's size and defaults, and writes a tree
 * back as text. parse_svg_tree checks the bytes first, then pulls events one at a time from Reader
 * and builds the tree on a stack of open elements; an element joins its parent when its end tag
 * arrives. Syntax errors inside Reader travel as ReadError and leave parse_svg_tree as a
 * ParseFailure. normalize_svg_root edits the tree in place, so it has to run before
 * write_svg_element for its changes to show in the output.
 */
#include "agent-core/svg_figure/tree.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/text/utf8.h"
#include "platform/text/utf8_lossy.h"

namespace qm::svg {

// The returned pointer aims into the attributes vector, so adding an attribute or replacing the
// vector can leave it dangling.
const std::string* SvgElement::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

// "svg:rect" gives "rect", and a name without a colon comes back whole. The result is a view into
// the argument's storage.
std::string_view local_name(std::string_view name) {
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Joins text that arrives in pieces, so two text nodes never end up side by side through this
// function: "a<!-- x -->b" becomes the single node "ab".
void append_text(SvgElement& element, std::string_view text) {
  if (text.empty()) return;
  if (!element.children.empty()) {
    if (std::string* last = element.children.back().text()) {
      last->append(text);
      return;
    }
  }
  element.children.push_back(SvgNode{std::string(text)});
}

// An existing attribute keeps its place in the order and a new one goes last, so names that were
// unique stay unique.
void set_attribute(SvgElement& element, std::string_view name, std::string_view value) {
  for (auto& [k, v] : element.attributes) {
    if (k == name) {
      v = value;
      return;
    }
  }
  element.attributes.emplace_back(std::string(name), std::string(value));
}

namespace {

// ---- a strict XML pull reader ---------------------------------------------------------------

struct Event {
  // Empty stands for a self-closing tag such as <path/>; no End event follows it, so the consumer
  // has to finish the element at once.
  enum class Type { Start, Empty, End, Text, Eof } type;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // decoded character data
  // Outside the root only literal white space may stand; references and CDATA sections there
  // are ignored.
  bool literal_content = false;
};

// Not derived from std::exception, so a handler for that type would miss it; parse_svg_tree
// catches it by its own type.
class ReadError {
 public:
  explicit ReadError(std::string m) : message(std::move(m)) {}
  std::string message;
};

// The four white space characters of XML. std::isspace would also accept vertical tab and form
// feed.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// In UTF-8, bytes of a multi-byte character are all 0x80 or above, so non-ASCII names pass byte by
// byte without being decoded.
bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Leaves out NUL and most other control characters, the surrogates D800 to DFFF, and FFFE and
// FFFF, so "&#0;" resolves to nothing.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The character of a reference body ("#65", "#x41", "lt"), or nullopt when it names no known
// character (another entity, or a number that is no XML character).
std::optional<std::string> resolve_reference(std::string_view body) {
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "amp") return "&";
  if (body == "apos") return "'";
  if (body == "quot") return "\"";
  if (body.size() >= 2 && body[0] == '#') {
    std::uint32_t value = 0;
    std::string_view digits = body.substr(1);
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    // Eight digits fit in 32 bits in either base (FFFFFFFF at most), so the conversion below
    // cannot overflow.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character it cannot use, so the end pointer must be compared
    // too: "4g" would otherwise pass as 4. For "#x41" the value is 65 and the result is "A".
    if (ec != std::errc() || ptr != digits.data() + digits.size() || !is_xml_char(value)) return std::nullopt;
    std::string out;
    text::append_utf8(out, value);
    return out;
  }
  return std::nullopt;
}

// Tests the form of a reference, not whether it is known: "nbsp" and "#99999999" pass here though
// resolve_reference returns nullopt for them, while "#xZZ" and " b" fail.
bool is_reference_name(std::string_view body) {
  if (body.empty()) return false;
  if (body[0] == '#') {
    if (body.size() < 2) return false;
    std::string_view d = body.substr(1);
    bool hex = d[0] == 'x';
    if (hex) d.remove_prefix(1);
    if (d.empty()) return false;
    for (char c : d) {
      if (!(std::isdigit(static_cast<unsigned char>(c)) || (hex && std::isxdigit(static_cast<unsigned char>(c))))) return false;
    }
    return true;
  }
  if (!is_name_start(static_cast<unsigned char>(body[0]))) return false;
  for (char c : body) {
    if (!is_name_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Holds a view of the text, so the text must outlive the reader. The position i_ moves forward
// through it, and each call to next() continues where the last one stopped.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Event next() {
    if (i_ >= s_.size()) return {Event::Type::Eof, {}, {}, {}};
    if (s_[i_] != '<') return text_event();
    // The order of these tests matters: comments and CDATA sections also begin with "<!", so they
    // must be recognised before the general declaration case.
    if (starts("<!--")) {
      // The search starts after the opening "<!--", so its own dashes cannot serve as the end of
      // the comment.
      std::size_t end = s_.find("-->", i_ + 4);
      if (end == std::string_view::npos) fail("unterminated comment");
      i_ = end + 3;
      return next_skipping();
    }
    if (starts("<![CDATA[")) {
      std::size_t end = s_.find("]]>", i_ + 9);
      if (end == std::string_view::npos) fail("unterminated CDATA section");
      // References are not resolved in a CDATA section: "&amp;" stays five characters, and the
      // writer later escapes its ampersand again.
      Event e{Event::Type::Text, {}, {}, normalize_line_ends(s_.substr(i_ + 9, end - i_ - 9)), false};
      i_ = end + 3;
      return e;
    }
    // The XML declaration takes this path as well, so an encoding named in it has no effect.
    if (starts("<?")) {
      std::size_t end = s_.find("?>", i_ + 2);
      if (end == std::string_view::npos) fail("unterminated processing instruction");
      i_ = end + 2;
      return next_skipping();
    }
    if (starts("<!")) {
      skip_declaration();
      return next_skipping();
    }
    if (starts("</")) return end_tag();
    return start_tag();
  }

  // Reports the position i_ has at the time, which is often the start of the construct being read
  // rather than the exact offending byte.
  [[noreturn]] void fail(const std::string& what) const {
    throw ReadError(what + " at byte " + std::to_string(i_));
  }

 private:
  // Comments and declarations yield no event of their own.
  Event next_skipping() { return next(); }

  bool starts(std::string_view p) const { return s_.substr(i_, p.size()) == p; }

  // "\r\n" and a lone "\r" both become one "\n": "a\r\nb\rc" turns into "a\nb\nc".
  static std::string normalize_line_ends(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] == '\r') {
        out += '\n';
        if (k + 1 < raw.size() && raw[k + 1] == '\n') ++k;
      } else {
        out += raw[k];
      }
    }
    return out;
  }

  void skip_declaration() {
    // "<!" + a DOCTYPE or another declaration; an internal subset in brackets is skipped whole
    // and nothing it declares is ever used.
    std::size_t k = i_ + 2;
    // In <!DOCTYPE svg [<!ENTITY a "x>">]> the first '>' is inside quotes and the second inside
    // brackets, so only the last one ends the declaration.
    int bracket = 0;
    char quote = 0;
    for (; k < s_.size(); ++k) {
      char c = s_[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++bracket;
      } else if (c == ']') {
        // A stray ']' must not take the count below zero, or the closing '>' would no longer be
        // recognised.
        if (bracket > 0) --bracket;
      } else if (c == '>' && bracket == 0) {
        i_ = k + 1;
        return;
      }
    }
    fail("unterminated declaration");
  }

  std::string name() {
    std::size_t start = i_;
    if (i_ >= s_.size() || !is_name_start(static_cast<unsigned char>(s_[i_]))) fail("invalid name");
    while (i_ < s_.size() && is_name_char(static_cast<unsigned char>(s_[i_]))) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  void skip_space() {
    while (i_ < s_.size() && is_xml_space(s_[i_])) ++i_;
  }

  // White space may follow the name, as in "</g >", but nothing else. Whether the name matches the
  // open element is checked in parse_svg_tree.
  Event end_tag() {
    i_ += 2;
    Event e{Event::Type::End, name(), {}, {}};
    skip_space();
    if (i_ >= s_.size() || s_[i_] != '>') fail("malformed end tag");
    ++i_;
    return e;
  }

  Event start_tag() {
    ++i_;
    Event e{Event::Type::Start, name(), {}, {}};
    for (;;) {
      // Remembered before the space is skipped, because it is needed only if an attribute follows:
      // <g> and <g/> need none, but a="1"b="2" is refused.
      bool spaced = i_ < s_.size() && is_xml_space(s_[i_]);
      skip_space();
      if (i_ >= s_.size()) fail("unterminated tag");
      if (s_[i_] == '>') {
        ++i_;
        return e;
      }
      if (s_[i_] == '/') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '>') {
          i_ += 2;
          e.type = Event::Type::Empty;
          return e;
        }
        fail("malformed tag");
      }
      if (!spaced) fail("missing space before attribute");
      std::string key = name();
      skip_space();
      if (i_ >= s_.size() || s_[i_] != '=') fail("attribute without value");
      ++i_;
      skip_space();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) fail("attribute value not quoted");
      char quote = s_[i_++];
      // Looks for the same quote character that opened the value, so the other kind may stand
      // inside it.
      std::size_t end = s_.find(quote, i_);
      if (end == std::string_view::npos) fail("unterminated attribute value");
      std::string_view raw = s_.substr(i_, end - i_);
      // Checked on the raw text before references are resolved, so "&lt;" in a value is still
      // accepted.
      if (raw.find('<') != std::string_view::npos) fail("'<' in attribute value");
      std::string value = attribute_value(raw);
      for (const auto& [k, v] : e.attributes) {
        if (k == key) fail("duplicate attribute " + key);
      }
      e.attributes.emplace_back(std::move(key), std::move(value));
      // The position moves past the value only now; an error in the value or a duplicate name is
      // therefore reported at the start of the value.
      i_ = end + 1;
    }
  }

  // A literal tab or line break becomes a space, and "\r\n" becomes a single one, but "&#10;"
  // yields a real newline. Unlike text content, a value with an unknown entity is refused instead
  // of keeping it as written.
  std::string attribute_value(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
      char c = raw[k];
      if (c == '\r') {
        out += ' ';
        if (k + 1 < raw.size() && raw[k + 1] == '\n') ++k;
      } else if (c == '\t' || c == '\n') {
        out += ' ';
      } else if (c == '&') {
        std::size_t semi = raw.find(';', k + 1);
        if (semi == std::string_view::npos) fail("'&' without ';' in attribute value");
        auto resolved = resolve_reference(raw.substr(k + 1, semi - k - 1));
        if (!resolved) fail("unknown entity in attribute value");
        out += *resolved;
        k = semi;
      } else {
        out += c;
      }
    }
    return out;
  }

  Event text_event() {
    std::size_t end = s_.find('<', i_);
    if (end == std::string_view::npos) end = s_.size();
    std::string_view raw = s_.substr(i_, end - i_);
    std::string out;
    out.reserve(raw.size());
    bool literal = false;
    for (std::size_t k = 0; k < raw.size(); ++k) {
      char c = raw[k];
      // A reference does not count as literal, and the jump to its semicolon keeps its body from
      // being looked at here.
      if (!is_xml_space(c) && c != '&') literal = true;
      if (c == '&') {
        std::size_t semi = raw.find(';', k + 1);
        if (semi == std::string_view::npos) fail("'&' that starts no reference");
        std::string_view body = raw.substr(k + 1, semi - k - 1);
        if (!is_reference_name(body)) fail("'&' that starts no reference");
        auto resolved = resolve_reference(body);
        // An unknown reference stays as written; the writer escapes its ampersand.
        out += resolved ? *resolved : "&" + std::string(body) + ";";
        k = semi;
      } else if (c == '\r') {
        out += '\n';
        if (k + 1 < raw.size() && raw[k + 1] == '\n') ++k;
      } else {
        out += c;
      }
    }
    // Moved only once the whole run is read, so a bad reference is reported at the start of the
    // text run.
    i_ = end;
    return {Event::Type::Text, {}, {}, std::move(out), literal};
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

// The result holds either a root or a failure, never both: every failure goes through the lambda
// below, which drops a root already built.
ParseResult parse_svg_tree(std::string_view text) {
  ParseResult result;
  // Owns the elements whose end tag is still to come; a parent does not hold a child until that
  // child is closed. With 64 elements open, one more is refused, even a self-closing one.
  std::vector<std::unique_ptr<SvgElement>> stack;
  // Counts every element begun, wherever it stands in the tree, so 10,000 are accepted and the
  // next one is refused.
  std::size_t created = 0;
  auto fail = [&](ParseFailure::Kind kind, std::string message = {}) {
    result.root.reset();
    result.failure = ParseFailure{kind, std::move(message)};
    return std::move(result);
  };
  // A document is well-formed UTF-8 without the C0 controls XML excludes; anything else is
  // refused before a single element is built.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        return fail(ParseFailure::Kind::Parse, "invalid character at byte " + std::to_string(i));
      }
      ++i;
      continue;
    }
    const text::Utf8Step step = text::utf8_step(text, i);
    if (step.length == 0) return fail(ParseFailure::Kind::Parse, "invalid UTF-8 at byte " + std::to_string(i));
    i += step.length;
  }
  Reader reader(text);
  try {
    for (;;) {
      Event e = reader.next();
      switch (e.type) {
        case Event::Type::Start:
        case Event::Type::Empty: {
          // Once the root has closed the stack is empty again, so a further element here would be
          // a second root.
          if (stack.empty() && result.root) return fail(ParseFailure::Kind::Parse, "content after the root element");
          // Limits before the element is built.
          if (created + 1 > kMaxElements || stack.size() >= kMaxDepth) return fail(ParseFailure::Kind::TooLarge);
          ++created;
          auto element = std::make_unique<SvgElement>();
          element->name = std::move(e.name);
          element->attributes = std::move(e.attributes);
          if (e.type == Event::Type::Start) {
            stack.push_back(std::move(element));
          } else if (stack.empty()) {
            result.root = std::move(element);
          } else {
            stack.back()->children.push_back(SvgNode{std::move(element)});
          }
          break;
        }
        case Event::Type::End: {
          if (stack.empty()) return fail(ParseFailure::Kind::Parse, "unmatched end tag");
          // Compares the qualified names exactly, so prefix and letter case must agree.
          if (stack.back()->name != e.name) {
            return fail(ParseFailure::Kind::Parse, "end tag </" + e.name + "> does not match <" + stack.back()->name + ">");
          }
          // Ownership has to be taken before pop_back, which destroys the stack slot.
          std::unique_ptr<SvgElement> done = std::move(stack.back());
          stack.pop_back();
          if (stack.empty()) {
            result.root = std::move(done);
          } else {
            stack.back()->children.push_back(SvgNode{std::move(done)});
          }
          break;
        }
        case Event::Type::Text:
          if (stack.empty()) {
            if (e.literal_content) return fail(ParseFailure::Kind::Parse, "text outside the root element");
          } else {
            append_text(*stack.back(), e.text);
          }
          break;
        case Event::Type::Eof:
          if (!stack.empty()) return fail(ParseFailure::Kind::Parse, "unclosed element");
          // Reached by input that is empty or holds nothing but white space, comments and
          // declarations; it has its own kind, apart from syntax errors.
          if (!result.root) return fail(ParseFailure::Kind::NoRoot);
          return result;
      }
    }
  } catch (const ReadError& error) {
    return fail(ParseFailure::Kind::Parse, error.message);
  }
}

// Appends to out. A carriage return is written as a reference in both modes because a reader would
// turn a raw one into a newline; in attributes the same goes for tab and newline, which would come
// back as spaces.
void escape_svg_text(std::string_view text, bool attribute, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      default: out += c;
    }
  }
}

void write_svg_element(const SvgElement& element, std::string& out) {
  // Depth is bounded by the parser's limit, so recursion here is bounded too.
  out += '<';
  // Names are written without escaping, unlike values and text, so whoever changes a name in the
  // tree must keep it a valid XML name.
  out += element.name;
  for (const auto& [k, v] : element.attributes) {
    out += ' ';
    out += k;
    out += "=\"";
    escape_svg_text(v, true, out);
    out += '"';
  }
  // An element without children takes the short form, so "<g></g>" is written back as "<g/>".
  if (element.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const SvgNode& child : element.children) {
    if (const std::string* t = child.text()) {
      escape_svg_text(*t, false, out);
    } else {
      // The pointer is followed without a test, so a node that is not text must hold an element,
      // as those built by the parser do.
      write_svg_element(*child.element(), out);
    }
  }
  out += "</";
  out += element.name;
  out += '>';
}

namespace {

std::string_view tree_trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A decimal floating-point number, whole text ("1e3", ".5", "+2", "inf", "NaN" too); no hex.
std::optional<double> read_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) return std::nullopt;
  // std::from_chars accepts a leading minus but not a plus, so the plus is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // "1e999" is read as infinity rather than refused here; normalize_svg_root then turns it down in
  // its range test.
  if (ec == std::errc::result_out_of_range) {
    return s.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Plain notation writes a million as "1000000", not "1e+06". The buffer has to hold hundreds of
// digits because the value arrives before its range is tested.
std::string plain_number(double v) {
  // Shortest round-trip digits in plain notation.
  char buf[512];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

}  // namespace

// Changes the root as it goes: when a message is returned, the name has been set and width and
// height are already gone, so the tree is not restored on failure.
std::variant<RootSize, std::string> normalize_svg_root(SvgElement& root, std::string_view foreground) {
  root.name = "svg";
  std::optional<std::string> width, height;
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& attr : root.attributes) {
    if (attr.first == "width") {
      width = std::move(attr.second);
    } else if (attr.first == "height") {
      height = std::move(attr.second);
    } else {
      kept.push_back(std::move(attr));
    }
  }
  // Drops width and height from the output even when a viewBox is present, which leaves the
  // viewBox to carry the size. The old list was moved from, so it must be replaced here.
  root.attributes = std::move(kept);
  RootSize size;
  // An existing viewBox decides alone; width and height are then not read, and a malformed one is
  // an error instead of falling back to them.
  if (const std::string* view_box = root.attribute("viewBox")) {
    std::vector<double> numbers;
    std::size_t k = 0;
    const std::string& v = *view_box;
    while (k < v.size()) {
      auto separator = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ','; };
      while (k < v.size() && separator(v[k])) ++k;
      std::size_t start = k;
      while (k < v.size() && !separator(v[k])) ++k;
      // Separators at the end of the value leave an empty piece, which is skipped: "0 0 300,150 "
      // still gives four numbers.
      if (k == start) continue;
      auto n = read_number(std::string_view(v).substr(start, k - start));
      if (!n) return std::string("invalid viewBox");
      numbers.push_back(*n);
    }
    if (numbers.size() != 4) return std::string("invalid viewBox");
    // The last two numbers are the width and height. The first two, the origin, need only parse
    // and are not range-checked.
    size = {numbers[2], numbers[3]};
  } else {
    auto read_length = [](const std::optional<std::string>& raw) -> std::optional<double> {
      if (!raw) return std::nullopt;
      std::string_view t = tree_trim(*raw);
      // "300", "300px" and "300 px" all give 300. Other units, such as "50%" or "10em", do not
      // read as a number and end in "missing viewBox".
      if (t.size() >= 2 && t.ends_with("px")) t = tree_trim(t.substr(0, t.size() - 2));
      return read_number(t);
    };
    auto w = read_length(width);
    auto h = read_length(height);
    if (!w || !h) return std::string("missing viewBox");
    size = {*w, *h};
    // width="300px" with height="150" gives the viewBox "0 0 300 150".
    set_attribute(root, "viewBox", "0 0 " + plain_number(*w) + " " + plain_number(*h));
  }
  // read_number accepts "inf" and "NaN", so finiteness is tested as well as the bounds, which are
  // inclusive: 1 and 10,000 both pass.
  auto in_range = [](double d) { return std::isfinite(d) && d >= 1 && d <= 10'000; };
  if (!in_range(size.width) || !in_range(size.height)) return std::string("viewBox size out of range");
  // Shapes painted with currentColor inherit this value; a colour the root already has is kept.
  if (!root.attribute("color")) set_attribute(root, "color", foreground);
  if (!root.attribute("font-family")) {
    set_attribute(root, "font-family", "-apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif");
  }
  root.attributes.insert(root.attributes.begin(), {"xmlns", "http://www.w3.org/2000/svg"});
  return size;
}

}  // namespace qm::svg
