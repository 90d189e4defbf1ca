/*
 * Supplies two fonts as glyph data: a bitmap font parsed from BDF text, and an outline font that
 * FreeType turns into coverage pixels on request. The BDF parser walks the text line by line with
 * one open glyph as its state and stores a glyph only if its bitmap fits its box. The outline font
 * builds its character table once in the constructor; callers look up a glyph id there and then
 * pass it to the rasterizer, which locks the shared face. Both embedded fonts are created on first
 * use and shared from then on.
 */
#include "agent-core/snapcompact/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace qm::snapcompact {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal number with an optional sign; nullopt on anything else or on overflow of T.
template <class T>
std::optional<T> parse_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after every digit, so the next multiplication by ten cannot overflow however long
    // the input is. The limit lies above the 32-bit ranges, whose exact bounds are tested below.
    if (value > std::int64_t{1} << 33) return std::nullopt;
  }
  if (negative) value = -value;
  // For an unsigned T this rejects "-1", and 4294967296 does not fit 32 bits either.
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return static_cast<T>(value);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A glyph between STARTCHAR and ENDCHAR. Once in_bitmap is set, lines are read as hex rows until
// ENDCHAR.
struct OpenGlyph {
  std::optional<std::uint32_t> encoding;
  BitmapGlyph glyph;
  bool in_bitmap = false;
};

void store(BitmapFont& font, OpenGlyph& g) {
  // No encoding means the line was absent or not a plain unsigned number, such as "-1"; the glyph
  // cannot be looked up and is left out.
  if (!g.encoding) return;
  std::uint32_t cp = *g.encoding;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  if (g.glyph.width == 0 || g.glyph.height == 0) return;
  // Rows are padded to whole bytes: a glyph 11 wide and 16 high needs 2 * 16 = 32 bytes.
  std::size_t expected = (static_cast<std::size_t>(g.glyph.width) + 7) / 8 * g.glyph.height;
  if (g.glyph.bitmap.size() != expected) return;
  // A later glyph for the same code point replaces the earlier one. The glyph is moved out, so the
  // caller must not use it afterwards.
  font.glyphs.insert_or_assign(static_cast<char32_t>(cp), std::move(g.glyph));
}

}  // namespace

BitmapFont parse_bdf(std::string_view text) {
  BitmapFont font;
  std::optional<OpenGlyph> open;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (!open) {
      if (line.starts_with("FONT_ASCENT ")) {
        font.ascent = parse_number<std::uint32_t>(trim(line.substr(12))).value_or(11);
      } else if (line.starts_with("STARTCHAR ")) {
        open.emplace();
      }
      continue;
    }
    if (!open->in_bitmap) {
      if (line.starts_with("ENCODING ")) {
        open->encoding = parse_number<std::uint32_t>(trim(line.substr(9)));
      } else if (line.starts_with("BBX ")) {
        std::vector<std::string_view> values;
        std::string_view rest = line.substr(4);
        std::size_t i = 0;
        while (i < rest.size()) {
          while (i < rest.size() && is_space(rest[i])) ++i;
          std::size_t start = i;
          while (i < rest.size() && !is_space(rest[i])) ++i;
          if (i > start) values.push_back(rest.substr(start, i - start));
        }
        if (values.size() >= 4) {
          // An unreadable width or height becomes 0, which makes store drop the glyph; an
          // unreadable offset merely becomes 0.
          open->glyph.width = parse_number<std::uint32_t>(values[0]).value_or(0);
          open->glyph.height = parse_number<std::uint32_t>(values[1]).value_or(0);
          open->glyph.x_offset = parse_number<std::int32_t>(values[2]).value_or(0);
          open->glyph.y_offset = parse_number<std::int32_t>(values[3]).value_or(0);
        }
      } else if (line.starts_with("BITMAP")) {
        open->in_bitmap = true;
      }
      continue;
    }
    if (line.starts_with("ENDCHAR")) {
      store(font, *open);
      open.reset();
      continue;
    }
    // Digits are taken in pairs, so "1F8" yields the byte 1F and the odd last digit is ignored. A
    // pair that is not hex adds nothing, and the size test in store then sees a bitmap that is too
    // short.
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
      int hi = hex_digit(line[i]);
      int lo = hex_digit(line[i + 1]);
      if (hi >= 0 && lo >= 0) open->glyph.bitmap.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
  }
  // Text that ends without ENDCHAR still gets its last glyph, provided the bitmap is complete.
  if (open) store(font, *open);
  return font;
}

