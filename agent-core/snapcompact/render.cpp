/*
 * Draws wrapped text lines onto a page of fixed cells. Both page functions first fix the page
 * size, fill the background, then walk each line's code points, switching ink at the emphasis
 * marks and advancing a cell counter. The bitmap page writes palette indices and tries the bitmap
 * font, then the outline font, then a question mark. The outline page writes RGB and blends by
 * coverage. Rasterised glyphs are cached for the duration of one call, so repeated characters cost
 * one rasterisation per page.
 */
#include "agent-core/snapcompact/render.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "agent-core/snapcompact/png.h"
#include "agent-core/snapcompact/text.h"

namespace qm::snapcompact {

namespace {

// The size of the raster in pixels and the number of lines that fit on it.
struct Page {
  std::uint32_t width;
  std::uint32_t height;
  std::size_t lines;
};

// The height shrinks to the lines drawn but not below 64 pixels, or below the page height if that
// is smaller. With cells 8 high and a page height of 1000, 3 lines need 24 and get 64, while 20
// lines get 160. Capping the lines at the page's rows keeps the height within the page height.
Page page_size(std::size_t count, const PageGeometry& g) {
  const std::size_t n = std::min<std::size_t>(count, g.rows());
  const std::uint64_t drawn = static_cast<std::uint64_t>(n) * g.cell_height;
  const std::uint64_t floor = std::min<std::uint32_t>(g.page_height, 64);
  return {g.page_width, static_cast<std::uint32_t>(std::max(floor, drawn)), n};
}

// Places a rasterised glyph centred by its tight box in `cells` cells starting at pixel x0 of
// the line whose top is y0, calling paint(x, y, coverage) for each pixel inside the page.
template <class Paint>
void place(const RasterGlyph& g, std::uint32_t cells, const PageGeometry& geometry,
           std::uint64_t x0, std::uint64_t y0, const Page& page, Paint&& paint) {
  const std::uint64_t span = static_cast<std::uint64_t>(cells) * geometry.cell_width;
  // Two cells of 8 pixels and a glyph 11 wide leave 5, so it starts 2 pixels in. A glyph larger
  // than its cells starts at their edge and runs over into the next ones, since clipping is
  // against the page only.
  const std::uint64_t dx = span > g.width ? (span - g.width) / 2 : 0;
  const std::uint64_t dy = geometry.cell_height > g.height ? (geometry.cell_height - g.height) / 2 : 0;
  for (const RasterGlyph::Pixel& p : g.pixels) {
    // Subtracting the minimum moves the corner of the tight box to the origin, so bearings in the
    // outline do not disturb the centring.
    const std::uint64_t x = x0 + dx + p.x - g.min_x;
    const std::uint64_t y = y0 + dy + p.y - g.min_y;
    if (x >= page.width || y >= page.height) continue;
    paint(static_cast<std::size_t>(x), static_cast<std::size_t>(y), p.coverage);
  }
}

void draw_bitmap_glyph(const BitmapGlyph& glyph, std::uint32_t ascent, std::uint64_t column,
                       const PageGeometry& geometry, std::uint64_t line_top, const Page& page,
                       std::uint8_t ink, std::vector<std::uint8_t>& pixels) {
  const std::uint64_t left =
      column * geometry.cell_width + static_cast<std::uint64_t>(std::max(glyph.x_offset, 0));
  // Rows between the line top and the glyph top, with the baseline `ascent` rows down. With ascent
  // 11, a glyph 9 high at offset 0 starts 2 rows down, and one 13 high at offset -2 starts at 0.
  // Glyphs reaching higher are moved down to the line top.
  const std::int64_t above = static_cast<std::int64_t>(static_cast<std::int32_t>(ascent)) -
                             (static_cast<std::int64_t>(glyph.y_offset) + glyph.height);
  const std::uint64_t top = line_top + static_cast<std::uint64_t>(std::max<std::int64_t>(0, above));
  const std::size_t row_bytes = (glyph.width + 7) / 8;
  for (std::uint32_t r = 0; r < glyph.height; ++r) {
    const std::uint64_t y = top + r;
    if (y >= page.height) break;
    for (std::uint32_t b = 0; b < glyph.width; ++b) {
      // Rows are padded to whole bytes: at width 9 a row takes 2 bytes, and pixel 9 would be the
      // second bit of the second byte, so the padding bits are not visited.
      const std::uint8_t byte = glyph.bitmap[r * row_bytes + b / 8];
      if (!(byte & (0x80 >> (b % 8)))) continue;
      const std::uint64_t x = left + b;
      if (x >= page.width) continue;
      pixels[static_cast<std::size_t>(y * page.width + x)] = ink;
    }
  }
}

}  // namespace

std::optional<RasterGlyph> rasterize_glyph(const PixelFont& font, std::uint16_t glyph,
                                           float pixel_size) {
  return font.rasterize(glyph, pixel_size);
}

PageRaster render_bitmap_page(const std::vector<std::string>& lines, std::size_t count,
                              const BitmapFont& bitmap, const PixelFont& pixel,
                              const PageGeometry& geometry) {
  // Limiting the count to lines.size() keeps lines[i] valid when the caller asks for more lines
  // than it passes.
  const Page page = page_size(std::min(count, lines.size()), geometry);
  PageRaster raster;
  raster.height = page.height;
  raster.pixels.assign(static_cast<std::size_t>(page.width) * page.height, kBackgroundIndex);
  const std::uint32_t columns = geometry.columns();
  const BitmapGlyph* question = nullptr;
  if (!bitmap.glyphs.empty()) {
    auto it = bitmap.glyphs.find(U'?');
    if (it != bitmap.glyphs.end()) question = &it->second;
  }
  // Per call: (character, cells) -> rasterised glyph or nothing.
  std::map<std::pair<char32_t, std::uint32_t>, std::optional<RasterGlyph>> cache;
  for (std::size_t i = 0; i < page.lines; ++i) {
    const std::uint64_t line_top = static_cast<std::uint64_t>(i) * geometry.cell_height;
    // Each line starts in normal ink; a dim mark does not carry over from the line before.
    std::uint8_t ink = kInkIndex;
    std::uint64_t c = 0;
    for (char32_t ch : to_code_points(lines[i])) {
      if (ch == kDimOn) {
        ink = kDimInkIndex;
        continue;
      }
      if (ch == kDimOff) {
        ink = kInkIndex;
        continue;
      }
      const std::uint32_t k = is_wide_cell_char(ch) ? 2 : 1;
      // A wide character that would stick out ends the line: with 10 columns, one at column 9
      // needs 11 and is not drawn, nor is anything after it.
      if (c + k > columns) break;
      if (auto it = bitmap.glyphs.find(ch); it != bitmap.glyphs.end()) {
        draw_bitmap_glyph(it->second, bitmap.ascent, c, geometry, line_top, page, ink, raster.pixels);
        c += k;
        continue;
      }
      auto key = std::make_pair(ch, k);
      auto found = cache.find(key);
      if (found == cache.end()) {
        std::optional<RasterGlyph> g;
        if (std::uint16_t id = pixel.glyph_id(ch); id != 0) {
          // The glyph should fill its cells without becoming taller than the line: with 8 by 13
          // cells a narrow character gets size 8 and a wide one min(16, 13) = 13.
          const float size = static_cast<float>(
              std::min(std::max<std::uint32_t>(k, 1) * geometry.cell_width,
                       std::max(geometry.cell_width, geometry.cell_height)));
          g = rasterize_glyph(pixel, id, size);
        }
        // Failures are cached as empty entries too, so a character without a glyph is looked up
        // once.
        found = cache.emplace(key, std::move(g)).first;
      }
      if (found->second) {
        place(*found->second, k, geometry, c * geometry.cell_width, line_top, page,
              [&](std::size_t x, std::size_t y, float coverage) {
                // Palette pixels have no partial shades, so coverage is cut at one half.
                if (coverage >= 0.5f) raster.pixels[y * page.width + x] = ink;
              });
      } else if (question) {
        draw_bitmap_glyph(*question, bitmap.ascent, c, geometry, line_top, page, ink, raster.pixels);
      }
      c += k;
    }
  }
  return raster;
}

PageRaster render_pixel_font_page(const std::vector<std::string>& lines, std::size_t count,
                                  const PixelFont& pixel, const PageGeometry& geometry) {
  const Page page = page_size(std::min(count, lines.size()), geometry);
  PageRaster raster;
  raster.height = page.height;
  raster.pixels.assign(static_cast<std::size_t>(page.width) * page.height * 3, 255);
  const std::uint32_t columns = geometry.columns();
  std::unordered_map<char32_t, std::optional<RasterGlyph>> cache;
  for (std::size_t i = 0; i < page.lines; ++i) {
    const std::uint64_t line_top = static_cast<std::uint64_t>(i) * geometry.cell_height;
    bool dim = false;
    std::uint64_t c = 0;
    for (char32_t ch : to_code_points(lines[i])) {
      if (ch == kDimOn) {
        dim = true;
        continue;
      }
      if (ch == kDimOff) {
        dim = false;
        continue;
      }
      // Every character takes one cell here, wide ones included, which matches lines wrapped with
      // wide_cells off.
      if (c >= columns) break;
      auto found = cache.find(ch);
      if (found == cache.end()) {
        std::optional<RasterGlyph> g;
        if (std::uint16_t id = pixel.glyph_id(ch); id != 0) {
          g = rasterize_glyph(pixel, id, static_cast<float>(geometry.cell_height));
        }
        found = cache.emplace(ch, std::move(g)).first;
      }
      if (found->second) {
        // Full coverage in dim ink takes 71 from white, leaving 184, the same grey as the dim
        // palette entry.
        const float scale = dim ? 71.0f : 255.0f;
        place(*found->second, 1, geometry, c * geometry.cell_width, line_top, page,
              [&](std::size_t x, std::size_t y, float coverage) {
                const auto v = static_cast<int>(std::min(255.0f, std::max(0.0f, coverage * scale)));
                std::uint8_t* px = &raster.pixels[(y * page.width + x) * 3];
                // Ink is subtracted from what is already there, so overlapping glyphs darken each
                // other, down to black at 0.
                for (int k = 0; k < 3; ++k) px[k] = static_cast<std::uint8_t>(std::max(0, px[k] - v));
              });
      }
      ++c;
    }
  }
  return raster;
}

}  // namespace qm::snapcompact
