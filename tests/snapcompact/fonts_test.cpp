/*
 * Tests the BDF parser on small handmade texts, then the two fonts the program carries. Most
 * parser cases wrap a body with glyph() and differ from a well-formed glyph in one detail, so a
 * result points at one rule. The embedded font tests fix the metrics and coverage that page
 * drawing relies on, including which characters neither font has.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent-core/snapcompact/fonts.h"

namespace qm::snapcompact {
namespace {

// One glyph around a body of lines, for the parser cases.
std::string glyph(const std::string& body) { return "STARTCHAR g\n" + body + "ENDCHAR\n"; }

TEST(ParseBdf, KeepsOnlyWellFormedGlyphs) {
  struct Case {
    const char* name;
    std::string text;
    bool kept;
  };
  // Eight pixels of width make one byte per row, and the height asks for two rows, so a valid
  // bitmap here is exactly two bytes.
  const std::string bbx = "BBX 8 2 0 -2\n";
  // 55296 is 0xD800, the first surrogate, and 1114112 is 0x110000, one past the last code point.
  // Bad hex pairs are dropped before a row is measured: "FFzz" still gives the one byte needed,
  // while "zz" gives none and leaves a row short. The end of the text closes an open glyph as
  // ENDCHAR does.
  const Case cases[] = {
      {"well formed", glyph("ENCODING 65\n" + bbx + "BITMAP\nFF\n81\n"), true},
      {"negative encoding", glyph("ENCODING -1\n" + bbx + "BITMAP\nFF\n81\n"), false},
      {"surrogate encoding", glyph("ENCODING 55296\n" + bbx + "BITMAP\nFF\n81\n"), false},
      {"beyond unicode", glyph("ENCODING 1114112\n" + bbx + "BITMAP\nFF\n81\n"), false},
      {"no encoding", glyph(bbx + "BITMAP\nFF\n81\n"), false},
      {"too few rows", glyph("ENCODING 65\n" + bbx + "BITMAP\nFF\n"), false},
      {"too many rows", glyph("ENCODING 65\n" + bbx + "BITMAP\nFF\n81\n00\n"), false},
      {"row too wide", glyph("ENCODING 65\n" + bbx + "BITMAP\nFFFF\n81\n"), false},
      {"three-number BBX ignored", glyph("ENCODING 65\nBBX 8 2 0\nBITMAP\nFF\n81\n"), false},
      {"later BBX sets it", glyph("ENCODING 65\nBBX 8 2 0\n" + bbx + "BITMAP\nFF\n81\n"), true},
      {"bad pair shortens the row", glyph("ENCODING 65\n" + bbx + "BITMAP\nFFzz\n81\n"), true},
      {"bad pair leaves too few", glyph("ENCODING 65\n" + bbx + "BITMAP\nzz\n81\n"), false},
      {"odd digit ignored", glyph("ENCODING 65\nBBX 8 1 0 0\nBITMAP\nF0F\n"), true},
      {"empty bitmap line skipped", glyph("ENCODING 65\n" + bbx + "BITMAP\n\nFF\n\n81\n"), true},
      {"zero width", glyph("ENCODING 65\nBBX 0 2 0 0\nBITMAP\n\n"), false},
      {"text ends before ENDCHAR", "STARTCHAR g\nENCODING 65\n" + bbx + "BITMAP\nFF\n81", true},
      {"CR LF line ends", "STARTCHAR g\r\nENCODING 65\r\n" + std::string("BBX 8 2 0 -2\r\n") +
                              "BITMAP\r\nFF\r\n81\r\nENDCHAR\r\n", true},
      {"bare STARTCHAR opens nothing", "STARTCHAR\nENCODING 65\n" + bbx + "BITMAP\nFF\n81\nENDCHAR\n", false},
      {"keywords are case-sensitive", glyph("encoding 65\n" + bbx + "BITMAP\nFF\n81\n"), false},
  };
  for (const Case& c : cases) {
    BitmapFont font = parse_bdf(c.text);
    EXPECT_EQ(font.has(U'A'), c.kept) << c.name;
  }
}

TEST(ParseBdf, ReadsGlyphFieldsAndRows) {
  // Ten pixels need two bytes per row. Hex digits may be in either case, and in "A5zz80" the bad
  // pair vanishes and the bytes around it close up to A5 80.
  BitmapFont font = parse_bdf(glyph("ENCODING 66\nSWIDTH 1 0\nBBX 10 2 -1 3\nBITMAP\nf0C0\nA5zz80\n") +
                              glyph("ENCODING 67\nBBX 8 1 0 0\nBITMAP\nF0F\n"));
  ASSERT_TRUE(font.has(U'B'));
  const BitmapGlyph& b = font.glyphs.at(U'B');
  EXPECT_EQ(b.width, 10u);
  EXPECT_EQ(b.height, 2u);
  EXPECT_EQ(b.x_offset, -1);
  EXPECT_EQ(b.y_offset, 3);
  EXPECT_EQ(b.bitmap, (std::vector<std::uint8_t>{0xF0, 0xC0, 0xA5, 0x80}));
  // The third digit of "F0F" has no partner and is ignored.
  EXPECT_EQ(font.glyphs.at(U'C').bitmap, std::vector<std::uint8_t>{0xF0});
}

TEST(ParseBdf, LaterGlyphOfOneEncodingWins) {
  // The second bitmap replaces the first; the two are not merged.
  BitmapFont font = parse_bdf(glyph("ENCODING 65\nBBX 8 1 0 0\nBITMAP\n11\n") +
                              glyph("ENCODING 65\nBBX 8 1 0 0\nBITMAP\n22\n"));
  EXPECT_EQ(font.glyphs.at(U'A').bitmap, std::vector<std::uint8_t>{0x22});
}

TEST(ParseBdf, FontAscent) {
  struct Case {
    std::string text;
    std::uint32_t ascent;
  };
  // The last FONT_ASCENT line decides, even when it is unusable: 12 followed by "twelve" gives the
  // default 11, not 12. Blanks and a carriage return around the number are ignored.
  const Case cases[] = {
      {"", 11},
      {"FONT_ASCENT 14\n", 14},
      {"FONT_ASCENT  9 \r\n", 9},
      {"FONT_ASCENT 12\nFONT_ASCENT twelve\n", 11},
      {"FONT_ASCENT 12\nFONT_ASCENT -3\n", 11},
      {"FONT_ASCENT\n", 11},
      {"FONT_ASCENT 7\nFONT_ASCENT 8", 8},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_bdf(c.text).ascent, c.ascent) << c.text;
}

TEST(EmbeddedFonts, BitmapFontIsTheEightByThirteenFont) {
  const BitmapFont& font = bitmap_font();
  EXPECT_EQ(font.glyphs.size(), 3703u);
  EXPECT_EQ(font.ascent, 11u);
  // The question mark matters most here, as bitmap pages draw it for characters that neither font
  // has.
  for (char32_t c : {U'\u2588', U'?', U'\uFFFD', U'\0', U'\u2500', U'\uFF61'}) {
    EXPECT_TRUE(font.has(c)) << static_cast<std::uint32_t>(c);
  }
  EXPECT_FALSE(font.has(U'\u4E2D'));
  for (const auto& [c, g] : font.glyphs) {
    // With these metrics a glyph is 13 bytes, one per row, and its top lies at the ascent: 13 - 2
    // = 11. An ASSERT stops at the first odd glyph, where an EXPECT could report thousands.
    ASSERT_EQ(g.width, 8u);
    ASSERT_EQ(g.height, 13u);
    ASSERT_EQ(g.x_offset, 0);
    ASSERT_EQ(g.y_offset, -2);
  }
  // The embedded text has LF line ends and is read where it lies, once.
  EXPECT_EQ(embedded_bdf_text().find('\r'), std::string_view::npos);
  // The same address on a second call shows that the font is not parsed again.
  EXPECT_EQ(&bitmap_font(), &font);
}

TEST(EmbeddedFonts, PixelFontCoversEastAsianText) {
  auto font = pixel_font();
  EXPECT_EQ(font.get(), pixel_font().get());
  EXPECT_GT(font->ascent(), 0);
  EXPECT_LT(font->descent(), 0);
  for (char32_t c : {U'\u4E2D', U'\u3042', U'\u30A2', U'\uAC00', U'\u3000', U'A'}) {
    EXPECT_NE(font->glyph_id(c), 0) << static_cast<std::uint32_t>(c);
  }
  // Neither font draws supplementary-plane pictographs.
  EXPECT_EQ(font->glyph_id(U'\U0001F600'), 0);
  // Other tests use this pictograph as a character that cannot be drawn, and would fail if either
  // font gained it.
  EXPECT_FALSE(bitmap_font().has(U'\U0001F600'));
}

}  // namespace
}  // namespace qm::snapcompact
