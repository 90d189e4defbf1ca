#pragma once
// Image decoding and encoding over stb and libwebp, and our own resamplers: nearest-neighbour
// for sharp enlargements, a triangle filter, and a three-lobed Lanczos filter for downscaling.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::documents::images {

// 8 bits per sample, 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA) channels, rows top first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
  bool has_alpha() const { return channels == 2 || channels == 4; }
};

enum class Format { Png, Jpeg, Gif, Webp, Bmp, Other };

// The format the leading bytes show, or nothing.
std::optional<Format> sniff_format(std::string_view bytes);
const char* mime_of(Format f);

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;  // the stored image carries an alpha channel
};

// Reads the header only; a decoder's message on failure.
std::expected<Dimensions, std::string> read_dimensions(std::string_view bytes);

// Refuses images whose decoded pixels would exceed this many bytes.
inline constexpr std::uint64_t kDecodeMemoryLimit = 536870912;

// The whole image (the first frame of an animation), with the channels it stores.
std::expected<Image, std::string> decode(std::string_view bytes);

std::expected<std::string, std::string> encode_png(const Image& image);
// Drops any alpha channel; quality 1..100.
std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality);

Image to_rgb(const Image& image);
Image to_rgba(const Image& image);

Image resize_nearest(const Image& image, std::uint32_t width, std::uint32_t height);
Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height);
Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace qm::documents::images
