/*
 * Checks drawn pages pixel by pixel and then the PNG files made from them. Bitmap pages hold one
 * palette index per pixel, which indices_in, inked and cell inspect by rectangle or by cell; pixel
 * font pages hold three colour bytes per pixel. The PNG tests decode with stb_image or walk the
 * raw chunks, so the encoder is not measured against its own reading of the format.
 */
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "agent-core/snapcompact/png.h"
#include "agent-core/snapcompact/render.h"
#include "agent-core/snapcompact/text.h"

namespace qm::snapcompact {
namespace {

constexpr PageGeometry kWide{8, 22, 1568, 1568};       // 196 columns, 71 rows
constexpr PageGeometry kAnthropic{11, 16, 1568, 1568};  // 142 columns, 98 rows
constexpr PageGeometry kSilver{16, 16, 1568, 1568};     // 98 columns, 98 rows

PageRaster bitmap_page(const std::vector<std::string>& lines, const PageGeometry& g) {
  // Both fonts are passed because a bitmap page falls back to the pixel font for characters the
  // bitmap font lacks.
  return render_bitmap_page(lines, lines.size(), bitmap_font(), *pixel_font(), g);
}

// Indices found in the pixel rectangle [x0, x1) x [y0, y1) of an indexed page.
std::set<std::uint8_t> indices_in(const PageRaster& r, const PageGeometry& g, std::uint32_t x0,
                                  std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  std::set<std::uint8_t> out;
  // The rectangle is cut off at the page edge, so one that lies wholly outside gives an empty set
  // and inked() answers false.
  for (std::uint32_t y = y0; y < y1 && y < r.height; ++y) {
    for (std::uint32_t x = x0; x < x1 && x < g.page_width; ++x) out.insert(r.pixels[y * g.page_width + x]);
  }
  return out;
}

bool inked(const PageRaster& r, const PageGeometry& g, std::uint32_t x0, std::uint32_t x1,
           std::uint32_t y0, std::uint32_t y1) {
  auto s = indices_in(r, g, x0, x1, y0, y1);
  return s.count(kInkIndex) || s.count(kDimInkIndex);
}

// What one cell of one line holds, as a copy of its pixels.
std::vector<std::uint8_t> cell(const PageRaster& r, const PageGeometry& g, std::uint32_t column,
                               std::uint32_t line, std::uint32_t cells = 1) {
  // Nothing is clamped here: the cell must lie inside the page, and the page must be high enough
  // for the whole line, or the index runs past the pixels.
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = line * g.cell_height; y < (line + 1) * g.cell_height; ++y) {
    for (std::uint32_t x = column * g.cell_width; x < (column + cells) * g.cell_width; ++x) {
      out.push_back(r.pixels[y * g.page_width + x]);
    }
  }
  return out;
}

struct Decoded {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::string& png) {
  Decoded d;
  // The final 3 makes stb_image expand the pixels to RGB whatever the file holds, while `channels`
  // reports what the file itself has.
  stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                     static_cast<int>(png.size()), &d.width, &d.height, &d.channels, 3);
  // When decoding fails, the size stays 0 and rgb stays empty, so the callers' size checks fail.
  if (p) {
    d.rgb.assign(p, p + static_cast<std::size_t>(d.width) * d.height * 3);
    stbi_image_free(p);
  }
  return d;
}

// The chunk types of a PNG file in order, with the length of each.
std::vector<std::pair<std::string, std::uint32_t>> chunks(const std::string& png) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  // The 8-byte signature comes before the first chunk.
  std::size_t i = 8;
  // Besides its data a chunk has 12 bytes: length, type and checksum. The checksum is skipped, not
  // verified.
  while (i + 12 <= png.size()) {
    // Going through unsigned char keeps bytes from 0x80 up from turning negative and filling the
    // upper bits of the length.
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[k])); };
    std::uint32_t len = b(i) << 24 | b(i + 1) << 16 | b(i + 2) << 8 | b(i + 3);
    out.emplace_back(png.substr(i + 4, 4), len);
    i += 12 + len;
  }
  return out;
}

