#include "agent-core/documents/images/codec.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <utility>

namespace qm::documents::images {

std::optional<Format> sniff_format(std::string_view b) {
  auto starts = [&](std::string_view sig) { return b.size() >= sig.size() && b.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return Format::Png;
  if (starts("\xFF\xD8\xFF")) return Format::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::Webp;
  if (starts("BM")) return Format::Bmp;
  // Other formats stb reads: PSD, TGA is headerless (not sniffed), HDR, PNM.
  if (starts("8BPS") || starts("#?RADIANCE") || starts("P5") || starts("P6")) return Format::Other;
  return std::nullopt;
}

const char* mime_of(Format f) {
  switch (f) {
    case Format::Png: return "image/png";
    case Format::Jpeg: return "image/jpeg";
    case Format::Gif: return "image/gif";
    case Format::Webp: return "image/webp";
    case Format::Bmp: return "image/bmp";
    case Format::Other: break;
  }
  return "application/octet-stream";
}

namespace {

const stbi_uc* as_uc(std::string_view b) { return reinterpret_cast<const stbi_uc*>(b.data()); }

std::string stb_reason() {
  const char* r = stbi_failure_reason();
  return r ? r : "unknown error";
}

void append_bytes(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// The largest extent of a GIF's screen and of every frame placed on it, as far as its blocks can
// be read: its decoder widens the picture to a first frame larger than the screen, so a screen
// of 1 by 1 may hide a frame of 10,000 by 10,000. Nothing when the bytes are no GIF structure.
std::optional<std::pair<std::uint32_t, std::uint32_t>> gif_extent(std::string_view b) {
  auto u8 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at >= b.size()) return std::nullopt;
    return static_cast<unsigned char>(b[at]);
  };
  auto u16 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    auto lo = u8(at), hi = u8(at + 1);
    if (!lo || !hi) return std::nullopt;
    return *lo | (*hi << 8);
  };
  auto table = [](std::uint32_t flags) -> std::size_t { return flags & 0x80 ? std::size_t{3} << ((flags & 7) + 1) : 0; };
  auto w = u16(6), h = u16(8), flags = u8(10);
  if (!w || !h || !flags) return std::nullopt;
  std::pair<std::uint32_t, std::uint32_t> extent{*w, *h};
  // Past the sub-blocks that start at `at`; nothing when they run past the end.
  auto sub_blocks = [&](std::size_t at) -> std::optional<std::size_t> {
    for (auto n = u8(at); n; n = u8(at)) {
      if (*n == 0) return at + 1;
      at += 1 + *n;
    }
    return std::nullopt;
  };
  // A frame read before the bytes end or break still counts: a decoder sizes its buffer on it.
  for (std::size_t at = 13 + table(*flags);;) {
    auto block = u8(at);
    if (!block || *block == 0x3b) return extent;
    if (*block == 0x21) {
      auto next = sub_blocks(at + 2);
      if (!next) return extent;
      at = *next;
    } else if (*block == 0x2c) {
      auto left = u16(at + 1), top = u16(at + 3), fw = u16(at + 5), fh = u16(at + 7), fflags = u8(at + 9);
      if (!left || !top || !fw || !fh || !fflags) return extent;
      extent.first = std::max(extent.first, *left + *fw);
      extent.second = std::max(extent.second, *top + *fh);
      auto next = sub_blocks(at + 10 + table(*fflags) + 1);
      if (!next) return extent;
      at = *next;
    } else {
      return extent;
    }
  }
}

// What the decoder allocates for an image of `d` (width, height, channels set), by format.
void count_decoder_buffers(std::string_view bytes, Format format, Dimensions& d) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(d.width) * d.height;
  const std::uint64_t result = pixels * static_cast<std::uint64_t>(d.channels);
  d.decoder_buffer_bytes = result;
  d.decoder_working_bytes = 0;
  switch (format) {
    case Format::Png: {
      // The IHDR chunk opens every PNG that the header reader accepted, but for the variant
      // whose first chunk is "CgBI"; that one is counted as 8-bit samples of its channels.
      if (bytes.substr(12, 4) != "IHDR") {
        d.decoder_working_bytes = result;
        break;
      }
      const unsigned depth = static_cast<unsigned char>(bytes[24]);
      const unsigned colour = static_cast<unsigned char>(bytes[25]);
      const bool interlaced = bytes[28] != 0;
      const std::uint64_t stored = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;  // 3: palette index
      const std::uint64_t row = (static_cast<std::uint64_t>(d.width) * stored * depth + 7) / 8;
      const std::uint64_t unfiltered = pixels * stored * (depth == 16 ? 2 : 1);
      // The whole inflated stream stays beside the pixels it is unfiltered into; an interlaced
      // image is unfiltered pass by pass into buffers that together hold the image once more.
      d.decoder_buffer_bytes = unfiltered;
      d.decoder_working_bytes = static_cast<std::uint64_t>(d.height) * (row + 1) + (interlaced ? unfiltered : 0);
      break;
    }
    case Format::Jpeg: d.decoder_working_bytes = result; break;  // one plane per component
    case Format::Gif: d.decoder_working_bytes = pixels * 5; break;  // the background frame and each pixel's history
    case Format::Webp: {
      WebPBitstreamFeatures f;
      // A lossless stream is decoded whole into 32-bit pixels before it is converted.
      if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &f) == VP8_STATUS_OK &&
          f.format == 2)
        d.decoder_working_bytes = pixels * 4;
      break;
    }
    case Format::Bmp:
    case Format::Other:
      if (bytes.starts_with("#?RADIANCE")) d.decoder_buffer_bytes = result * 4;  // floats, then narrowed
      else if (stbi_is_16_bit_from_memory(as_uc(bytes), static_cast<int>(bytes.size())))
        d.decoder_buffer_bytes = result * 2;
      break;
  }
}

}  // namespace

