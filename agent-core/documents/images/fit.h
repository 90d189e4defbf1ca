#pragma once
// Makes an image ready for a model: small web-format images pass unchanged, tiny ones are
// enlarged, and the rest are scaled and re-encoded step by step until they fit one byte limit.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qm::documents::images {

inline constexpr std::uint64_t kModelImageByteLimit = 3932160;
inline constexpr std::uint32_t kModelImageMaxSide = 2000;

struct FittedImage {
  std::string data;
  std::string mime_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool reencoded = false;  // false: `data` is the caller's bytes unchanged
};

struct FittedSize {
  std::uint32_t width = 0, height = 0;
};

// The size of an image scaled to fit a square of `side`, keeping its aspect ratio; an image
// already inside it keeps its size.
FittedSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t side);

// The format comes from the bytes alone, never from a name or a declared type.
std::expected<FittedImage, std::string> fit_image_for_model(std::string_view bytes);

// The same, but an image that would pass unchanged is decoded first (a damaged one fails with
// "could not decode image: ..."), and a PNG is always encoded again.
std::expected<FittedImage, std::string> normalize_image_for_model(std::string_view bytes);

}  // namespace qm::documents::images
