// Fitting large images for the model: the outputs of a table of source images (orientation,
// greyscale, alpha, CMYK, deep samples, tiny and huge) by size, format and content, compared
// with a full-size decode resampled by our own Lanczos filter.
#include <stb/stb_image_write.h>
#include <vips/vips.h>
#include <webp/encode.h>
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/images/fit.h"
#include "agent-core/documents/images/scale.h"
#include "tests/read_tool/fixtures.h"

namespace qm::agent::read::test {
namespace {

namespace images = documents::images;

// Large soft shapes with hard edges: left half dark, right half light, a bright square at the
// top left corner and colour that changes along both axes. A rotation, a flip, swapped or
// inverted channels or a lost alpha channel all move the mean error far beyond the filters'.
images::Image scene(std::uint32_t w, std::uint32_t h, int channels) {
  images::Image img{w, h, channels, {}};
  img.pixels.resize(static_cast<std::size_t>(w) * h * channels);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * channels];
      const bool corner = x < w / 5 && y < h / 5;
      const int base = corner ? 250 : x < w / 2 ? 40 : 190;
      const int colour[3] = {base, std::clamp(base + static_cast<int>(y * 50 / h) - 25, 0, 255),
                             std::clamp(base - static_cast<int>(x * 60 / w) + 30, 0, 255)};
      if (channels <= 2) p[0] = static_cast<std::uint8_t>(colour[0]);
      else
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(colour[c]);
      if (channels == 2 || channels == 4) p[channels - 1] = static_cast<std::uint8_t>(x * 255 / w);
    }
  return img;
}

std::string jpeg_of_scene(std::uint32_t w, std::uint32_t h) { return *images::encode_jpeg(scene(w, h, 3), 92); }

void append(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); }

std::string bmp_of_scene(std::uint32_t w, std::uint32_t h) {
  images::Image img = scene(w, h, 3);
  std::string out;
  stbi_write_bmp_to_func(append, &out, static_cast<int>(w), static_cast<int>(h), 3, img.pixels.data());
  return out;
}

std::string webp_of_scene(std::uint32_t w, std::uint32_t h) {
  images::Image img = scene(w, h, 3);
  uint8_t* out = nullptr;
  const size_t n = WebPEncodeRGB(img.pixels.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 3),
                                 90, &out);
  std::string s(reinterpret_cast<const char*>(out), n);
  WebPFree(out);
  return s;
}

// An image written by libvips's own saver (GIF, which our codec cannot write).
std::string vips_saved(const images::Image& img, const char* suffix) {
  VIPS_INIT("test");
  VipsImage* view = vips_image_new_from_memory(img.pixels.data(), img.pixels.size(), static_cast<int>(img.width),
                                               static_cast<int>(img.height), img.channels, VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t length = 0;
  vips_image_write_to_buffer(view, suffix, &buffer, &length, nullptr);
  std::string out(static_cast<char*>(buffer), length);
  g_free(buffer);
  g_object_unref(view);
  return out;
}

// A JPEG whose EXIF block says its stored pixels are to be shown turned by a quarter (6).
std::string with_exif_orientation(const std::string& jpeg, std::uint16_t orientation) {
  std::string tiff("II*\0\x08\0\0\0", 8);
  tiff += std::string("\x01\0", 2);                                   // one entry
  tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);                 // Orientation, SHORT, 1
  tiff += static_cast<char>(orientation), tiff += std::string(3, '\0');
  tiff += std::string(4, '\0');                                       // no next directory
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8), app1 += static_cast<char>(length & 0xFF);
  return jpeg.substr(0, 2) + app1 + body + jpeg.substr(2);
}

