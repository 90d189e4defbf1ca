#pragma once
// The two fonts that compact snapshots draw with, compiled into the program: an 8 by 13 bitmap
// font (BDF text) for alphabetic scripts and symbols, and an outline font drawn on a pixel grid
// for East Asian text and everything the bitmap font lacks. Both are parsed on first use, once
// per process, and shared read-only afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm::snapcompact {

struct BitmapGlyph {
  // `height` rows, top first, each ceil(width / 8) bytes, most significant bit leftmost.
  std::vector<std::uint8_t> bitmap;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x_offset = 0;
  std::int32_t y_offset = 0;
};

struct BitmapFont {
  std::unordered_map<char32_t, BitmapGlyph> glyphs;
  std::uint32_t ascent = 11;

  bool has(char32_t c) const { return glyphs.contains(c); }
};

// Reads BDF text. Never fails: a malformed glyph is dropped, an unreadable FONT_ASCENT leaves 11.
BitmapFont parse_bdf(std::string_view text);

// One rasterised glyph: the pixels whose coverage is above 0.02, relative to the glyph's pixel
// box, and the tight box around them.
struct RasterGlyph {
  struct Pixel {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    float coverage = 0;
  };
  std::vector<Pixel> pixels;
  std::uint32_t min_x = 0;
  std::uint32_t min_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The outline font. Glyph-id look-ups go through a table built once; outline loading and
// rasterising share one FreeType face, so they are serialised inside.
class PixelFont {
 public:
  // Parses font data in place (the bytes must outlive the font). Throws std::runtime_error
  // ("embedded font") when the data is no font.
  explicit PixelFont(std::string_view data);
  ~PixelFont();
  PixelFont(const PixelFont&) = delete;
  PixelFont& operator=(const PixelFont&) = delete;

  // 0 when the font has no glyph for `c`.
  std::uint16_t glyph_id(char32_t c) const;
  bool has(char32_t c) const { return glyph_id(c) != 0; }
  // Unscaled ascent and descent in font units (descent negative).
  std::int32_t ascent() const { return ascent_; }
  std::int32_t descent() const { return descent_; }
  std::uint32_t glyph_count() const { return glyph_count_; }

  // The glyph's outline scaled by pixel_size / (ascent - descent), rasterised by area coverage.
  // Nothing for a glyph without an outline or without a pixel above 0.02.
  std::optional<RasterGlyph> rasterize(std::uint16_t glyph, float pixel_size) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::uint16_t> bmp_;                     // code points below 0x10000
  std::unordered_map<char32_t, std::uint16_t> astral_;  // the rest
  std::int32_t ascent_ = 0;
  std::int32_t descent_ = 0;
  std::uint32_t glyph_count_ = 0;
};

// The embedded fonts, parsed on the first call (thread-safe) and kept until the process ends.
const BitmapFont& bitmap_font();
std::shared_ptr<const PixelFont> pixel_font();

// The embedded data itself (linked in from the font files at build time).
std::string_view embedded_bdf_text();
std::string_view embedded_pixel_font_data();

}  // namespace qm::snapcompact
