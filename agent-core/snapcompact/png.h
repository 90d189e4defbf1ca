#pragma once
// A small PNG writer over zlib for page images: 8-bit indexed (with the fixed ten-entry page
// palette) or 8-bit RGB, no interlacing, no ancillary chunks, the Sub filter on every row and
// zlib's fastest setting.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qm::snapcompact {

struct PaletteEntry {
  std::uint8_t r, g, b;
};
// Index 0 is the background, 7 normal ink, 9 dim ink; the others are never drawn.
inline constexpr std::array<PaletteEntry, 10> kPagePalette{{
    {255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {240, 240, 240}, {184, 184, 184},
}};
inline constexpr std::uint8_t kBackgroundIndex = 0;
inline constexpr std::uint8_t kInkIndex = 7;
inline constexpr std::uint8_t kDimInkIndex = 9;

// Both return the bytes of a PNG file. Sizes that do not match the pixels are a programming
// error: std::logic_error "png header" (no valid header for the size) or "png data".
std::string encode_indexed_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                               std::uint32_t height);
std::string encode_rgb_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                           std::uint32_t height);

}  // namespace qm::snapcompact