// A 16-bit RGB PNG of the scene (each sample doubled into both bytes).
std::string png16_of_scene(std::uint32_t w, std::uint32_t h) {
  images::Image img = scene(w, h, 3);
  std::string raw;
  raw.reserve(static_cast<std::size_t>(h) * (w * 6 + 1));
  for (std::uint32_t y = 0; y < h; ++y) {
    raw += '\0';
    for (std::uint32_t i = 0; i < w * 3; ++i) raw += std::string(2, static_cast<char>(img.pixels[y * w * 3 + i]));
  }
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string idat(n, '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  idat.resize(n);
  return png_with(w, h, 16, 2, idat);
}

// A CMYK JPEG (Adobe's inverted samples, as cameras and print tools write them) of the scene.
std::string cmyk_jpeg_of_scene(std::uint32_t w, std::uint32_t h) {
  images::Image rgb = scene(w, h, 3);
  std::vector<std::uint8_t> cmyk(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    const std::uint8_t* p = &rgb.pixels[i * 3];
    const std::uint8_t k = 255 - std::max({p[0], p[1], p[2]});
    for (int c = 0; c < 3; ++c)
      cmyk[i * 4 + c] = k == 255 ? 0 : static_cast<std::uint8_t>((255 - p[c] - k) * 255 / (255 - k));
    cmyk[i * 4 + 3] = k;
  }
  VIPS_INIT("test");
  VipsImage* view = vips_image_new_from_memory(cmyk.data(), cmyk.size(), static_cast<int>(w), static_cast<int>(h), 4,
                                               VIPS_FORMAT_UCHAR);
  VipsImage* tagged = nullptr;
  vips_copy(view, &tagged, "interpretation", VIPS_INTERPRETATION_CMYK, nullptr);
  void* buffer = nullptr;
  std::size_t length = 0;
  vips_jpegsave_buffer(tagged, &buffer, &length, "Q", 95, nullptr);
  std::string out(static_cast<char*>(buffer), length);
  g_free(buffer);
  g_object_unref(tagged);
  g_object_unref(view);
  return out;
}

// Mean absolute difference per colour sample (alpha compared apart) of `got` against the
// reference, both taken as RGB(A).
struct Difference {
  double colour = 0, alpha = 0;
};
Difference difference(const images::Image& got, const images::Image& want) {
  const images::Image a = images::to_rgba(got), b = images::to_rgba(want);
  double colour = 0, alpha = 0;
  const std::size_t n = static_cast<std::size_t>(a.width) * a.height;
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) colour += std::abs(a.pixels[i * 4 + c] - b.pixels[i * 4 + c]);
    alpha += std::abs(a.pixels[i * 4 + 3] - b.pixels[i * 4 + 3]);
  }
  return {colour / (3.0 * n), alpha / n};
}

