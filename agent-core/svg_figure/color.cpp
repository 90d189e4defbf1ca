/*
 * Derives six chart series colours from one accent colour, for a light or a dark theme. The accent
 * is parsed and converted to OKLCH, and its hue becomes the base unless it is missing or nearly
 * grey. Further hues are then chosen as far apart as possible, and each is turned into a hex
 * colour that sRGB can show. Lightness and chroma come from the hue and the theme, so the accent
 * contributes nothing but its hue.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "agent-core/svg_figure/theme.h"

namespace qm::svg {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDefaultBaseHue = 255;
constexpr double kFallbackHue = 90;
constexpr double kMinSeparation = 30;
constexpr double kColouredChroma = 0.04;
constexpr double kChromaCap = 0.19;
// The order decides ties, because the first of several equally distant hues wins.
const std::vector<double> kCandidateHues{255, 55, 145, 305, 0, 200};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double to_linear(double channel) {
  // Undoes the sRGB transfer curve; the matrices below work on linear light.
  double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct Linear {
  double r, g, b;
};

// The inverse of the matrices in rgb_to_oklch. Channels may come out below 0 or above 1, which
// means that sRGB cannot show the colour.
Linear oklab_to_linear(double L, double a, double b) {
  const double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
  const double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
  const double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
  const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

double hue_distance(double a, double b) {
  // Takes the shorter way round the circle: 350 and 10 differ by 340, so the distance is 20.
  double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// The largest saturation at this hue (a, b unit vector), by one Halley step from the
// polynomial estimate of the published gamut-clipping method.
double max_saturation(double a, double b) {
  double k0, k1, k2, k3, k4, wl, wm, ws;
  // As saturation grows, one channel reaches zero first. The branches pick red, green or blue in
  // that order, with the estimate for that case and that channel's row of the RGB matrix.
  if (-1.88170328 * a - 0.80936493 * b > 1) {
    k0 = 1.19086277, k1 = 1.76576728, k2 = 0.59662641, k3 = 0.75515197, k4 = 0.56771245;
    wl = 4.0767416621, wm = -3.3077115913, ws = 0.2309699292;
  } else if (1.81444104 * a - 1.19445276 * b > 1) {
    k0 = 0.73956515, k1 = -0.45954404, k2 = 0.08285427, k3 = 0.12541070, k4 = 0.14503204;
    wl = -1.2684380046, wm = 2.6097574011, ws = -0.3413193965;
  } else {
    k0 = 1.35733652, k1 = -0.00915799, k2 = -1.15130210, k3 = -0.50559606, k4 = 0.00692167;
    wl = -0.0041960863, wm = -0.7034186147, ws = 1.7076147010;
  }
  double S = k0 + k1 * a + k2 * b + k3 * a * a + k4 * a * b;
  const double kl = 0.3963377774 * a + 0.2158037573 * b;
  const double km = -0.1055613458 * a - 0.0638541728 * b;
  const double ks = -0.0894841775 * a - 1.2914855480 * b;
  const double l_ = 1 + S * kl, m_ = 1 + S * km, s_ = 1 + S * ks;
  const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  // The channel's value at lightness 1 and saturation S, followed by its first and second
  // derivatives in S; the step moves S towards the zero of this function.
  const double f = wl * l + wm * m + ws * s;
  const double f1 = 3 * (wl * kl * l_ * l_ + wm * km * m_ * m_ + ws * ks * s_ * s_);
  const double f2 = 6 * (wl * kl * kl * l_ + wm * km * km * m_ + ws * ks * ks * s_);
  return S - f * f1 / (f1 * f1 - 0.5 * f * f2);
}

bool in_gamut(const Linear& c) {
  // The small tolerance stops rounding errors from rejecting colours on the boundary.
  auto ok = [](double x) { return x >= -0.0001 && x <= 1.0001; };
  return ok(c.r) && ok(c.g) && ok(c.b);
}

int encode_channel(double x) {
  double v = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
  v = std::clamp(v * 255.0, 0.0, 255.0);
  return static_cast<int>(std::round(v));
}

std::string series_color(double hue, bool is_dark) {
  const double h = hue * kPi / 180.0;
  const double a = std::cos(h), b = std::sin(h);
  const double S = max_saturation(a, b);
  const Linear cusp = oklab_to_linear(1, S * a, S * b);
  // Linear RGB grows with the cube of lightness when saturation is fixed, so the cube root scales
  // the brightest channel to exactly 1. That is the most colourful point of this hue.
  const double L_cusp = std::cbrt(1.0 / std::max({cusp.r, cusp.g, cusp.b}));
  const double C_cusp = L_cusp * S;
  // Dark themes get the lighter band, so the series stand out from the background.
  const double lo = is_dark ? 0.68 : 0.52, hi = is_dark ? 0.82 : 0.66;
  const double L = std::clamp(std::clamp(L_cusp, lo, hi), 0.0, 1.0);
  const double C = std::min(C_cusp, kChromaCap);
  Linear colour = oklab_to_linear(L, C * a, C * b);
  if (!in_gamut(colour)) {
    // Clamping the lightness can push the colour out of gamut. Bisection then lowers the chroma
    // with hue and lightness kept; `low` starts at grey and only takes values that passed the
    // test, so it is the one used.
    double low = 0, high = C;
    for (int i = 0; i < 20; ++i) {
      const double mid = (low + high) / 2;
      if (in_gamut(oklab_to_linear(L, mid * a, mid * b))) {
        low = mid;
      } else {
        high = mid;
      }
    }
    colour = oklab_to_linear(L, low * a, low * b);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (double x : {colour.r, colour.g, colour.b}) {
    int v = encode_channel(x);
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty() || text[0] != '#') return std::nullopt;
  std::string_view d = text.substr(1);
  int v[6];
  // The fourth digit, or the last two of eight, is alpha and is not read.
  if (d.size() == 3 || d.size() == 4) {
    for (int i = 0; i < 3; ++i) {
      if ((v[i] = hex_value(d[i])) < 0) return std::nullopt;
    }
    // Multiplying by 17 doubles the digit: 8 gives 136, which is 0x88, and f gives 255.
    return Rgb{v[0] * 17.0, v[1] * 17.0, v[2] * 17.0};
  }
  if (d.size() == 6 || d.size() == 8) {
    for (int i = 0; i < 6; ++i) {
      if ((v[i] = hex_value(d[i])) < 0) return std::nullopt;
    }
    return Rgb{v[0] * 16.0 + v[1], v[2] * 16.0 + v[3], v[4] * 16.0 + v[5]};
  }
  return std::nullopt;
}

Oklch rgb_to_oklch(const Rgb& rgb) {
  const double r = to_linear(rgb.r), g = to_linear(rgb.g), b = to_linear(rgb.b);
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
  const double A = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
  const double B = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
  double h = std::atan2(B, A) * 180.0 / kPi;
  // atan2 gives -180 to 180 degrees, so -90 becomes 270. For greys the angle is mere rounding
  // noise, and callers should look at the chroma first.
  if (h < 0) h += 360.0;
  return {L, std::hypot(A, B), h};
}

std::vector<double> filter_distant_hues(const std::vector<double>& candidates, double base) {
  std::vector<double> out;
  for (double h : candidates) {
    if (hue_distance(h, base) >= kMinSeparation) out.push_back(h);
  }
  return out;
}

std::vector<double> series_hues(double base) {
  std::vector<double> remaining = filter_distant_hues(kCandidateHues, base);
  std::vector<double> hues{base};
  while (!remaining.empty()) {
    std::size_t best = 0;
    double best_distance = -1;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      double nearest = std::numeric_limits<double>::infinity();
      // A candidate is rated by its closest chosen hue. From base 255 the order is 55 (160 away),
      // 145 (90), 0 (55, tied with 200 but listed earlier), 200 and 305.
      for (double h : hues) nearest = std::min(nearest, hue_distance(remaining[i], h));
      if (nearest > best_distance) {
        best_distance = nearest;
        best = i;
      }
    }
    hues.push_back(remaining[best]);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
  }
  // A base can rule out at most two candidates: 280 is 25 from both 255 and 305. That leaves four
  // plus the base, and the fallback makes six, the number the caller indexes.
  if (hues.size() < 6) hues.push_back(kFallbackHue);
  return hues;
}

std::array<std::string, 6> generate_series_colors(std::string_view accent, bool is_dark) {
  double base = kDefaultBaseHue;
  if (auto rgb = parse_hex_color(accent)) {
    Oklch c = rgb_to_oklch(*rgb);
    // A nearly grey accent has no meaningful hue, so the default stays.
    if (c.c >= kColouredChroma) base = c.h;
  }
  const std::vector<double> hues = series_hues(base);
  std::array<std::string, 6> out;
  // A base at least 30 degrees from all candidates, such as 100, yields seven hues; the last is
  // ignored.
  for (std::size_t i = 0; i < 6; ++i) out[i] = series_color(hues[i], is_dark);
  return out;
}

}  // namespace qm::svg
