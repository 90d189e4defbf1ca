#include "agent-core/documents/images/fit.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/images/scale.h"

namespace qm::documents::images {

namespace {

constexpr std::uint64_t kTinyPixels = 512;
constexpr std::uint32_t kMinSide = 200;
constexpr int kJpegQualities[] = {85, 70, 55, 40};

// What a full decode and a resize beside it would hold. The scaler holds less (JPEG and WebP
// shrink while they load, and rows are read in order, never copied whole), so this stays the
// bound: an image it refuses is refused before a pixel is decoded.
std::uint64_t downscale_peak_bytes(const Dimensions& d, std::uint32_t side) {
  const FittedSize s = fitted_size(d.width, d.height, side);
  const bool same = s.width == d.width && s.height == d.height;
  const std::uint64_t resize = same ? 0 : resize_bytes(d.height, d.channels, s.width, s.height);
  return std::max(decode_peak_bytes(d), image_bytes(d.width, d.height, d.channels) + resize);
}

}  // namespace

FittedSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  if (std::max(width, height) <= side) return {width, height};
  const double f = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
  return {static_cast<std::uint32_t>(std::max(1.0, std::round(width * f))),
          static_cast<std::uint32_t>(std::max(1.0, std::round(height * f)))};
}

std::expected<FittedImage, std::string> fit_image_for_model(std::string_view bytes) {
  auto format = sniff_format(bytes);
  if (!format) return std::unexpected("unknown image format");
  auto dims = read_dimensions(bytes);
  if (!dims) return std::unexpected("unreadable image: " + dims.error());
  const std::uint64_t pixels = static_cast<std::uint64_t>(dims->width) * dims->height;
  if (pixels == 0) return std::unexpected("image has no pixels");

  if (pixels < kTinyPixels) {
    auto img = decode(bytes);
    if (!img) return std::unexpected("could not decode image: " + img.error());
    std::uint32_t k = 2;
    while (static_cast<std::uint64_t>(k) * k * pixels < kTinyPixels) ++k;
    Image big = resize_nearest(*img, img->width * k, img->height * k);
    auto png = encode_png(big);
    if (!png) return std::unexpected(png.error());
    return FittedImage{std::move(*png), "image/png", big.width, big.height, true};
  }

  const bool web_format = *format == Format::Png || *format == Format::Jpeg || *format == Format::Gif ||
                          *format == Format::Webp;
  if (web_format && bytes.size() <= kModelImageByteLimit && std::max(dims->width, dims->height) <= kModelImageMaxSide)
    return FittedImage{std::string(bytes), mime_of(*format), dims->width, dims->height, false};

  std::uint32_t side = std::min(std::max(dims->width, dims->height), kModelImageMaxSide);
  if (downscale_peak_bytes(*dims, side) > kDecodeMemoryLimit)
    return std::unexpected("could not decode image: " + std::string(kDecodeMemoryLimitError));
  // The web formats go to the scaler as bytes, so JPEG and WebP shrink while they load; the
  // others are decoded here once and scaled from their pixels.
  std::optional<Image> decoded;
  if (!web_format) {
    auto img = decode(bytes);
    if (!img) return std::unexpected("could not decode image: " + img.error());
    decoded = std::move(*img);
  }
  const bool alpha = dims->channels == 2 || dims->channels == 4;
  for (;;) {
    const FittedSize s = fitted_size(dims->width, dims->height, side);
    auto candidate = decoded ? Scaled::from_image(*decoded, s.width, s.height)
                             : Scaled::from_bytes(bytes, *format, s.width, s.height);
    if (!candidate) return std::unexpected("could not decode image: " + candidate.error());
    // With alpha the PNG is tried first, but a photograph's PNG seldom fits: the first JPEG is
    // encoded beside it, so that its time is not added when the PNG is discarded.
    std::optional<std::expected<std::string, std::string>> first_jpeg;
    if (alpha) {
      auto pending = std::async(std::launch::async, [&candidate] { return candidate->jpeg(kJpegQualities[0]); });
      auto png = candidate->png_within(kModelImageByteLimit);
      first_jpeg = pending.get();
      if (!png) return std::unexpected(png.error());
      if (*png) return FittedImage{std::move(**png), "image/png", s.width, s.height, true};
    }
    for (int q : kJpegQualities) {
      auto jpeg = q == kJpegQualities[0] && first_jpeg ? std::move(*first_jpeg) : candidate->jpeg(q);
      if (!jpeg) return std::unexpected(jpeg.error());
      if (jpeg->size() <= kModelImageByteLimit)
        return FittedImage{std::move(*jpeg), "image/jpeg", s.width, s.height, true};
    }
    side = static_cast<std::uint32_t>(std::floor(side * 0.75));
    if (side < kMinSide)
      return std::unexpected(fmt::format("image is too large to send even at {}x{} (limit 5 MB)", s.width, s.height));
  }
}

}  // namespace qm::documents::images

namespace qm::documents::images {

std::expected<FittedImage, std::string> normalize_image_for_model(std::string_view bytes) {
  auto fitted = fit_image_for_model(bytes);
  if (!fitted || fitted->reencoded) return fitted;
  // The bytes passed unchanged on their header alone; a picture that does not decode must not
  // reach the model as if it were sound.
  auto img = decode(bytes);
  if (!img) return std::unexpected("could not decode image: " + img.error());
  if (fitted->mime_type != "image/png") return fitted;
  // A PNG is written again, which drops chunks a provider may refuse.
  auto png = encode_png(*img);
  if (!png) return std::unexpected(png.error());
  auto again = fit_image_for_model(*png);
  if (!again) return again;
  again->reencoded = true;
  return again;
}

}  // namespace qm::documents::images
