// libvips lives in the image module, opened by the first fit: the real program started headless
// maps none of it while it fits no image, and a fit in a process linked like the program opens
// the module beside it and comes out as the scaler makes it.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <iterator>
#include <string>
#include <vector>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/images/fit.h"
#include "agent-core/documents/images/image_module.h"
#include "tests/e2e/program.h"

using namespace qm::e2e;
using namespace std::chrono_literals;

namespace {

namespace images = qm::documents::images;

// What the image module brings into a process: the module itself and libvips, which only it
// links. (Which further libraries libvips pulls in is the system's business.)
struct ImageLibraries {
  bool module = false;
  bool vips = false;
  bool operator==(const ImageLibraries&) const = default;
};
void PrintTo(const ImageLibraries& l, std::ostream* os) {
  *os << "{module " << (l.module ? "mapped" : "absent") << ", libvips " << (l.vips ? "mapped" : "absent") << "}";
}
constexpr ImageLibraries kNone{false, false};
constexpr ImageLibraries kBoth{true, true};

ImageLibraries image_libraries_mapped(const std::string& maps_file) {
  std::ifstream in(maps_file);
  const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(maps.find("/libc.so"), std::string::npos) << maps_file << " shows no libraries";
  return {maps.find(images::kImageModuleFile) != std::string::npos, maps.find("/libvips.so") != std::string::npos};
}

// A photograph too large to pass: soft gradients with a hard edge, as a camera's JPEG.
std::string photo(std::uint32_t w, std::uint32_t h) {
  images::Image img{w, h, 3, {}};
  img.pixels.resize(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x < w / 3 ? 30 : 200);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
    }
  return *images::encode_jpeg(img, 90);
}

TEST(ImageModule, AnIdleProgramMapsNoImageLibraries) {
  Program program({"--headless", "--port", "0"});
  ASSERT_TRUE(program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s)) << program.output();
  EXPECT_EQ(image_libraries_mapped("/proc/" + std::to_string(program.pid()) + "/maps"), kNone);
}

TEST(ImageModule, TheFirstFitOpensTheModuleBesideTheProgram) {
  // This process links the program's libraries; nothing has fitted an image in it yet.
  ASSERT_EQ(image_libraries_mapped("/proc/self/maps"), kNone);
  auto fitted = images::fit_image_for_model(photo(3000, 2000));
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_TRUE(fitted->reencoded);
  EXPECT_EQ(fitted->width, 2000u);
  EXPECT_EQ(fitted->height, 1333u);
  auto decoded = images::decode(fitted->data);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 2000u);
  EXPECT_EQ(image_libraries_mapped("/proc/self/maps"), kBoth);
}

}  // namespace
