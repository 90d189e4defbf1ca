/*
 * Checks how theme colours are read, generated and put into figure text. The steps build on each
 * other: generated series colours are read back through parse_hex_color and rgb_to_oklch, and the
 * palette tests use generate_series_colors as the expected fallback. The last two tests take their
 * palettes from theme, then look at its slots or resolve var() references against them.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent-core/svg_figure/theme.h"

namespace qm::svg {
namespace {

TEST(HexColour, Reading) {
  struct Case {
    std::string text;
    std::optional<std::array<double, 3>> rgb;
  };
  // Short forms double each digit: #abc is aa, bb, cc, or 170, 187, 204. A fourth or fourth pair
  // of digits is ignored, even the unreadable z of #abcz. Signs are refused, so "+f" is not read
  // as a number.
  const Case cases[] = {
      {"#abc", {{170, 187, 204}}},   {"  #ABCDEF ", {{171, 205, 239}}}, {"#abcd", {{170, 187, 204}}},
      {"#abcdef80", {{171, 205, 239}}}, {"#abcz", {{170, 187, 204}}},  {"#ab", std::nullopt},
      {"#abcde", std::nullopt},      {"abc", std::nullopt},            {"#ggg", std::nullopt},
      {"#+f+f+f", std::nullopt},     {"#a\u00e9c", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_hex_color(c.text);
    // Must stop the test on a mismatch, because *c.rgb below is read whenever got holds a value.
    ASSERT_EQ(got.has_value(), c.rgb.has_value()) << c.text;
    if (got) {
      EXPECT_EQ((std::array<double, 3>{got->r, got->g, got->b}), *c.rgb) << c.text;
    }
  }
}

TEST(SeriesColours, HueOrder) {
  struct Case {
    double base;
    std::vector<double> first_six;
  };
  // The base comes first, and the rows fit a pick of the listed hue farthest round the circle from
  // those already taken. For base 0, 200 is 160 degrees away; then 255, 55 and 145 tie at 55. For
  // 27.5, both 0 and 55 lie only 27.5 away and are absent.
  const Case cases[] = {
      {255, {255, 55, 145, 0, 200, 305}},
      {0, {0, 200, 255, 55, 145, 305}},
      {27.5, {27.5, 200, 305, 145, 255, 90}},
      {100, {100, 255, 0, 200, 305, 55}},
  };
  for (const Case& c : cases) {
    auto hues = series_hues(c.base);
    // Needed before resize, which would pad a shorter list with zeros.
    ASSERT_GE(hues.size(), 6u);
    hues.resize(6);
    EXPECT_EQ(hues, c.first_six) << c.base;
  }
}

TEST(SeriesColours, ShapeAndTheme) {
  auto form = [](const std::string& c) {
    return c.size() == 7 && c[0] == '#' &&
           c.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
  };
  auto light = generate_series_colors("#3b82f6", false);
  auto dark = generate_series_colors("#3b82f6", true);
  for (const auto& c : light) EXPECT_TRUE(form(c)) << c;
  EXPECT_NE(light, dark);
  // The dark series is lighter.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_GT(rgb_to_oklch(*parse_hex_color(dark[i])).l, rgb_to_oklch(*parse_hex_color(light[i])).l);
  }
  // A grey accent is no accent.
  EXPECT_EQ(generate_series_colors("#808080", false), generate_series_colors("", false));
  // c1 takes the accent's hue.
  const double accent_hue = rgb_to_oklch(*parse_hex_color("#3b82f6")).h;
  // Rounding to two hex digits a channel shifts the hue slightly, hence the tolerance in degrees.
  EXPECT_NEAR(rgb_to_oklch(*parse_hex_color(light[0])).h, accent_hue, 3.0);
}

// Most slots hold labels such as FG instead of colours, so a result shows which slot it came from.
ThemePalette theme(std::vector<std::string> series = {}, std::string accent = "#3b82f6") {
  return build_theme_palette({"FG", "MUTED", "BORDER", "SURFACE", accent, "OK", "WARN", "ERR",
                              std::move(series), false});
}

TEST(ThemePalette, SlotsAndAccent) {
  ThemePalette coloured = theme();
  // Eight named slots plus c1 to c6.
  EXPECT_EQ(coloured.slots.size(), 14u);
  EXPECT_EQ(coloured.slots.at("accent"), "#3b82f6");
  // A grey accent gives way to c1, and one that is not a hex colour falls back to the default
  // series.
  EXPECT_EQ(theme({}, "#888888").slots.at("accent"), theme({}, "#888888").slots.at("c1"));
  EXPECT_EQ(theme({}, "blue").slots.at("accent"), generate_series_colors("", false)[0]);
  ThemePalette given = theme({"#000001", " #ff0000 ", "#000003", "#000004", "#000005", "#000006"});
  EXPECT_EQ(given.slots.at("c2"), "#ff0000");
  EXPECT_EQ(theme({"#000001", "#000002", "#000003", "#000004", "#000005"}).slots.at("c1"),
            generate_series_colors("#3b82f6", false)[0]);
  // One unreadable entry discards the whole given series, so even the valid c1 is replaced.
  EXPECT_EQ(theme({"#000001", "#000002", "#000003", "#000004", "#000005", "nope"}).slots.at("c1"),
            generate_series_colors("#3b82f6", false)[0]);
}

TEST(ThemeReferences, Resolution) {
  ThemePalette p = theme({"#000001", "#000002", "#000003", "#000004", "#000005", "#000006"});
  struct Case {
    std::string in;
    std::string out;
  };
  // An unknown name yields its fallback, or the foreground if that is missing or blank; names are
  // case-sensitive, so --FG is unknown too. Replacement is a single pass, which leaves var(--fg)
  // standing when it came from a fallback. A fallback may hold one level of parentheses; with two,
  // the reference stays as written.
  const Case cases[] = {
      {"var(--accent)", "#3b82f6"},
      {"var(--c3)", "#000003"},
      {"var( --fg )", "FG"},
      {"var(--primary, #ff0000)", "#ff0000"},
      {"var(--primary)", "FG"},
      {"var(--primary, )", "FG"},
      {"var(--FG)", "FG"},
      {"var(--x, rgb(1, 2, 3))", "rgb(1, 2, 3)"},
      {"var(--x, var(--fg))", "var(--fg)"},
      {"fill: var(--c1); stroke: var(--border)", "fill: #000001; stroke: BORDER"},
      {"VAR(--fg)", "VAR(--fg)"},
      {"var(fg)", "var(fg)"},
      {"var(--x, a(b(c)))", "var(--x, a(b(c)))"},
      {"var(\u3000--fg\u2003)", "FG"},             // Unicode white space
      {"var(--\u00e9t\u00e9, x)", "x"},              // Unicode word characters
      {"no reference", "no reference"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_theme_vars(p, c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qm::svg