TEST(PageSize, HeightFollowsLinesWithAFloorOf64) {
  struct Case {
    PageGeometry g;
    std::size_t lines;
    std::uint32_t height;
  };
  // Two lines of 22 pixels make 44 and are raised to 64; three make 66 and stay. 150 lines stop at
  // the 98 rows that fit. A full wide page is 71 x 22 = 1562 pixels high, not 1568, because no
  // partial row is added.
  const Case cases[] = {
      {kWide, 0, 64}, {kWide, 2, 64}, {kWide, 3, 66}, {kAnthropic, 1, 64},
      {kAnthropic, 98, 1568}, {kAnthropic, 150, 1568}, {kWide, 71, 1562},
      {{8, 22, 1568, 40}, 0, 40},  // a page lower than 64 keeps its own height
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines(c.lines, "x");
    PageRaster r = bitmap_page(lines, c.g);
    EXPECT_EQ(r.height, c.height) << c.lines;
    EXPECT_EQ(r.pixels.size(), std::size_t{c.g.page_width} * c.height);
    // Both renderers must agree on the height; only the bytes per pixel differ, 1 against 3.
    PageRaster p = render_pixel_font_page(lines, lines.size(), *pixel_font(), c.g);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.pixels.size(), std::size_t{c.g.page_width} * c.height * 3);
  }
}

TEST(BitmapPage, EmptyPageIsAllBackground) {
  PageRaster r = bitmap_page({}, kAnthropic);
  EXPECT_EQ(indices_in(r, kAnthropic, 0, 1568, 0, 64), std::set<std::uint8_t>{kBackgroundIndex});
}

TEST(BitmapPage, LinesBeyondTheRowsAreNotDrawn) {
  // One line more than the 98 rows: the page must not grow, and its last row must still be drawn.
  std::vector<std::string> lines(99, "x");
  PageRaster r = bitmap_page(lines, kAnthropic);
  EXPECT_EQ(r.height, 1568u);
  EXPECT_TRUE(inked(r, kAnthropic, 0, 11, 97 * 16, 98 * 16));
}

TEST(BitmapPage, CharactersPastTheLastColumnAreNotDrawn) {
  PageRaster r = bitmap_page({std::string(200, 'x')}, kWide);
  EXPECT_TRUE(inked(r, kWide, 195 * 8, 196 * 8, 0, 22));
  // 196 columns of 8 pixels fill 1568 exactly; nothing wraps onto the next line.
  EXPECT_FALSE(inked(r, kWide, 0, 1568, 22, 64));
}

TEST(BitmapPage, WideCharacterThatWouldCrossTheEdgeEndsTheLine) {
  // The letters fill columns 0 to 194. The ideograph needs columns 195 and 196, but 195 is the
  // last. A "y" would still fit there, yet the cell must stay blank, so the line ends at the
  // ideograph instead of skipping it.
  std::string line(195, 'x');
  line += "\u4E2Dyy";
  PageRaster r = bitmap_page({line}, kWide);
  EXPECT_TRUE(inked(r, kWide, 194 * 8, 195 * 8, 0, 22));
  EXPECT_FALSE(inked(r, kWide, 195 * 8, 196 * 8, 0, 64));
}

TEST(BitmapPage, DimInkFollowsTheMarksWithinOneLine) {
  // The literals are split because "a" is a hex digit and would be read as part of the escape
  // before it. Marks take up no cell, so the three letters sit in columns 0, 1 and 2.
  PageRaster r = bitmap_page({"a\x0E" "a\x0F" "a\x0E", "a"}, kWide);
  EXPECT_EQ(indices_in(r, kWide, 0, 8, 0, 22), (std::set<std::uint8_t>{0, kInkIndex}));
  EXPECT_EQ(indices_in(r, kWide, 8, 16, 0, 22), (std::set<std::uint8_t>{0, kDimInkIndex}));
  EXPECT_EQ(indices_in(r, kWide, 16, 24, 0, 22), (std::set<std::uint8_t>{0, kInkIndex}));
  // A mark at the end of a line does not carry into the next one.
  EXPECT_EQ(indices_in(r, kWide, 0, 8, 22, 44), (std::set<std::uint8_t>{0, kInkIndex}));
}

TEST(BitmapPage, GlyphSitsAtTheTopLeftOfItsCell) {
  // The full block fills the 8 by 13 glyph box: rows 0..12 of a 22-pixel line, then blank.
  PageRaster r = bitmap_page({"\u2588"}, kWide);
  EXPECT_EQ(indices_in(r, kWide, 0, 8, 0, 13), std::set<std::uint8_t>{kInkIndex});
  EXPECT_EQ(indices_in(r, kWide, 0, 8, 13, 22), std::set<std::uint8_t>{kBackgroundIndex});
  PageRaster a = bitmap_page({"\u2588"}, kAnthropic);
  // The glyph is 8 pixels wide in a cell of 11 and is not centred, so the last 3 pixel columns
  // stay blank.
  EXPECT_EQ(indices_in(a, kAnthropic, 8, 11, 0, 16), std::set<std::uint8_t>{kBackgroundIndex});
}

