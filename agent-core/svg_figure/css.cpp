/*
 * Filters CSS by rebuilding it: text is cut into rules and declarations, and only pieces that pass
 * the checks are copied to a new string. A whole stylesheet loses its comments first, then goes
 * through sanitize_rules, which calls itself for nested conditional groups and hands plain rule
 * bodies to sanitize_declarations. Style attributes enter at sanitize_declarations directly. Both
 * routes judge values with is_safe_css_value and share one SanitizeState, which tallies removals
 * and remembers whether animation was seen.
 */
#include <array>
#include <optional>

#include "agent-core/svg_figure/sanitize.h"

namespace qm::svg {

namespace {

std::string css_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view css_trim(std::string_view s) {
  while (!s.empty() && is_css_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_css_space(s.back())) s.remove_suffix(1);
  return s;
}

// Written in lower case because they are searched for in lowered text. The entries ending in "("
// match only a function call, so the plain word "element" passes.
constexpr std::array<std::string_view, 9> kBannedSubstrings{
    "expression(", "image(", "image-set(", "cross-fade(", "element(",
    "src(",        "javascript:", "vbscript:", "@import"};
constexpr std::array<std::string_view, 3> kBannedProperties{"cursor", "behavior", "-moz-binding"};

// Expects a lowered name. Matching by prefix takes in the longhands too: "-webkit-animation-name"
// loses its first 8 characters and then matches "animation".
bool is_animation_property(std::string_view lower) {
  if (lower.starts_with("-webkit-")) lower.remove_prefix(8);
  return lower.starts_with("animation") || lower.starts_with("transition");
}

// Index of the first of `stops` outside quotes, parentheses and braces, from `from`.
std::size_t find_outside(std::string_view s, std::string_view stops, std::size_t from = 0) {
  // Stops are tested before the nesting counters change, so a "{" can itself be a stop. For
  // "a(;);b" with stop ";" the result is 4, because the one at 2 lies inside parentheses. Stray
  // closers leave the counters at zero.
  int paren = 0, brace = 0;
  char quote = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (paren == 0 && brace == 0 && stops.find(c) != std::string_view::npos) return i;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++paren;
    } else if (c == ')') {
      if (paren > 0) --paren;
    } else if (c == '{') {
      ++brace;
    } else if (c == '}') {
      if (brace > 0) --brace;
    }
  }
  return std::string_view::npos;
}

// The "}" that closes the "{" at `open`, respecting quotes and nested braces.
std::size_t matching_brace(std::string_view s, std::size_t open) {
  // `open` must index a "{", so that depth is 1 after the first step. In "a{b{c}d}" with open = 1,
  // depth goes 1, 2, 1, 0 and the result is 7.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

void sanitize_rules(std::string_view text, bool strip, SanitizeState& state, std::string& out, int depth);

void keyframe_blocks(std::string_view text, SanitizeState& state, std::string& out) {
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && is_css_space(text[i])) ++i;
    if (i >= text.size()) return;
    std::size_t open = find_outside(text, "{", i);
    if (open == std::string_view::npos) return;  // dropped, not counted
    std::string_view selector = css_trim(text.substr(i, open - i));
    std::size_t close = matching_brace(text, open);
    if (close == std::string_view::npos) {
      state.count();
      return;
    }
    // The keyframe selector, such as "from" or "50%", is held to the same test as a value because
    // it is copied out verbatim.
    if (is_safe_css_value(selector)) {
      out += selector;
      out += '{';
      out += sanitize_declarations(text.substr(open + 1, close - open - 1), false, state);
      out += '}';
    } else {
      state.count();
    }
    i = close + 1;
  }
}