std::expected<Dimensions, std::string> read_dimensions(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected("image data too large");
  const auto format = sniff_format(bytes);
  Dimensions d;
  if (format == Format::Webp) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &f) != VP8_STATUS_OK)
      return std::unexpected("invalid WebP header");
    d = {static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height), f.has_alpha != 0,
         f.has_alpha ? 4 : 3};
  } else {
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(as_uc(bytes), static_cast<int>(bytes.size()), &w, &h, &comp))
      return std::unexpected(stb_reason());
    d = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), comp == 2 || comp == 4, comp};
    // A decoder sizes a GIF by its frames, not only its screen: the size is the larger of both.
    if (format == Format::Gif)
      if (auto extent = gif_extent(bytes)) {
        d.width = std::max(d.width, extent->first);
        d.height = std::max(d.height, extent->second);
      }
  }
  count_decoder_buffers(bytes, format.value_or(Format::Other), d);
  return d;
}

std::uint64_t image_bytes(std::uint64_t width, std::uint64_t height, int channels) {
  return width * height * static_cast<std::uint64_t>(channels);
}

std::uint64_t decode_peak_bytes(const Dimensions& d) {
  const std::uint64_t result = image_bytes(d.width, d.height, d.channels);
  // While decoding: its first buffer and working buffers; while converting: the first buffer
  // and the result; at the end: the result and our copy of it.
  return std::max({d.decoder_buffer_bytes + d.decoder_working_bytes, d.decoder_buffer_bytes + result, 2 * result});
}

std::uint64_t resize_bytes(std::uint32_t in_height, int channels, std::uint32_t width, std::uint32_t height) {
  return static_cast<std::uint64_t>(width) * in_height * static_cast<std::uint64_t>(channels) * sizeof(float) +
         image_bytes(width, height, channels);
}

std::expected<Image, std::string> decode(std::string_view bytes) {
  auto dims = read_dimensions(bytes);
  if (!dims) return std::unexpected(dims.error());
  if (decode_peak_bytes(*dims) > kDecodeMemoryLimit) return std::unexpected(std::string(kDecodeMemoryLimitError));
  Image img;
  if (sniff_format(bytes) == Format::Webp) {
    int w = 0, h = 0;
    uint8_t* px = dims->alpha ? WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h)
                              : WebPDecodeRGB(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h);
    if (!px) return std::unexpected("WebP decoding failed");
    img.width = static_cast<std::uint32_t>(w);
    img.height = static_cast<std::uint32_t>(h);
    img.channels = dims->alpha ? 4 : 3;
    img.pixels.assign(px, px + static_cast<std::size_t>(w) * h * img.channels);
    WebPFree(px);
    return img;
  }
  int w = 0, h = 0, comp = 0;
  stbi_uc* px = stbi_load_from_memory(as_uc(bytes), static_cast<int>(bytes.size()), &w, &h, &comp, 0);
  if (!px) return std::unexpected(stb_reason());
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  img.channels = comp;
  img.pixels.assign(px, px + static_cast<std::size_t>(w) * h * comp);
  stbi_image_free(px);
  return img;
}

std::expected<std::string, std::string> encode_png(const Image& image) {
  std::string out;
  if (!stbi_write_png_to_func(append_bytes, &out, static_cast<int>(image.width), static_cast<int>(image.height),
                              image.channels, image.pixels.data(), static_cast<int>(image.width) * image.channels))
    return std::unexpected("PNG encode failed: encoder error");
  return out;
}

std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality) {
  Image rgb = image.channels == 3 ? image : to_rgb(image);
  std::string out;
  if (!stbi_write_jpg_to_func(append_bytes, &out, static_cast<int>(rgb.width), static_cast<int>(rgb.height), 3,
                              rgb.pixels.data(), quality))
    return std::unexpected("JPEG encode failed: encoder error");
  return out;
}

