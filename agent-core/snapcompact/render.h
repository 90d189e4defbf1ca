#pragma once
// Drawing one page of wrapped lines into pixels: palette indices in the bitmap layouts (the
// bitmap font, with the outline font as fallback), anti-aliased RGB in the layout that draws
// everything with the outline font.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/snapcompact/fonts.h"

namespace qm::snapcompact {

struct PageGeometry {
  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;
  std::uint32_t page_width = 0;
  std::uint32_t page_height = 0;

  // A zero divisor counts as 1.
  std::uint32_t columns() const { return page_width / (cell_width ? cell_width : 1); }
  std::uint32_t rows() const { return page_height / (cell_height ? cell_height : 1); }
};

struct PageRaster {
  std::vector<std::uint8_t> pixels;  // page_width x height, one index or three bytes per pixel
  std::uint32_t height = 0;
};

// `count` of `lines` are drawn (at most the page's rows).
PageRaster render_bitmap_page(const std::vector<std::string>& lines, std::size_t count,
                              const BitmapFont& bitmap, const PixelFont& pixel,
                              const PageGeometry& geometry);
PageRaster render_pixel_font_page(const std::vector<std::string>& lines, std::size_t count,
                                  const PixelFont& pixel, const PageGeometry& geometry);

std::optional<RasterGlyph> rasterize_glyph(const PixelFont& font, std::uint16_t glyph,
                                           float pixel_size);

}  // namespace qm::snapcompact
