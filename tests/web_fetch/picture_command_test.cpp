// Pictures fitted by the real program for the page: a picture at a remote address is fetched
// under the rule of a fetch nobody was asked about (no loopback or private host, whether named
// first or reached by a redirect; a loopback test origin stands for a public host), within its
// byte limit, and answered fitted to the side asked for, or by its size alone when it is over
// the page's budget; bytes the page hands over are fitted the same way.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "agent-core/documents/images/codec.h"
#include "platform/crypto/base64.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/http_server.h"

namespace qm::library_test {
namespace {

namespace images = qm::documents::images;

std::string photo(std::uint32_t width, std::uint32_t height) {
  images::Image img{width, height, 3, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
  return *images::encode_png(img);
}

// A PNG whose header claims `side` by `side`: its size is read before any pixel is decoded, so
// the pixels need not be there.
std::string claimed_png(std::uint32_t side) {
  std::string png = photo(1, 1);
  for (int k = 0; k < 4; ++k) {
    png[16 + k] = static_cast<char>((side >> (24 - 8 * k)) & 0xff);
    png[20 + k] = static_cast<char>((side >> (24 - 8 * k)) & 0xff);
  }
  return png;
}

// A GIF whose logical screen is 1 by 1 and whose one frame is `side` by `side`.
std::string gif_behind_small_screen(std::uint16_t side) {
  const unsigned char lo = side & 0xff, hi = side >> 8;
  const unsigned char bytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                 0x2c, 0, 0, 0, 0, lo, hi, lo, hi, 0, 2, 2, 0x4c, 0x01, 0, 0x3b};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The size of the picture a data address holds.
images::Dimensions drawn(const std::string& address) {
  const auto comma = address.find(',');
  auto bytes = crypto::base64_decode(std::string_view(address).substr(comma + 1));
  EXPECT_TRUE(bytes);
  auto dims = images::read_dimensions(crypto::bytes_to_string(*bytes));
  EXPECT_TRUE(dims) << dims.error();
  return *dims;
}

struct PictureCommand : ::testing::Test {
  test::HttpServer inner{[](httplib::Server& s) {
    s.Get("/photo.png", [](const httplib::Request&, httplib::Response& r) { r.set_content(photo(60, 40), "image/png"); });
  }};
  test::HttpServer site{[this](httplib::Server& s) {
    s.Get("/photo.png", [](const httplib::Request&, httplib::Response& r) { r.set_content(photo(1200, 800), "image/png"); });
    s.Get("/huge.png", [](const httplib::Request&, httplib::Response& r) { r.set_content(claimed_png(20000), "image/png"); });
    s.Get("/big.png", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(11 * 1024 * 1024, 'x'), "image/png");
    });
    s.Get("/figure.svg", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'/>", "image/svg+xml");
    });
    s.Get("/to-inner", [this](const httplib::Request&, httplib::Response& r) { r.set_redirect(inner.url("/photo.png")); });
  }};
  Bridge b{{{"QUILLMERE_TEST_PICTURE_ORIGIN", site.url()}}};
};

TEST_F(PictureCommand, ARemotePictureIsFittedToTheSideAsked) {
  struct Case {
    int side;
    std::uint32_t width, height;
    std::string type;
  };
  // A small fitting stays exact as a PNG, a photo's is a JPEG; never enlarged past its own size.
  for (const auto& c : std::vector<Case>{{200, 200, 133, "png"}, {1024, 1024, 683, "jpeg"}, {4096, 1200, 800, "jpeg"}}) {
    const json a = b.ok("fit_picture", {{"url", site.url("/photo.png")}, {"side", c.side}});
    EXPECT_EQ(a["status"], "shown");
    EXPECT_EQ(a["width"], c.width);
    EXPECT_EQ(a["height"], c.height);
    const std::string picture = a["picture"].get<std::string>();
    ASSERT_TRUE(picture.starts_with("data:image/" + c.type + ";base64,")) << picture.substr(0, 40);
    const auto dims = drawn(picture);
    EXPECT_EQ(dims.width, c.width);
    EXPECT_EQ(dims.height, c.height);
  }
}