Image to_rgb(const Image& in) {
  Image out{in.width, in.height, 3, {}};
  const std::size_t n = static_cast<std::size_t>(in.width) * in.height;
  out.pixels.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &in.pixels[i * in.channels];
    std::uint8_t* q = &out.pixels[i * 3];
    if (in.channels <= 2) {
      q[0] = q[1] = q[2] = p[0];
    } else {
      q[0] = p[0], q[1] = p[1], q[2] = p[2];
    }
  }
  return out;
}

Image to_rgba(const Image& in) {
  Image out{in.width, in.height, 4, {}};
  const std::size_t n = static_cast<std::size_t>(in.width) * in.height;
  out.pixels.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &in.pixels[i * in.channels];
    std::uint8_t* q = &out.pixels[i * 4];
    switch (in.channels) {
      case 1: q[0] = q[1] = q[2] = p[0], q[3] = 255; break;
      case 2: q[0] = q[1] = q[2] = p[0], q[3] = p[1]; break;
      case 3: q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255; break;
      default: std::memcpy(q, p, 4);
    }
  }
  return out;
}

Image resize_nearest(const Image& in, std::uint32_t w, std::uint32_t h) {
  Image out{w, h, in.channels, {}};
  out.pixels.resize(static_cast<std::size_t>(w) * h * in.channels);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint32_t sy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * in.height / h);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t sx = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * in.width / w);
      std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * w + x) * in.channels],
                  &in.pixels[(static_cast<std::size_t>(sy) * in.width + sx) * in.channels],
                  static_cast<std::size_t>(in.channels));
    }
  }
  return out;
}

namespace {

// One separable pass's weights: for each output index, the first input index and its weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};

// Weights of `kernel` with support `radius` (in input pixels at scale 1), widened by the
// downscale factor so that a reduction averages over every input pixel it covers.
template <class Kernel>
Taps make_taps(std::uint32_t in_size, std::uint32_t out_size, double radius, Kernel kernel) {
  Taps t;
  t.first.resize(out_size);
  t.weights.resize(out_size);
  const double scale = static_cast<double>(out_size) / in_size;
  const double filter_scale = std::min(scale, 1.0);
  const double support = radius / filter_scale;
  for (std::uint32_t o = 0; o < out_size; ++o) {
    const double center = (o + 0.5) / scale;
    auto lo = static_cast<std::int64_t>(std::floor(center - support));
    auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, static_cast<std::int64_t>(in_size) - 1);
    std::vector<float> w;
    double sum = 0;
    for (std::int64_t i = lo; i <= hi; ++i) {
      double v = kernel((i + 0.5 - center) * filter_scale);
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    if (sum != 0)
      for (float& v : w) v = static_cast<float>(v / sum);
    t.first[o] = static_cast<std::uint32_t>(lo);
    t.weights[o] = std::move(w);
  }
  return t;
}

template <class Kernel>
Image resize_separable(const Image& in, std::uint32_t w, std::uint32_t h, double radius, Kernel kernel) {
  const int c = in.channels;
  Taps tx = make_taps(in.width, w, radius, kernel);
  Taps ty = make_taps(in.height, h, radius, kernel);
  // Horizontal pass into floats.
  std::vector<float> mid(static_cast<std::size_t>(w) * in.height * c);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::uint8_t* row = &in.pixels[static_cast<std::size_t>(y) * in.width * c];
    float* out = &mid[static_cast<std::size_t>(y) * w * c];
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto& wt = tx.weights[x];
      const std::uint8_t* src = row + static_cast<std::size_t>(tx.first[x]) * c;
      for (int ch = 0; ch < c; ++ch) {
        float acc = 0;
        for (std::size_t k = 0; k < wt.size(); ++k) acc += wt[k] * src[k * c + ch];
        out[static_cast<std::size_t>(x) * c + ch] = acc;
      }
    }
  }
  Image out{w, h, c, {}};
  out.pixels.resize(static_cast<std::size_t>(w) * h * c);
  const std::size_t stride = static_cast<std::size_t>(w) * c;
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto& wt = ty.weights[y];
    const float* src = &mid[static_cast<std::size_t>(ty.first[y]) * stride];
    std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * stride];
    for (std::size_t i = 0; i < stride; ++i) {
      float acc = 0;
      for (std::size_t k = 0; k < wt.size(); ++k) acc += wt[k] * src[k * stride + i];
      dst[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
    }
  }
  return out;
}

double sinc(double x) {
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

}  // namespace

Image resize_triangle(const Image& in, std::uint32_t w, std::uint32_t h) {
  return resize_separable(in, w, h, 1.0, [](double x) { return std::max(0.0, 1.0 - std::abs(x)); });
}

Image resize_lanczos3(const Image& in, std::uint32_t w, std::uint32_t h) {
  return resize_separable(in, w, h, 3.0, [](double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; });
}

}  // namespace qm::documents::images
