/*
 * Builds, prices and stores archives of long text whose middle part is drawn as PNG pages.
 * Building picks a layout from a sample of the raw text and the provider name, folds and wraps the
 * text, keeps the first and last page of lines as text and renders the pages between them up to a
 * limit. What exceeds the limit is only counted, but the source text is kept whole, so an archive
 * stored without frames can be built again. The JSON writer and the record readers must agree on
 * key names.
 */
#include "agent-core/snapcompact/archive.h"

#include <unicode/uchar.h>

#include <limits>

#include "agent-core/snapcompact/fonts.h"
#include "agent-core/snapcompact/png.h"
#include "agent-core/snapcompact/render.h"
#include "agent-core/snapcompact/text.h"
#include "platform/crypto/base64.h"
#include "platform/json/write.h"
#include "platform/text/utf8_lossy.h"

namespace qm::snapcompact {

namespace {

constexpr std::size_t kSampleChars = 4096;

// Cutting at 16384 bytes is enough because a UTF-8 code point takes at most four. If the cut
// splits one in valid text, at least 4096 whole ones precede it, so the resize drops the torn
// piece.
std::u32string sample_of(std::string_view text) {
  std::u32string all = to_code_points(text.substr(0, std::min(text.size(), kSampleChars * 4)));
  if (all.size() > kSampleChars) all.resize(kSampleChars);
  return all;
}

// Covers Hangul, kana and Han ideographs, compatibility and fullwidth forms. CJK punctuation below
// U+3040 and halfwidth katakana from U+FF61 do not count.
bool in_cjk_sample_ranges(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x3040 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::uint64_t saturating_square(std::uint64_t t) {
  // Dividing first detects the overflow without performing it.
  if (t != 0 && t > std::numeric_limits<std::uint64_t>::max() / t) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return t * t;
}

// Adding the remainder test avoids the a + b - 1 form, which could wrap for a large a.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

void append_text(std::string& out, std::string_view text) {
  // The lossy copy is made only when the text is refused as it stands. This relies on a refused
  // append leaving nothing behind in `out`.
  if (!json::append_string(out, text)) json::append_string(out, text::utf8_lossy(text));
}

std::string join(const std::vector<std::string>& lines, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

PngFrame PngFrame::read_json(json::Record& r) {
  PngFrame f;
  f.width = r.req<std::uint64_t>("width");
  f.height = r.req<std::uint64_t>("height");
  f.png_base64 = r.req<std::string>("png_base64");
  return f;
}

SnapcompactArchive SnapcompactArchive::read_json(json::Record& r) {
  SnapcompactArchive a;
  a.shape = r.req<std::string>("shape");
  a.head_text = r.req<std::string>("head_text");
  a.tail_text = r.req<std::string>("tail_text");
  a.frames = r.req<std::vector<PngFrame>>("frames");
  a.chars_dropped = r.req<std::uint64_t>("chars_dropped");
  // These last two keys may be absent, which leaves them empty; the five above are required.
  a.provider = r.or_default<std::string>("provider");
  a.source_text = r.or_default<std::string>("source_text");
  return a;
}

ProviderFamily provider_family(std::string_view provider) {
  std::string lower(provider);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Word {
    std::string_view word;
    ProviderFamily family;
  };
  static constexpr Word kWords[] = {
      {"anthropic", ProviderFamily::Anthropic}, {"bedrock", ProviderFamily::Anthropic},
      {"gemini", ProviderFamily::Gemini},       {"google", ProviderFamily::Gemini},
      {"vertex", ProviderFamily::Gemini},       {"openai", ProviderFamily::OpenAI},
      {"azure", ProviderFamily::OpenAI},        {"codex", ProviderFamily::OpenAI},
  };
  // The first word in table order wins, not the first in the name: "vertex-anthropic" gives
  // Anthropic. Matching is by substring, so prefixes and suffixes do not matter.
  for (const Word& w : kWords) {
    if (lower.find(w.word) != std::string::npos) return w.family;
  }
  return ProviderFamily::Other;
}

bool is_cjk_heavy_text(std::string_view text) {
  const std::u32string sample = sample_of(text);
  std::size_t count = 0;
  for (char32_t c : sample) count += in_cjk_sample_ranges(c);
  // Both a minimum count and a share are needed: 8 of 32 passes, 8 of 33 or 7 of 10 does not.
  // Testing the count first also keeps an empty sample from being divided by zero.
  return count >= 8 && static_cast<double>(count) / static_cast<double>(sample.size()) >= 0.25;
}

SnapcompactLayout choose_snapcompact_layout(std::string_view provider, std::string_view text) {
  if (is_cjk_heavy_text(text)) return kPixelFontLayout;
  const SnapcompactLayout family =
      provider_family(provider) == ProviderFamily::Anthropic ? kAnthropicLayout : kWideLayout;
  const std::u32string sample = sample_of(text);
  bool any_visible = false;
  for (char32_t c : sample) {
    if (!is_white_space(c)) {
      any_visible = true;
      break;
    }
  }
  // Blank or empty text is settled here, before the fonts are loaded and before a division by the
  // sample size.
  if (!any_visible) return family;
  const BitmapFont& bitmap = bitmap_font();
  const auto pixel = pixel_font();
  std::size_t covered = 0;
  // A glyph in either font counts as covered, since the bitmap page renderer is given both.
  for (char32_t c : sample) covered += is_white_space(c) || bitmap.has(c) || pixel->has(c);
  // With 100 sampled characters, five missing glyphs still keep the family layout and six switch
  // to the pixel font.
  if (static_cast<double>(covered) / static_cast<double>(sample.size()) < 0.95) return kPixelFontLayout;
  return family;
}

std::optional<SnapcompactArchive> build_snapcompact_archive(std::string_view text,
                                                            std::string_view provider) {
  const SnapcompactLayout layout = choose_snapcompact_layout(provider, text);
  const std::string folded = fold_snapcompact_text(text);
  const std::uint32_t rows = layout.rows();
  const std::vector<std::string> lines =
      wrap_snapcompact_lines(folded, layout.columns(), !layout.pixel_font_only);
  // The Anthropic layout has 1568 / 16 = 98 rows, so up to 196 lines give no archive. Past this
  // check head and tail cannot overlap and the middle has at least one line.
  if (lines.size() <= 2 * static_cast<std::size_t>(rows)) return std::nullopt;

  SnapcompactArchive archive;
  archive.shape = std::string(layout.shape);
  archive.head_text = join(lines, 0, rows);
  archive.tail_text = join(lines, lines.size() - rows, lines.size());
  archive.provider = std::string(provider);
  archive.source_text = std::string(text);

  const std::size_t middle_begin = rows;
  const std::size_t middle_end = lines.size() - rows;
  // For 1000 lines at 98 rows the middle is 98 to 902; eight pages reach 882, and the last 20
  // middle lines are dropped.
  const std::size_t drawn_end = std::min(middle_end, middle_begin + kMaxFrames * rows);
  const PageGeometry geometry{layout.cell_width, layout.cell_height, layout.page_size, layout.page_size};
  const BitmapFont& bitmap = bitmap_font();
  const auto pixel = pixel_font();
  for (std::size_t start = middle_begin; start < drawn_end; start += rows) {
    const std::size_t end = std::min(drawn_end, start + rows);
    const std::vector<std::string> page(lines.begin() + static_cast<std::ptrdiff_t>(start),
                                        lines.begin() + static_cast<std::ptrdiff_t>(end));
    PageRaster raster;
    std::string png;
    // Each renderer is paired with the PNG encoder for its pixels, so change the two together. The
    // last page can hold fewer lines than a full one, which is why the height comes from the
    // raster.
    if (layout.pixel_font_only) {
      raster = render_pixel_font_page(page, page.size(), *pixel, geometry);
      png = encode_rgb_png(raster.pixels, layout.page_size, raster.height);
    } else {
      raster = render_bitmap_page(page, page.size(), bitmap, *pixel, geometry);
      png = encode_indexed_png(raster.pixels, layout.page_size, raster.height);
    }
    archive.frames.push_back({layout.page_size, raster.height, crypto::base64_encode(png)});
  }
  for (std::size_t i = drawn_end; i < middle_end; ++i) {
    // Counts code points of the folded, wrapped lines, so the figure leaves out line breaks and
    // need not match positions in source_text.
    archive.chars_dropped += to_code_points(lines[i]).size();
  }
  return archive;
}

std::uint64_t estimate_frame_tokens(const SnapcompactArchive& archive, ProviderFamily family) {
  std::uint64_t total = 0;
  for (const PngFrame& f : archive.frames) {
    // The longer side is charged as a square, so a last page lower than it is wide costs as much
    // as a full one.
    const std::uint64_t m = std::max(f.width, f.height);
    std::uint64_t cost = 0;
    switch (family) {
      case ProviderFamily::Gemini:
        cost = 1120;
        break;
      case ProviderFamily::OpenAI: {
        // The cap also keeps the multiplication below from overflowing after a saturated square. A
        // side of 1568 gives 49 squared = 2401, then 2882 after rounding up.
        const std::uint64_t s = std::min<std::uint64_t>(saturating_square(ceil_div(m, 32)), 10000);
        cost = ceil_div(s * 6, 5);
        break;
      }
      case ProviderFamily::Anthropic:
      case ProviderFamily::Other: {
        // A side of 1568 gives 56 squared = 3136, then 3293 after rounding up.
        const std::uint64_t s = std::min<std::uint64_t>(saturating_square(ceil_div(m, 28)), 4784);
        cost = ceil_div(s * 21, 20);
        break;
      }
    }
    total += cost;
  }
  return total;
}

SnapcompactArchive without_frames(const SnapcompactArchive& archive) {
  SnapcompactArchive copy = archive;
  copy.frames.clear();
  return copy;
}

std::string to_json(const SnapcompactArchive& a) {
  std::string out;
  // The reservation leaves out the frames' base64, so an archive with frames makes the string grow
  // further.
  out.reserve(a.source_text.size() + a.head_text.size() + a.tail_text.size() + 256);
  out += "{\"shape\":";
  append_text(out, a.shape);
  out += ",\"head_text\":";
  append_text(out, a.head_text);
  out += ",\"tail_text\":";
  append_text(out, a.tail_text);
  out += ",\"frames\":[";
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    const PngFrame& f = a.frames[i];
    if (i) out += ',';
    out += "{\"width\":";
    out += std::to_string(f.width);
    out += ",\"height\":";
    out += std::to_string(f.height);
    out += ",\"png_base64\":";
    append_text(out, f.png_base64);
    out += '}';
  }
  out += "],\"chars_dropped\":";
  out += std::to_string(a.chars_dropped);
  out += ",\"provider\":";
  append_text(out, a.provider);
  out += ",\"source_text\":";
  append_text(out, a.source_text);
  out += '}';
  return out;
}

// Text that held invalid UTF-8 comes back with replacement characters, so the result then differs
// from the archive that was written.
SnapcompactArchive archive_from_json(std::string_view text) {
  // The record reader also takes the array form of a record; a stored archive is an object.
  const json::Document document = json::parse_document(text);
  const json::Value root(document);
  if (!root.json().is_object()) root.fail_type("struct SnapcompactArchive");
  return json::read<SnapcompactArchive>(root);
}

}  // namespace qm::snapcompact