// ---- the outline font ---------------------------------------------------------------------

struct PixelFont::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::mutex mutex;  // FreeType faces are not safe for concurrent glyph loading
};

PixelFont::PixelFont(std::string_view data) : impl_(std::make_unique<Impl>()) {
  if (FT_Init_FreeType(&impl_->library) != 0) throw std::runtime_error("embedded font");
  // FreeType reads from this memory without copying it, so the data must outlive the font object.
  if (FT_New_Memory_Face(impl_->library, reinterpret_cast<const FT_Byte*>(data.data()),
                         static_cast<FT_Long>(data.size()), 0, &impl_->face) != 0 ||
      FT_Select_Charmap(impl_->face, FT_ENCODING_UNICODE) != 0) {
    // The destructor does not run when a constructor throws, so the failure paths release the
    // handles themselves.
    if (impl_->face) FT_Done_Face(impl_->face);
    FT_Done_FreeType(impl_->library);
    throw std::runtime_error("embedded font");
  }
  FT_Face face = impl_->face;
  ascent_ = face->ascender;
  descent_ = face->descender;
  glyph_count_ = static_cast<std::uint32_t>(face->num_glyphs);
  // Descent is normally negative, so the difference is the line height in font units. rasterize
  // divides by it, hence zero is refused.
  if (ascent_ - descent_ <= 0) {
    FT_Done_Face(face);
    FT_Done_FreeType(impl_->library);
    throw std::runtime_error("embedded font");
  }
  // A flat table gives direct lookup for code points below 0x10000, with 0 meaning no glyph;
  // higher ones go into the map.
  bmp_.assign(0x10000, 0);
  FT_UInt index = 0;
  FT_ULong code = FT_Get_First_Char(face, &index);
  // FreeType reports the end of the character map with index 0.
  while (index != 0) {
    // Glyph ids are stored in 16 bits, so a larger index is skipped rather than truncated to
    // another glyph.
    if (code <= 0x10FFFF && index <= 0xFFFF) {
      if (code < 0x10000) {
        bmp_[code] = static_cast<std::uint16_t>(index);
      } else {
        astral_[static_cast<char32_t>(code)] = static_cast<std::uint16_t>(index);
      }
    }
    code = FT_Get_Next_Char(face, code, &index);
  }
}

PixelFont::~PixelFont() {
  // The face goes first, because closing the library also destroys the faces it still holds.
  FT_Done_Face(impl_->face);
  FT_Done_FreeType(impl_->library);
}

std::uint16_t PixelFont::glyph_id(char32_t c) const {
  if (c < 0x10000) return bmp_[c];
  auto it = astral_.find(c);
  return it == astral_.end() ? 0 : it->second;
}

