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
  int channels = 0;    // channels of the decoded Image (a GIF always decodes to four)
  // The decoder's own allocations, in bytes: the first whole-image pixel buffer it fills (the
  // result itself for 8-bit images; 16-bit samples, palette indices or floats otherwise, which
  // it then converts into a new buffer), and the whole-image working buffers it holds beside
  // that one (the inflated PNG rows, the JPEG component planes, the GIF frame history).
  std::uint64_t decoder_buffer_bytes = 0;
  std::uint64_t decoder_working_bytes = 0;
};

// Reads the header only; a decoder's message on failure.
std::expected<Dimensions, std::string> read_dimensions(std::string_view bytes);

// The most that decoding (and fitting) one image may hold at once.
inline constexpr std::uint64_t kDecodeMemoryLimit = 536870912;
inline constexpr std::string_view kDecodeMemoryLimitError = "image exceeds the decoder memory limit";

// The bytes of an 8-bit Image with these dimensions.
std::uint64_t image_bytes(std::uint64_t width, std::uint64_t height, int channels);

// The most that decode() holds at once for this image: the decoder's own buffers while it
// works, then its result beside our copy of it. Compared with kDecodeMemoryLimit before any
// pixel is decoded.
std::uint64_t decode_peak_bytes(const Dimensions& dims);

// The whole image (the first frame of an animation), with the channels it stores.
std::expected<Image, std::string> decode(std::string_view bytes);

std::expected<std::string, std::string> encode_png(const Image& image);
// Drops any alpha channel; quality 1..100.
std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality);

Image to_rgb(const Image& image);
Image to_rgba(const Image& image);

// What resize_triangle and resize_lanczos3 allocate for one resize: the floating-point rows of
// the first pass and the result.
std::uint64_t resize_bytes(std::uint32_t in_height, int channels, std::uint32_t width, std::uint32_t height);

Image resize_nearest(const Image& image, std::uint32_t width, std::uint32_t height);
Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height);
Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace qm::documents::images
