// The first fit in a fresh process against the later ones: the first opens the image module
// (and libvips behind it) and starts libvips. Prints one line of milliseconds per fit.
//   bench_image_module [PHOTO_OUT]   PHOTO_OUT: where to write the photograph it fits, for
//                                    timing vipsthumbnail on the same file (bench/image_module.py)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/images/fit.h"
// Built against a tree from before the image module too, to compare the first fits.
#if __has_include("agent-core/documents/images/image_module.h")
#include "agent-core/documents/images/image_module.h"
#define QM_HAS_IMAGE_MODULE 1
#endif

namespace images = qm::documents::images;

int main(int argc, char** argv) {
  // A 12-megapixel camera JPEG: gradients, a hard edge and fine texture.
  const std::uint32_t w = 4000, h = 3000;
  images::Image img{w, h, 3, {}};
  img.pixels.resize(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x < w / 3 ? 30 + y % 7 : 200 - x % 5);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>(x * 255 / w);
    }
  const std::string photo = *images::encode_jpeg(img, 90);
  if (argc > 1) std::ofstream(argv[1], std::ios::binary) << photo;
#ifdef QM_HAS_IMAGE_MODULE
  // Opening the module alone (the dynamic loader mapping libvips and what it needs); the first
  // fit below then starts libvips.
  const auto open_start = std::chrono::steady_clock::now();
  if (auto m = images::image_module(); !m) {
    std::fprintf(stderr, "%s\n", m.error().c_str());
    return 1;
  }
  std::printf("module open: %.2f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - open_start).count());
#endif
  for (int i = 0; i < 4; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto fitted = images::fit_image_for_model(photo);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!fitted) {
      std::fprintf(stderr, "fit failed: %s\n", fitted.error().c_str());
      return 1;
    }
    // FNV-1a of the result, to compare the bytes with another build's.
    std::uint64_t digest = 1469598103934665603ull;
    for (unsigned char c : fitted->data) digest = (digest ^ c) * 1099511628211ull;
    std::printf("fit %d: %.2f ms (%ux%u %s, %zu bytes, fnv %016llx)\n", i + 1, ms, fitted->width, fitted->height,
                fitted->mime_type.c_str(), fitted->data.size(), static_cast<unsigned long long>(digest));
  }
  return 0;
}
