/*
 * Builds a colour table from the palette it is given and uses it to replace var(--name) references
 * in text. build_theme_palette fills the slots and resolve_theme_vars reads them, so the palette
 * has to be built first. Neither keeps state between calls apart from the compiled pattern, which
 * is shared. A reference resolves to its slot, else to its own fallback, else to the palette's
 * default colour.
 */
#include "agent-core/svg_figure/theme.h"

#include <re2/re2.h>

namespace qm::svg {

namespace {

std::string_view trim_unicode_light(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

// A theme reference: var( --name [, fallback] ) where the fallback may hold parenthesised
// groups one level deep. RE2's \w and \s are ASCII only, so the Unicode classes are spelled out:
// word characters (letters, marks, digits, connector punctuation, the joiners) and White_Space.
const RE2& var_pattern() {
  // Compiled once, on the first call; as a function-local static its initialisation is thread-safe
  // in C++.
  static const RE2 pattern(
      R"(var\()"
      R"([\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*)"
      R"(--([\p{L}\p{M}\p{Nd}\p{Nl}\p{No}\p{Pc}\x{200C}\x{200D}-]+))"
      R"([\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*)"
      R"((?:,[\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*((?:[^()]|\([^()]*\))*))?)"
      R"(\))",
      RE2::Quiet);
  return pattern;
}

ThemePalette build_theme_palette(const SvgPalette& in) {
  ThemePalette p;
  p.default_color = in.fg;
  p.slots["fg"] = in.fg;
  p.slots["muted"] = in.muted;
  p.slots["border"] = in.border;
  p.slots["surface"] = in.surface;
  p.slots["success"] = in.success;
  p.slots["warning"] = in.warning;
  p.slots["error"] = in.error;
  bool given = in.series.size() == 6;
  // The six colours are taken together or not at all: a single one that fails to parse sends the
  // whole set to generate_series_colors.
  for (const std::string& c : in.series) given = given && parse_hex_color(c).has_value();
  std::array<std::string, 6> series;
  if (given) {
    for (std::size_t i = 0; i < 6; ++i) series[i] = std::string(trim_unicode_light(in.series[i]));
  } else {
    series = generate_series_colors(in.accent, in.is_dark);
  }
  for (std::size_t i = 0; i < 6; ++i) p.slots["c" + std::to_string(i + 1)] = series[i];
  bool coloured = false;
  // An accent that does not parse, or is nearly grey (chroma below 0.04), gives way to the first
  // series colour: #808080 has almost no chroma, so the accent slot then equals c1.
  if (auto rgb = parse_hex_color(in.accent)) coloured = rgb_to_oklch(*rgb).c >= 0.04;
  p.slots["accent"] = coloured ? in.accent : series[0];
  return p;
}

bool contains_var_ref(std::string_view text) { return text.find("var(") != std::string_view::npos; }

std::string resolve_theme_vars(const ThemePalette& palette, std::string_view text) {
  if (!contains_var_ref(text)) return std::string(text);
  const RE2& re = var_pattern();
  std::string out;
  out.reserve(text.size());
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  std::size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    const std::string_view name(groups[1].data(), groups[1].size());
    // A known slot wins even when the reference carries a fallback. For an unknown name, "var(--x,
    // red)" gives "red", while "var(--x)" and "var(--x,)" give default_color.
    if (auto slot = palette.slots.find(name); slot != palette.slots.end()) {
      out += slot->second;
    } else if (groups[2].data() && !trim_unicode_light({groups[2].data(), groups[2].size()}).empty()) {
      out += trim_unicode_light({groups[2].data(), groups[2].size()});
    } else {
      out += palette.default_color;
    }
    pos = start + groups[0].size();
    if (groups[0].empty()) break;  // cannot happen: a match holds at least "var(--x)"
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

}  // namespace qm::svg