TEST(BitmapPage, MissingFromBothFontsDrawsAQuestionMark) {
  PageRaster r = bitmap_page({"?\U0001F600"}, kWide);
  // Comparing with a real question mark in the cell before it shows that the substitute is the
  // same glyph and takes one cell.
  EXPECT_EQ(cell(r, kWide, 1, 0), cell(r, kWide, 0, 0));
  EXPECT_TRUE(inked(r, kWide, 8, 16, 0, 22));
}

TEST(BitmapPage, BitmapGlyphWinsOverThePixelFont) {
  // Both fonts have "A"; the page must show the bitmap glyph, exactly as parsed.
  ASSERT_NE(pixel_font()->glyph_id(U'A'), 0);
  PageRaster r = bitmap_page({"A"}, kWide);
  const BitmapGlyph& g = bitmap_font().glyphs.at(U'A');
  for (std::uint32_t y = 0; y < 13; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // A row of this font is one byte whose highest bit is the leftmost pixel.
      bool bit = g.bitmap[y] & (0x80 >> x);
      EXPECT_EQ(r.pixels[y * kWide.page_width + x], bit ? kInkIndex : kBackgroundIndex) << x << "," << y;
    }
  }
}

TEST(BitmapPage, IdeographIsRasterisedAt16AndCentredOverTwoCells) {
  auto font = pixel_font();
  auto glyph = rasterize_glyph(*font, font->glyph_id(U'\u4E2D'), 16.0f);
  ASSERT_TRUE(glyph);
  PageRaster r = bitmap_page({"\u4E2D"}, kAnthropic);
  // The starting values are reversed, so if no ink is found min_x stays above max_x and the check
  // after the loop fails.
  std::uint32_t min_x = 9999, max_x = 0, min_y = 9999, max_y = 0;
  for (std::uint32_t y = 0; y < 16; ++y) {
    // The scan is wider than the 22 pixels of two cells, so ink that spills over to the right is
    // noticed.
    for (std::uint32_t x = 0; x < 40; ++x) {
      if (r.pixels[y * kAnthropic.page_width + x] != kInkIndex) continue;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  }
  ASSERT_LE(min_x, max_x);
  EXPECT_LT(max_x, 22u);
  // Centred by the tight box: the margins left and right differ by at most one pixel.
  const std::uint32_t dx = (22 - glyph->width) / 2;
  // Integer division puts an odd spare pixel on the right: a glyph 15 wide would get 3 pixels on
  // the left and 4 on the right.
  EXPECT_EQ(min_x, dx);
  EXPECT_EQ(max_x, dx + glyph->width - 1);
  EXPECT_EQ(min_y, (16 - glyph->height) / 2);
  // Drawn at 16 pixels, not at the 11 of one cell.
  auto small = rasterize_glyph(*font, font->glyph_id(U'\u4E2D'), 11.0f);
  ASSERT_TRUE(small);
  // This makes sure the two sizes differ at all; otherwise the positions above could not tell them
  // apart.
  EXPECT_GT(glyph->height, small->height);
}

TEST(PixelFontPage, MissingCharacterLeavesItsCellBlankAndDimIsLight) {
  const std::vector<std::string> lines{"\u2588\U0001F600\x0E\u2588"};
  // The cells are a full block, the pictograph and a dim full block. Unlike bitmap pages, this
  // renderer leaves a missing character blank and draws no question mark.
  PageRaster r = render_pixel_font_page(lines, 1, *pixel_font(), kSilver);
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &r.pixels[(y * kSilver.page_width + x) * 3];
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  // Centre of each cell.
  EXPECT_EQ(at(8, 8), (std::array<std::uint8_t, 3>{0, 0, 0}));
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 16; x < 32; ++x) {
      ASSERT_EQ(at(x, y), (std::array<std::uint8_t, 3>{255, 255, 255})) << x << "," << y;
    }
  }
  // The mark takes no cell, so the dim block is the third one, at x 32 to 47. Its 184 is 0xB8, the
  // same grey as the last palette entry.
  EXPECT_EQ(at(40, 8), (std::array<std::uint8_t, 3>{184, 184, 184}));
}