// Each pass takes one statement: a prelude up to ";" or "{", then the braced body if there is one.
// A statement that ends in ";" is dropped and counted, and text that never reaches a stop or a
// closing brace ends the scan with one count.
void sanitize_rules(std::string_view text, bool strip, SanitizeState& state, std::string& out, int depth) {
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && is_css_space(text[i])) ++i;
    if (i >= text.size()) return;
    std::size_t stop = find_outside(text, ";{", i);
    if (stop == std::string_view::npos) {
      state.count();
      return;
    }
    std::string_view prelude = css_trim(text.substr(i, stop - i));
    if (text[stop] == ';') {
      state.count();
      i = stop + 1;
      continue;
    }
    std::size_t close = matching_brace(text, stop);
    if (close == std::string_view::npos) {
      state.count();
      return;
    }
    std::string_view body = text.substr(stop + 1, close - stop - 1);
    // Advanced before the checks below, so every `continue` resumes after this rule's closing
    // brace.
    i = close + 1;
    if (!is_safe_css_value(prelude)) {
      state.count();
      continue;
    }
    if (prelude.starts_with('@')) {
      std::size_t end = 1;
      while (end < prelude.size() && !is_css_space(prelude[end]) && prelude[end] != '(') ++end;
      // The name ends at a space or "(", so "@media(min-width:1px)" still gives "media".
      const std::string name = css_lower(prelude.substr(1, end - 1));
      if (name == "media" || name == "supports") {
        // The top level is depth 0, so eight nested groups are kept and a ninth is dropped with
        // its whole body as one removal. This bounds the recursion.
        if (depth <= 7) {
          out += prelude;
          out += '{';
          sanitize_rules(body, strip, state, out, depth + 1);
          out += '}';
        } else {
          state.count();
        }
      } else if (name == "keyframes" || name == "-webkit-keyframes") {
        state.animated = true;
        // Stripping on request is not counted as a removal, but the animated flag stays set.
        if (strip) continue;
        out += prelude;
        out += '{';
        keyframe_blocks(body, state, out);
        out += '}';
      } else {
        state.count();
      }
      continue;
    }
    out += prelude;
    out += '{';
    out += sanitize_declarations(body, strip, state);
    out += '}';
  }
}

}  // namespace

// Also applied to ordinary attribute values, selectors and at-rule preludes. Any backslash is
// refused, since a CSS escape can spell a name the searches would miss: "\75rl(" means "url(".
bool is_safe_css_value(std::string_view value) {
  const std::string lower = css_lower(value);
  if (lower.find('\\') != std::string::npos) return false;
  for (std::string_view banned : kBannedSubstrings) {
    if (lower.find(banned) != std::string::npos) return false;
  }
  std::size_t at = 0;
  while ((at = lower.find("url(", at)) != std::string::npos) {
    std::size_t k = at + 4;
    while (k < lower.size() && (lower[k] == ' ' || lower[k] == '\t' || lower[k] == '\n' ||
                                lower[k] == '"' || lower[k] == '\'')) {
      ++k;
    }
    // Each url( must point into the same document. `url( "#g")` passes once the space and quote
    // are skipped; "url(a.png)" fails, as does a value that ends right after the bracket.
    if (k >= lower.size() || lower[k] != '#') return false;
    at += 4;
  }
  return true;
}

std::string strip_css_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  for (;;) {
    std::size_t open = text.find("/*", i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      return out;
    }
    out.append(text.substr(i, open - i));
    std::size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) return out;
    out += ' ';
    i = close + 2;
  }
}

// Rebuilds the list from the declarations that pass. "fill:red;;cursor:pointer;x" yields
// "fill:red" with two removals, for the banned property and the piece without a colon; the empty
// piece is skipped uncounted.
std::string sanitize_declarations(std::string_view block, bool strip, SanitizeState& state) {
  const std::string text = strip_css_comments(block);
  std::string out;
  std::size_t i = 0;
  std::string_view all(text);
  while (i <= all.size()) {
    std::size_t end = find_outside(all, ";", i);
    if (end == std::string_view::npos) end = all.size();
    std::string_view piece = css_trim(all.substr(i, end - i));
    i = end + 1;
    if (piece.empty()) continue;
    std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      state.count();
      continue;
    }
    std::string_view property = css_trim(piece.substr(0, colon));
    std::string_view value = css_trim(piece.substr(colon + 1));
    if (property.empty()) {
      state.count();
      continue;
    }
    // Lowered for the tests only; the output keeps the spelling of the source.
    const std::string lower = css_lower(property);
    bool bad_char = false;
    for (char c : lower) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) bad_char = true;
    }
    bool banned = false;
    for (std::string_view b : kBannedProperties) banned = banned || lower == b;
    if (bad_char || banned || !is_safe_css_value(value)) {
      state.count();
      continue;
    }
    if (is_animation_property(lower)) {
      state.animated = true;
      if (strip) continue;
    }
    if (!out.empty()) out += ';';
    out += property;
    out += ':';
    out += value;
  }
  return out;
}

std::string sanitize_stylesheet(std::string_view text, bool strip, SanitizeState& state) {
  // Must outlive the sanitize_rules call, which works on views into it. Removing comments first
  // keeps braces and quotes inside them from upsetting the scan.
  const std::string clean = strip_css_comments(text);
  std::string out;
  sanitize_rules(clean, strip, state, out, 0);
  return out;
}

}  // namespace qm::svg
