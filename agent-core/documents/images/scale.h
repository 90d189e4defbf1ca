#pragma once
// Downscaling for the model over libvips: JPEG and WebP are shrunk while they load, the rest is
// resampled with a three-lobed Lanczos filter on libvips's worker threads, and the encoders are
// libvips's own. Only the four web formats reach libvips as bytes, each through the loader its
// leading bytes name; other formats are decoded by our codec and handed over as pixels.
// libvips is linked only into the image module (image_module.h), which the first scale opens;
// a module that cannot be opened is the error of that scale.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/documents/images/codec.h"

typedef struct _VipsImage VipsImage;

namespace qm::documents::images {

// One scaled candidate, held decoded in memory so that it can be encoded several times.
class Scaled {
 public:
  // `bytes` scaled to exactly width by height; `format` is what sniff_format showed and must be
  // PNG, JPEG, GIF or WebP. EXIF orientation is not applied: the result keeps the stored pixel
  // order, the order whose dimensions the header shows. An animation yields its first frame.
  static std::expected<Scaled, std::string> from_bytes(std::string_view bytes, Format format, std::uint32_t width,
                                                       std::uint32_t height);
  // A decoded image scaled to exactly width by height (unscaled when the size is its own).
  static std::expected<Scaled, std::string> from_image(const Image& image, std::uint32_t width, std::uint32_t height);

  Scaled(Scaled&& other) noexcept;
  Scaled& operator=(Scaled&& other) noexcept;
  Scaled(const Scaled&) = delete;
  Scaled& operator=(const Scaled&) = delete;
  ~Scaled();

  std::uint32_t width() const;
  std::uint32_t height() const;
  bool has_alpha() const;

  // 8-bit samples, alpha kept, no metadata; empty when the PNG would be longer than `limit`
  // bytes, in which case the encoder is stopped as soon as its output passes that length.
  std::expected<std::optional<std::string>, std::string> png_within(std::size_t limit) const;
  // 8-bit RGB with any alpha channel dropped, no metadata; quality 1..100.
  std::expected<std::string, std::string> jpeg(int quality) const;

 private:
  explicit Scaled(VipsImage* image) : image_(image) {}
  VipsImage* image_ = nullptr;
};

}  // namespace qm::documents::images