TEST_F(PictureCommand, APictureOverTheBudgetIsAnsweredByItsSizeAlone) {
  const json a = b.ok("fit_picture", {{"url", site.url("/huge.png")}, {"side", 800}});
  EXPECT_EQ(a, (json{{"status", "too_large"}, {"width", 20000}, {"height", 20000}}));
  const json given = b.ok("fit_picture", {{"data", crypto::base64_encode(claimed_png(10000))}, {"side", 64}});
  EXPECT_EQ(given["status"], "too_large");
  // A GIF whose screen of 1 by 1 hides a first frame of 10,000 by 10,000, which its decoder
  // would decode whole.
  const json hidden = b.ok("fit_picture", {{"data", crypto::base64_encode(gif_behind_small_screen(10000))}, {"side", 64}});
  EXPECT_EQ(hidden, (json{{"status", "too_large"}, {"width", 10000}, {"height", 10000}}));
  // Whole and small, it is drawn.
  EXPECT_EQ(b.ok("fit_picture", {{"data", crypto::base64_encode(gif_behind_small_screen(40))}, {"side", 64}})["status"], "shown");
}

TEST_F(PictureCommand, GivenOrStoredBytesAreFittedAsAThumbnail) {
  const json a = b.ok("fit_picture", {{"data", crypto::base64_encode(photo(300, 600))}, {"side", 72}});
  EXPECT_EQ(a["status"], "shown");
  EXPECT_EQ(a["width"], 36);
  EXPECT_EQ(a["height"], 72);
  EXPECT_EQ(drawn(a["picture"].get<std::string>()).height, 72u);

  const std::filesystem::path folder = b.ok("get_attachment_url", {{"storagePath", ""}}).get<std::string>();
  std::filesystem::create_directories(folder / "ab");
  std::ofstream(folder / "ab" / "photo.png", std::ios::binary) << photo(640, 480);
  std::ofstream(folder / "ab" / "huge.png", std::ios::binary) << claimed_png(20000);
  const json stored = b.ok("fit_picture", {{"storagePath", "ab/photo.png"}, {"side", 320}});
  EXPECT_EQ(stored["width"], 320);
  EXPECT_EQ(stored["height"], 240);
  EXPECT_EQ(b.ok("fit_picture", {{"storagePath", "ab/huge.png"}, {"side", 320}})["status"], "too_large");
  EXPECT_EQ(b.ok("fit_picture", {{"storagePath", "ab/gone.png"}, {"side", 320}})["status"], "refused");
}

TEST_F(PictureCommand, WhatIsNotFetchedOrNotDrawnIsRefused) {
  struct Case {
    json args;
    std::string error_start;  // of the reason
  };
  const std::vector<Case> cases = {
      // This machine, named directly: no user was asked about it.
      {{{"url", inner.url("/photo.png")}, {"side", 200}}, "Blocked connection to a private network address (127.0.0.1)"},
      {{{"url", "http://localhost:" + std::to_string(inner.port()) + "/photo.png"}, {"side", 200}},
       "Blocked connection to a private network address"},
      // Reached by a redirect from a public host.
      {{{"url", site.url("/to-inner")}, {"side", 200}}, "Blocked redirect into a private network: " + inner.url("/photo.png")},
      {{{"url", site.url("/big.png")}, {"side", 200}}, "Response exceeds the 10485760 byte source limit"},
      {{{"url", site.url("/figure.svg")}, {"side", 200}}, "Not a picture this program draws"},
      {{{"url", "file:///etc/passwd"}, {"side", 200}}, "Unsupported URL scheme: file"},
      {{{"data", crypto::base64_encode(std::string("GIF89a"))}, {"side", 200}}, "Unreadable picture"},
  };
  for (const auto& c : cases) {
    const json a = b.ok("fit_picture", c.args);
    EXPECT_EQ(a["status"], "refused") << c.args.dump();
    EXPECT_TRUE(a["reason"].get<std::string>().starts_with(c.error_start)) << c.args.dump() << ": " << a["reason"];
  }
  // Arguments out of bounds fail the call itself.
  EXPECT_EQ(b.error("fit_picture", {{"url", site.url("/photo.png")}, {"side", 5000}}), "side must be from 16 to 4096");
  EXPECT_EQ(b.error("fit_picture", {{"side", 100}}), "Give one of a url, the data or the storage path of a picture");
}

}  // namespace
}  // namespace qm::library_test