TEST(Png, IndexedEmptyPageDecodesWhiteWithTheTenEntryPalette) {
  PageRaster r = bitmap_page({}, kWide);
  std::string png = encode_indexed_png(r.pixels, kWide.page_width, r.height);
  Decoded d = decode(png);
  ASSERT_EQ(d.width, 1568);
  ASSERT_EQ(d.height, 64);
  EXPECT_EQ(d.channels, 3);  // a palette image
  for (std::uint8_t v : d.rgb) ASSERT_EQ(v, 255);
  auto c = chunks(png);
  // Exactly four chunks are expected, so the image data has to fit in a single IDAT.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0], (std::pair<std::string, std::uint32_t>{"IHDR", 13}));
  EXPECT_EQ(c[1], (std::pair<std::string, std::uint32_t>{"PLTE", 30}));
  EXPECT_EQ(c[2].first, "IDAT");
  EXPECT_EQ(c[3], (std::pair<std::string, std::uint32_t>{"IEND", 0}));
  // Offset 16 is where the header data begins, and 8 more skip width and height. The explicit
  // length of 5 is needed because the string contains zero bytes.
  EXPECT_EQ(png.substr(16 + 8, 5), std::string("\x08\x03\x00\x00\x00", 5));  // depth, type, ...
  // The palette starts at byte 41: signature 8, header chunk 8 + 13 + 4, then 8 for its own length
  // and type. Its 30 bytes are white, seven black entries and two greys.
  EXPECT_EQ(png.substr(8 + 8 + 13 + 4 + 8, 30),
            std::string("\xFF\xFF\xFF" "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                        "\xF0\xF0\xF0\xB8\xB8\xB8", 30));
}

TEST(Png, EveryPaletteIndexAndRgbPixelSurvivesDecoding) {
  // Each row uses the Sub filter, so a pattern that changes along the row checks it.
  const std::uint32_t w = 37, h = 5;
  std::vector<std::uint8_t> indexed(w * h), rgb(w * h * 3);
  // 7 and 10 share no factor, so the values 0, 7, 4, 1, 8 and so on run through all ten indices.
  for (std::uint32_t i = 0; i < w * h; ++i) indexed[i] = static_cast<std::uint8_t>((i * 7) % 10);
  // The cast wraps at 256. The added i / 5 keeps the step between neighbours from being constant,
  // which would make the filtered rows too uniform a test.
  for (std::uint32_t i = 0; i < w * h * 3; ++i) rgb[i] = static_cast<std::uint8_t>(i * 31 + i / 5);
  Decoded a = decode(encode_indexed_png(indexed, w, h));
  ASSERT_EQ(a.rgb.size(), std::size_t{w * h * 3});
  for (std::uint32_t i = 0; i < w * h; ++i) {
    // Expected colours are looked up in the palette, so this test still holds when an entry
    // changes; the bytes themselves are fixed in the test above.
    const PaletteEntry& e = kPagePalette[indexed[i]];
    ASSERT_EQ(a.rgb[i * 3], e.r);
    ASSERT_EQ(a.rgb[i * 3 + 1], e.g);
    ASSERT_EQ(a.rgb[i * 3 + 2], e.b);
  }
  std::string png = encode_rgb_png(rgb, w, h);
  EXPECT_EQ(png[8 + 8 + 9], '\x02');
  Decoded b = decode(png);
  EXPECT_EQ(b.channels, 3);
  EXPECT_EQ(b.rgb, rgb);
  EXPECT_EQ(chunks(png).size(), 3u);  // IHDR, IDAT, IEND: no palette, nothing ancillary
}

TEST(Png, InconsistentSizesAreProgrammingErrors) {
  // Ten bytes match none of the calls: a width of 0, 3 x 3 = 9 indexed pixels, or 10 RGB pixels,
  // which need 30.
  std::vector<std::uint8_t> px(10);
  EXPECT_THROW(encode_indexed_png(px, 0, 10), std::logic_error);
  EXPECT_THROW(encode_indexed_png(px, 3, 3), std::logic_error);
  EXPECT_THROW(encode_rgb_png(px, 10, 1), std::logic_error);
  // EXPECT_THROW checks only the type, so the call is repeated to compare the message.
  try {
    encode_rgb_png(px, 10, 1);
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "png data");
  }
}

}  // namespace
}  // namespace qm::snapcompact