TEST(ImageFit, LargeImagesAreFittedBySizeFormatAndContent) {
  struct Case {
    const char* name;
    std::string bytes;
    images::Image source;  // the pixels as stored, top row first
    std::uint32_t width, height;
    const char* mime;
    int channels;  // of the fitted image as decoded
  };
  const std::string photo = jpeg_of_scene(4000, 3000);
  const Case cases[] = {
      {"JPEG photo 4000x3000", photo, scene(4000, 3000, 3), 2000, 1500, "image/jpeg", 3},
      // The EXIF tag is not applied: the stored order is kept, as for images that pass.
      {"JPEG turned by EXIF 3000x2400", with_exif_orientation(jpeg_of_scene(3000, 2400), 6), scene(3000, 2400, 3),
       2000, 1600, "image/jpeg", 3},
      {"huge JPEG 8000x6000", jpeg_of_scene(8000, 6000), scene(8000, 6000, 3), 2000, 1500, "image/jpeg", 3},
      {"JPEG strip 9000x45", jpeg_of_scene(9000, 45), scene(9000, 45, 3), 2000, 10, "image/jpeg", 3},
      {"CMYK JPEG 2400x1600", cmyk_jpeg_of_scene(2400, 1600), scene(2400, 1600, 3), 2000, 1333, "image/jpeg", 3},
      {"greyscale PNG 2500x2500", *images::encode_png(scene(2500, 2500, 1)), scene(2500, 2500, 1), 2000, 2000,
       "image/jpeg", 3},
      {"PNG 2001x10 without alpha", *images::encode_png(scene(2001, 10, 3)), scene(2001, 10, 3), 2000, 10,
       "image/jpeg", 3},
      {"RGBA PNG 3000x1000", *images::encode_png(scene(3000, 1000, 4)), scene(3000, 1000, 4), 2000, 667, "image/png",
       4},
      {"grey and alpha PNG 2600x1300", *images::encode_png(scene(2600, 1300, 2)), scene(2600, 1300, 2), 2000, 1000,
       "image/png", 2},
      {"16-bit RGB PNG 2100x1400", png16_of_scene(2100, 1400), scene(2100, 1400, 3), 2000, 1333, "image/jpeg", 3},
      {"lossy WebP 3000x2000", webp_of_scene(3000, 2000), scene(3000, 2000, 3), 2000, 1333, "image/jpeg", 3},
      // A GIF is tried as PNG first, as if it had alpha; an opaque one is written without it.
      {"GIF 2400x1200", vips_saved(scene(2400, 1200, 3), ".gif"), scene(2400, 1200, 3), 2000, 1000, "image/png", 3},
      {"BMP 2400x1800", bmp_of_scene(2400, 1800), scene(2400, 1800, 3), 2000, 1500, "image/jpeg", 3},
      {"BMP 800x600 (re-encoded unscaled)", bmp_of_scene(800, 600), scene(800, 600, 3), 800, 600, "image/jpeg", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fit = images::fit_image_for_model(c.bytes);
    ASSERT_TRUE(fit) << fit.error();
    EXPECT_TRUE(fit->reencoded);
    EXPECT_EQ(fit->mime_type, c.mime);
    EXPECT_EQ(fit->width, c.width);
    EXPECT_EQ(fit->height, c.height);
    EXPECT_LE(fit->data.size(), images::kModelImageByteLimit);
    auto got = images::decode(fit->data);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->width, c.width);
    EXPECT_EQ(got->height, c.height);
    EXPECT_EQ(got->channels, c.channels);
    const images::Image want = images::resize_lanczos3(c.source, c.width, c.height);
    const Difference d = difference(*got, want);
    // JPEG at quality 85 and the loaders' own shrinking stay within a few levels of a
    // full-size Lanczos resize. CMYK goes through a colour profile, not the naive formula the
    // fixture was made with, and drifts further; unconverted or inverted samples are off by 100.
    EXPECT_LT(d.colour, std::string_view(c.name).starts_with("CMYK") ? 25.0 : 3.0);
    EXPECT_LT(d.alpha, 1.5);
  }
}

// Every sample drawn at random, alpha included: nothing for zlib to find, so its PNG is about
// as large as its pixels.
images::Image noise(std::uint32_t w, std::uint32_t h) {
  images::Image img{w, h, 4, {}};
  img.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(11);
  for (auto& p : img.pixels) p = static_cast<std::uint8_t>(rng());
  return img;
}

TEST(ImageFit, PngCandidateIsKeptUpToTheLimitAndStoppedPastIt) {
  auto scaled = images::Scaled::from_image(noise(300, 200), 300, 200);
  ASSERT_TRUE(scaled) << scaled.error();
  auto whole = scaled->png_within(std::numeric_limits<std::size_t>::max());
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(*whole);
  auto decoded = images::decode(**whole);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 300u);
  EXPECT_EQ(decoded->height, 200u);
  EXPECT_EQ(decoded->channels, 4);
  // A PNG of exactly the limit is kept whole; one byte less and it is no candidate, not an error.
  auto at_limit = scaled->png_within((*whole)->size());
  ASSERT_TRUE(at_limit) << at_limit.error();
  ASSERT_TRUE(*at_limit);
  EXPECT_EQ(**at_limit, **whole);
  auto past = scaled->png_within((*whole)->size() - 1);
  ASSERT_TRUE(past) << past.error();
  EXPECT_FALSE(*past);
  // The stopped encode leaves no error behind for the next one.
  auto again = scaled->png_within((*whole)->size());
  ASSERT_TRUE(again && *again) << (again ? "" : again.error());
  EXPECT_EQ(**again, **whole);
}

TEST(ImageFit, AlphaImageWhosePngPassesTheLimitBecomesAJpegAtTheSameSize) {
  // 2000x1500 RGBA noise is about 12 MB as PNG: the first size's PNG is discarded and its
  // first JPEG, of the same size, is the result.
  auto fit = images::fit_image_for_model(*images::encode_png(noise(4000, 3000)));
  ASSERT_TRUE(fit) << fit.error();
  EXPECT_EQ(fit->mime_type, "image/jpeg");
  EXPECT_EQ(fit->width, 2000u);
  EXPECT_EQ(fit->height, 1500u);
  EXPECT_LE(fit->data.size(), images::kModelImageByteLimit);
  auto got = images::decode(fit->data);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->channels, 3);
}

