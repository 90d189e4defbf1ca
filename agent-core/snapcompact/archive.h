#pragma once
// Compact snapshots: long conversation text kept verbatim as pictures. The text is folded and
// wrapped into a grid of cells; the first page of lines (head) and the last (tail) stay text,
// and up to eight pages from the middle are drawn as PNG frames for a vision model. Building is
// deterministic, so a stored archive (kept without its frames) draws the same frames again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/strict.h"

namespace qm::snapcompact {

struct PngFrame {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::string png_base64;

  bool operator==(const PngFrame&) const = default;
  static constexpr std::string_view json_name = "PngFrame";
  static PngFrame read_json(json::Record& r);
};

struct SnapcompactArchive {
  std::string shape;
  std::string head_text;
  std::string tail_text;
  std::vector<PngFrame> frames;
  std::uint64_t chars_dropped = 0;
  std::string provider;
  std::string source_text;

  bool operator==(const SnapcompactArchive&) const = default;
  static constexpr std::string_view json_name = "SnapcompactArchive";
  static SnapcompactArchive read_json(json::Record& r);
};

struct SnapcompactLayout {
  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;
  std::uint32_t page_size = 0;
  bool pixel_font_only = false;
  std::string_view shape;

  std::uint32_t columns() const { return page_size / cell_width; }
  std::uint32_t rows() const { return page_size / cell_height; }
  bool operator==(const SnapcompactLayout&) const = default;
};

inline constexpr SnapcompactLayout kAnthropicLayout{11, 16, 1568, false, "11on16-bw"};
inline constexpr SnapcompactLayout kWideLayout{8, 22, 1568, false, "8on22-bw"};
inline constexpr SnapcompactLayout kPixelFontLayout{16, 16, 1568, true, "silver16-bw"};
inline constexpr std::size_t kMaxFrames = 8;

enum class ProviderFamily { Anthropic = 0, Gemini = 1, OpenAI = 2, Other = 3 };

ProviderFamily provider_family(std::string_view provider);
bool is_cjk_heavy_text(std::string_view text);
SnapcompactLayout choose_snapcompact_layout(std::string_view provider, std::string_view text);
// Nothing when the wrapped text fits in a head page and a tail page.
std::optional<SnapcompactArchive> build_snapcompact_archive(std::string_view text,
                                                            std::string_view provider);
std::uint64_t estimate_frame_tokens(const SnapcompactArchive& archive, ProviderFamily family);
SnapcompactArchive without_frames(const SnapcompactArchive& archive);

// Compact JSON with the keys in their fixed order. Invalid UTF-8 in a text is written with
// each bad sequence replaced by U+FFFD.
std::string to_json(const SnapcompactArchive& archive);
// Throws json::Error on a missing required key, a repeated key or a wrong type.
SnapcompactArchive archive_from_json(std::string_view text);

}  // namespace qm::snapcompact
