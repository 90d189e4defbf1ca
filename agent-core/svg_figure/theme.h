#pragma once
// Figures follow the reader's theme: the colours the interface sends are turned into fourteen
// named slots (the series colours generated in Oklab when the interface sends none), and every
// var(--name) reference in a figure is replaced by a concrete colour.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::svg {

struct Rgb {
  double r = 0, g = 0, b = 0;
};
struct Oklch {
  double l = 0, c = 0, h = 0;
};

std::optional<Rgb> parse_hex_color(std::string_view text);
Oklch rgb_to_oklch(const Rgb& rgb);
std::vector<double> filter_distant_hues(const std::vector<double>& candidates, double base);
// The hue order of the six series colours for a base hue.
std::vector<double> series_hues(double base);
std::array<std::string, 6> generate_series_colors(std::string_view accent, bool is_dark);

struct SvgPalette {
  std::string fg, muted, border, surface, accent, success, warning, error;
  std::vector<std::string> series;
  bool is_dark = false;
};

struct ThemePalette {
  std::string default_color;
  std::map<std::string, std::string, std::less<>> slots;
};

ThemePalette build_theme_palette(const SvgPalette& input);
bool contains_var_ref(std::string_view text);
std::string resolve_theme_vars(const ThemePalette& palette, std::string_view text);

}  // namespace qm::svg