TEST(ImageFit, TinyImagesAreEnlargedIntoSharpBlocks) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"1x1 PNG", *images::encode_png(scene(1, 1, 3)), 23, 23},
      {"10x10 GIF", vips_saved(scene(10, 10, 3), ".gif"), 30, 30},
      {"20x20 JPEG", jpeg_of_scene(20, 20), 40, 40},
      {"7x3 PNG with alpha", *images::encode_png(scene(7, 3, 4)), 35, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fit = images::fit_image_for_model(c.bytes);
    ASSERT_TRUE(fit) << fit.error();
    EXPECT_EQ(fit->mime_type, "image/png");
    EXPECT_TRUE(fit->reencoded);
    EXPECT_EQ(fit->width, c.width);
    EXPECT_EQ(fit->height, c.height);
    auto source = images::decode(c.bytes);
    auto got = images::decode(fit->data);
    ASSERT_TRUE(source && got);
    // Every source pixel becomes a block of itself, exactly.
    EXPECT_EQ(images::to_rgba(*got).pixels, images::to_rgba(images::resize_nearest(*source, c.width, c.height)).pixels);
  }
}

TEST(ImageFit, FormatsOutsideTheFourWebFormatsAndBmpAreNeverDecoded) {
  const std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string(64, '\0');
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4000\" height=\"3000\"/>";
  const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\n";
  for (const auto& bytes : {tiff, svg, pdf}) {
    auto fit = images::fit_image_for_model(bytes);
    ASSERT_FALSE(fit);
    EXPECT_EQ(fit.error(), "unknown image format");
  }
}

TEST(ImageFit, DamagedLargeJpegFailsToDecode) {
  const std::string photo = jpeg_of_scene(3000, 2000);
  auto fit = images::fit_image_for_model(photo.substr(0, photo.size() / 3));
  ASSERT_FALSE(fit);
  EXPECT_THAT(fit.error(), ::testing::StartsWith("could not decode image: "));
}

TEST(ImageFit, EachCallSeesItsOwnBytesEvenAtTheSameAddress) {
  // Two different photos of one size, fitted in turn from the same buffer: nothing of the
  // first may be kept and handed out for the second.
  const std::string first = jpeg_of_scene(3000, 2000);
  images::Image flipped = scene(3000, 2000, 3);
  for (auto& v : flipped.pixels) v = static_cast<std::uint8_t>(255 - v);
  const std::string second = *images::encode_jpeg(flipped, 92);
  std::string buffer = first;
  buffer.reserve(std::max(first.size(), second.size()));
  auto a = images::fit_image_for_model(buffer);
  buffer.assign(second);
  auto b = images::fit_image_for_model(buffer);
  ASSERT_TRUE(a && b);
  auto da = images::decode(a->data), db = images::decode(b->data);
  ASSERT_TRUE(da && db);
  EXPECT_LT(difference(*db, images::resize_lanczos3(flipped, 2000, 1333)).colour, 3.0);
  EXPECT_GT(difference(*da, *db).colour, 50.0);
}

TEST(ImageFit, ConcurrentFitsEachGetTheirOwnImage) {
  const std::uint32_t sides[][2] = {{2400, 1800}, {3000, 1000}, {2100, 2100}, {4000, 2000}};
  std::string bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = jpeg_of_scene(sides[i][0], sides[i][1]);
  std::expected<images::FittedImage, std::string> results[4];
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = images::fit_image_for_model(bytes[i]); });
  }
  const std::uint32_t want[][2] = {{2000, 1500}, {2000, 667}, {2000, 2000}, {2000, 1000}};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    EXPECT_EQ(results[i]->width, want[i][0]);
    EXPECT_EQ(results[i]->height, want[i][1]);
    auto got = images::decode(results[i]->data);
    ASSERT_TRUE(got);
    EXPECT_LT(difference(*got, images::resize_lanczos3(scene(sides[i][0], sides[i][1], 3), want[i][0], want[i][1])).colour,
              3.0);
  }
}

}  // namespace
}  // namespace qm::agent::read::test