std::optional<RasterGlyph> PixelFont::rasterize(std::uint16_t glyph, float pixel_size) const {
  // Written as a negation so that NaN is rejected too.
  if (glyph == 0 || !(pixel_size > 0)) return std::nullopt;
  // Held until return: loading a glyph overwrites the face's single slot, which is read below.
  std::lock_guard lock(impl_->mutex);
  FT_Face face = impl_->face;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
    return std::nullopt;
  }
  FT_GlyphSlot slot = face->glyph;
  // Glyphs without an outline to fill, such as a space, give nothing.
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0 ||
      slot->outline.n_points <= 0) {
    return std::nullopt;
  }
  // Scale the unscaled outline into 26.6 pixel units. The font's own scaling (units per em) plays
  // no part: the line height ascent - descent maps onto the pixel size.
  const double scale = static_cast<double>(pixel_size) / static_cast<double>(ascent_ - descent_);
  FT_Outline outline;
  if (FT_Outline_New(impl_->library, static_cast<FT_UInt>(slot->outline.n_points),
                     slot->outline.n_contours, &outline) != 0) {
    return std::nullopt;
  }
  // Scaling works on a copy, leaving the outline in the glyph slot unchanged.
  FT_Outline_Copy(&slot->outline, &outline);
  for (int i = 0; i < outline.n_points; ++i) {
    // At 16 pixels and a line height of 1000 units, a coordinate of 500 becomes 500 * 0.016 * 64 =
    // 512, which is 8 pixels.
    outline.points[i].x = static_cast<FT_Pos>(std::lround(outline.points[i].x * scale * 64.0));
    outline.points[i].y = static_cast<FT_Pos>(std::lround(outline.points[i].y * scale * 64.0));
  }
  FT_BBox box;
  FT_Outline_Get_BBox(&outline, &box);
  // Pixel box: floor(left) .. ceil(right) in x; in y (growing downwards) floor(-top) ..
  // ceil(-bottom), which in FreeType's upward y is floor(bottom) .. ceil(top).
  const long left = static_cast<long>(std::floor(box.xMin / 64.0));
  // Rounding outwards keeps partly covered edge pixels: xMin -70 and xMax 130 give left -2 and
  // right 3, a width of 5.
  const long right = static_cast<long>(std::ceil(box.xMax / 64.0));
  const long bottom = static_cast<long>(std::floor(box.yMin / 64.0));
  const long top = static_cast<long>(std::ceil(box.yMax / 64.0));
  const long width = right - left;
  const long height = top - bottom;
  std::optional<RasterGlyph> result;
  // Bounds the buffer to 16 MiB and skips empty boxes; either case still reaches the release of
  // the outline below.
  if (width > 0 && height > 0 && width <= 4096 && height <= 4096) {
    // Moves the box corner to the origin by whole pixels, so the outline keeps its position within
    // the pixel grid.
    FT_Outline_Translate(&outline, -left * 64, -bottom * 64);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(width * height), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = static_cast<unsigned>(height);
    bitmap.width = static_cast<unsigned>(width);
    // A positive pitch puts the top row first in the buffer, so y in the loop below grows
    // downwards.
    bitmap.pitch = static_cast<int>(width);
    bitmap.buffer = buffer.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(impl_->library, &outline, &bitmap) == 0) {
      RasterGlyph g;
      std::uint32_t max_x = 0, max_y = 0;
      g.min_x = std::numeric_limits<std::uint32_t>::max();
      g.min_y = std::numeric_limits<std::uint32_t>::max();
      for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
          float coverage = buffer[static_cast<std::size_t>(y * width + x)] / 255.0f;
          // Drops very faint edge pixels: values up to 5 of 255 are skipped and 6 is kept.
          if (coverage <= 0.02f) continue;
          auto ux = static_cast<std::uint32_t>(x);
          auto uy = static_cast<std::uint32_t>(y);
          g.pixels.push_back({ux, uy, coverage});
          g.min_x = std::min(g.min_x, ux);
          g.min_y = std::min(g.min_y, uy);
          max_x = std::max(max_x, ux);
          max_y = std::max(max_y, uy);
        }
      }
      if (!g.pixels.empty()) {
        // Width and height span the kept pixels only, while pixel coordinates stay relative to the
        // whole box; subtract min_x and min_y to get positions within that span.
        g.width = max_x - g.min_x + 1;
        g.height = max_y - g.min_y + 1;
        result = std::move(g);
      }
    }
  }
  FT_Outline_Done(impl_->library, &outline);
  return result;
}

// ---- the embedded fonts -------------------------------------------------------------------

const BitmapFont& bitmap_font() {
  // Initialization of a local static is thread-safe, so the text is parsed once even if several
  // threads ask first.
  static const BitmapFont font = parse_bdf(embedded_bdf_text());
  return font;
}

std::shared_ptr<const PixelFont> pixel_font() {
  // If the constructor throws, the static stays unset and the next call tries again.
  static const std::shared_ptr<const PixelFont> font =
      std::make_shared<const PixelFont>(embedded_pixel_font_data());
  return font;
}

}  // namespace qm::snapcompact
