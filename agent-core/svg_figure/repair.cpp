/*
 * Scans the source once from left to right, keeping a stack of open element names and the position
 * where usable text ends. When a construct has no end yet, the scan stops and the cut is put at
 * its "<". That construct was never pushed, so the stack matches the kept text and can be closed
 * from the top down. For example, `<svg><g><rect x="1` becomes `<svg><g></g></svg>`.
 */
#include "agent-core/svg_figure/repair.h"

#include <utility>
#include <vector>

#include "agent-core/svg_figure/tree.h"

namespace qm::svg {

namespace {

// `i` must be inside `s`. `length` receives the byte length of the white space found and is 1 when
// there is none.
bool is_unicode_space_at(std::string_view s, std::size_t i, std::size_t& length) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  length = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  // The non-ASCII white space a tag name could be followed by (NEL, NBSP, U+1680, U+2000-U+200A,
  // U+2028, U+2029, U+202F, U+205F, U+3000).
  auto rest = s.substr(i);
  auto is = [&](std::string_view seq) {
    if (rest.starts_with(seq)) {
      length = seq.size();
      return true;
    }
    return false;
  };
  if (is("\xC2\x85") || is("\xC2\xA0") || is("\xE1\x9A\x80") || is("\xE2\x80\xA8") ||
      is("\xE2\x80\xA9") || is("\xE2\x80\xAF") || is("\xE2\x81\x9F") || is("\xE3\x80\x80")) {
    return true;
  }
  // U+2000 to U+200A share the first two UTF-8 bytes and differ only in the third, 80 to 8A.
  if (rest.size() >= 3 && static_cast<unsigned char>(rest[0]) == 0xE2 &&
      static_cast<unsigned char>(rest[1]) == 0x80 && static_cast<unsigned char>(rest[2]) >= 0x80 &&
      static_cast<unsigned char>(rest[2]) <= 0x8A) {
    length = 3;
    return true;
  }
  return false;
}

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts a prefixed root such as "x:svg" as well as the plain name.
bool names_root(std::string_view name) { return name == "svg" || name.ends_with(":svg"); }

}  // namespace

std::optional<std::string> repair_streaming_svg(std::string_view s) {
  // The names are views into `s`, so nothing is copied until the output is built.
  std::vector<std::string_view> stack;
  bool root_seen = false;
  std::size_t cut = s.size();
  std::size_t i = 0;
  for (;;) {
    std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      std::size_t amp = s.find('&', i);
      if (amp != std::string_view::npos && s.find(';', amp + 1) == std::string_view::npos) cut = amp;
      break;
    }
    auto remaining = [&](std::string_view p) { return s.substr(lt, p.size()) == p; };
    // Comments, CDATA and processing instructions come before the general tag scan because their
    // content may hold quotes or ">" that would mislead it.
    if (remaining("<!--")) {
      std::size_t end = s.find("-->", lt + 4);
      if (end == std::string_view::npos) {
        cut = lt;
        break;
      }
      i = end + 3;
      continue;
    }
    if (remaining("<![CDATA[")) {
      std::size_t end = s.find("]]>", lt + 9);
      if (end == std::string_view::npos) {
        cut = lt;
        break;
      }
      i = end + 3;
      continue;
    }
    if (remaining("<?")) {
      std::size_t end = s.find("?>", lt + 2);
      if (end == std::string_view::npos) {
        cut = lt;
        break;
      }
      i = end + 2;
      continue;
    }
    if (lt + 1 >= s.size()) {
      cut = lt;
      break;
    }
    const char opening = s[lt + 1];
    if (opening == '>') {
      i = lt + 2;
      continue;
    }
    if (lt + 2 >= s.size()) {
      cut = lt;
      break;
    }
    // The loop below starts after this character, so a quote here has to be noted beforehand.
    char quote = (opening == '"' || opening == '\'') ? opening : 0;
    bool bracket = false;
    std::size_t end = std::string_view::npos;
    // A ">" inside quotes, or inside the bracketed part of a "<!" declaration, does not end the
    // tag: `<path d="a>b"/>` ends at its last character.
    for (std::size_t k = lt + 2; k < s.size(); ++k) {
      char c = s[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[' && opening == '!') {
        bracket = true;
      } else if (c == ']') {
        bracket = false;
      } else if (c == '>' && !bracket) {
        end = k;
        break;
      }
    }
    if (end == std::string_view::npos) {
      cut = lt;
      break;
    }
    std::string_view tag = s.substr(lt, end - lt + 1);
    if (opening == '/') {
      std::string_view name = trim_ascii(tag.substr(2, tag.size() - 3));
      // Closes the nearest open element of that name together with all opened inside it: with svg,
      // g, text on the stack, "</g>" leaves svg. An end tag without a match changes nothing.
      for (std::size_t k = stack.size(); k-- > 0;) {
        if (stack[k] == name) {
          stack.resize(k);
          break;
        }
      }
    } else if (opening != '!' && opening != '?') {
      std::size_t k = 1;
      std::size_t space_length = 0;
      while (k < tag.size() && tag[k] != '/' && tag[k] != '>' && !is_unicode_space_at(tag, k, space_length)) ++k;
      std::string_view name = tag.substr(1, k - 1);
      if (!name.empty()) {
        // A self-closing tag leaves nothing to close, though it can still count as the root.
        if (tag[tag.size() - 2] != '/') stack.push_back(name);
        if (names_root(name)) root_seen = true;
      }
    }
    i = end + 1;
  }
  if (!root_seen) return std::nullopt;
  std::string out;
  out.reserve(cut + 8 * stack.size());
  out.append(s.substr(0, cut));
  for (std::size_t k = stack.size(); k-- > 0;) {
    out += "</";
    out += stack[k];
    out += '>';
  }
  return out;
}

}  // namespace qm::svg
