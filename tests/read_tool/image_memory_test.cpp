// Large images against the decoder memory limit: an image is charged what decoding and fitting
// it really hold (its own channel count and sample size, the decoder's working buffers, the
// resize beside it), so a large greyscale scan is fitted while a colour image of the same size
// is refused before a pixel is decoded.
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/images/fit.h"
#include "tests/read_tool/fixtures.h"
#include "tests/read_tool/read_support.h"

namespace qm::agent::read::test {
namespace {

namespace images = documents::images;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The header of a GIF of w by h (stb reads its size from the logical screen alone).
std::string gif_header(std::uint16_t w, std::uint16_t h) {
  std::string out = "GIF89a";
  out += static_cast<char>(w & 0xFF), out += static_cast<char>(w >> 8);
  out += static_cast<char>(h & 0xFF), out += static_cast<char>(h >> 8);
  out += std::string("\x00\x00\x00", 3);  // no global colour table
  out += ";";
  return out;
}

// A GIF whose logical screen is 1 by 1 and whose one frame is `side` by `side`: its decoder
// widens the picture to the frame.
std::string gif_behind_small_screen(std::uint16_t side) {
  const unsigned char lo = side & 0xff, hi = side >> 8;
  const unsigned char bytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                 0x2c, 0, 0, 0, 0, lo, hi, lo, hi, 0, 2, 2, 0x4c, 0x01, 0, 0x3b};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST(ImageMemory, LargeGreyscaleScanIsFittedLikeAnyOtherImage) {
  // 144 MB of pixels at one byte each: far inside the limit, though four bytes a pixel is not.
  const std::string scan = grey_scan(12000);
  ASSERT_LT(scan.size(), 1u << 20);
  auto fit = images::fit_image_for_model(scan);
  ASSERT_TRUE(fit) << fit.error();
  EXPECT_TRUE(fit->reencoded);
  EXPECT_EQ(fit->mime_type, "image/jpeg");
  EXPECT_EQ(fit->width, 2000u);
  EXPECT_EQ(fit->height, 2000u);
  EXPECT_LE(fit->data.size(), images::kModelImageByteLimit);
  // The page survives the scaling: the band is black, the rest white.
  auto seen = images::decode(fit->data);
  ASSERT_TRUE(seen) << seen.error();
  auto at = [&](std::uint32_t x, std::uint32_t y) { return seen->pixels[(std::size_t{y} * seen->width + x) * seen->channels]; };
  EXPECT_LT(at(1000, 50), 30);
  EXPECT_GT(at(1000, 1500), 225);

  // The read tool sends the model the fitted page, not the refusal.
  TempDir dir;
  auto r = read_path(dir.write("scan.png", scan));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_THAT(r.text, HasSubstr("(resized to 2000x2000 image/jpeg for the model)"));
  EXPECT_THAT(r.text, HasSubstr("\ndata:image/jpeg;base64,"));
}

TEST(ImageMemory, EachFormatIsChargedWhatItsDecodeHolds) {
  const std::string limit_error = "could not decode image: " + std::string(images::kDecodeMemoryLimitError);
  // An empty deflate stream: the header is sound, the pixels are missing, so an image that is
  // let through fails in the decoder instead, with the decoder's own reason.
  std::string empty(16, '\0');
  uLongf n = static_cast<uLongf>(empty.size());
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(empty.data()), &n, reinterpret_cast<const Bytef*>(""), 0), Z_OK);
  empty.resize(n);
  struct Case {
    const char* name;
    std::string bytes;
    bool refused;
  };
  const Case cases[] = {
      {"grey 8-bit 12000x12000 (one byte a pixel)", png_with(12000, 12000, 8, 0, empty), false},
      {"grey 1-bit 16000x16000 (expanded to a byte a pixel)", png_with(16000, 16000, 1, 0, empty), false},
      {"grey with alpha 8-bit 12000x12000 (two bytes a pixel)", png_with(12000, 12000, 8, 4, empty), true},
      {"RGB 8-bit 9000x9000", png_with(9000, 9000, 8, 2, empty), false},
      {"RGB 8-bit 10000x10000 (decoded beside the inflated rows, then copied)", png_with(10000, 10000, 8, 2, empty), true},
      {"RGBA 8-bit 8000x8000", png_with(8000, 8000, 8, 6, empty), false},
      {"RGBA 8-bit 8150x8150 (the resize beside the decoded image)", png_with(8150, 8150, 8, 6, empty), true},
      {"RGBA 8-bit 12000x12000", png_with(12000, 12000, 8, 6, empty), true},
      {"grey 16-bit 9000x9000", png_with(9000, 9000, 16, 0, empty), false},
      {"grey 16-bit 12000x12000 (decoded at two bytes a sample first)", png_with(12000, 12000, 16, 0, empty), true},
      {"palette 9000x9000", png_with(9000, 9000, 8, 3, empty), false},
      {"palette 12000x12000 (indices, then three bytes a pixel)", png_with(12000, 12000, 8, 3, empty), true},
      {"GIF 2500x2500", gif_header(2500, 2500), false},
      {"GIF 8000x8000 (four bytes a pixel and the frame history)", gif_header(8000, 8000), true},
      {"GIF of a 1x1 screen with an 8000x8000 frame (sized by its frame)", gif_behind_small_screen(8000), true},
  };
  for (const auto& c : cases) {
    auto dims = images::read_dimensions(c.bytes);
    ASSERT_TRUE(dims) << c.name << ": " << dims.error();
    auto fit = images::fit_image_for_model(c.bytes);
    ASSERT_FALSE(fit) << c.name;
    if (c.refused) {
      EXPECT_EQ(fit.error(), limit_error) << c.name;
    } else {
      EXPECT_THAT(fit.error(), StartsWith("could not decode image: ")) << c.name;
      EXPECT_THAT(fit.error(), Not(HasSubstr(images::kDecodeMemoryLimitError))) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::agent::read::test
