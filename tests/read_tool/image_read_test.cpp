// Images through the read tool: the header, the fit for the model and the data line; the
// metadata text for a model without image input; image questions through the vision helper.
#include "agent-core/documents/images/fit.h"
#include "agent-core/tools/read/branches.h"
#include "platform/crypto/base64.h"
#include "tests/read_tool/fixtures.h"
#include "tests/read_tool/read_support.h"

namespace qm::agent::read::test {
namespace {

namespace images = documents::images;

// The image carried by the result's data line.
images::Image data_line_image(const std::string& text, const std::string& mime) {
  // The newline in the search string ties the match to the start of a line, so a data URL quoted
  // in the middle of a line does not count.
  auto at = text.find("\ndata:" + mime + ";base64,");
  EXPECT_NE(at, std::string::npos) << text.substr(0, 200);
  // EXPECT_NE records the failure but lets the function run on, and ASSERT cannot be used in a
  // function that returns a value. Without this return, npos would go into the offset arithmetic
  // below.
  if (at == std::string::npos) return {};
  // 14 is the 6 characters of "\ndata:" plus the 8 of ";base64,". Everything after that is
  // decoded, so the data line has to be the last thing in the result.
  auto bytes = crypto::base64_decode(text.substr(at + 14 + mime.size()));
  EXPECT_TRUE(bytes.has_value());
  auto img = images::decode(std::string(bytes->begin(), bytes->end()));
  EXPECT_TRUE(img.has_value());
  return img ? *img : images::Image{};
}

// Stands in for the vision model: it keeps the arguments of the latest call and picks its reply by
// the question, with "fail" giving the error path. Tests hold the shared_ptr themselves so they
// can read the fields after the read returns.
class RecordingVision : public VisionHelper {
 public:
  std::expected<std::string, std::string> ask_about_image(std::string bytes, std::string mime, std::string question,
                                                          const rt::CancellationToken&) const override {
    seen_mime = mime;
    seen_question = question;
    seen_size = bytes.size();
    if (question == "fail") return std::unexpected(std::string("provider refused"));
    return std::string("A gradient.\nNothing else.");
  }
  // Mutable because ask_about_image is const in the interface, yet has to record what it was
  // given.
  mutable std::string seen_mime, seen_question;
  mutable std::size_t seen_size = 0;
};

// 5x5 is 25 pixels, under the 512 that count as tiny. The expected size fits a whole factor: 4
// would give 20x20 = 400 pixels, still too few, while 5 gives 25x25 = 625.
TEST(ReadImage, TinyPngIsEnlargedSharply) {
  TempDir dir;
  auto p = dir.write("dot.png", png_of(5, 5));
  auto r = read_path(p);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.text.starts_with("[Image: PNG, 5x5, ")) << r.text.substr(0, 100);
  EXPECT_NE(r.text.find("] (resized to 25x25 image/png for the model)\n"), std::string::npos) << r.text.substr(0, 100);
  auto img = data_line_image(r.text, "image/png");
  EXPECT_EQ(img.width, 25u);
  EXPECT_EQ(img.height, 25u);
}

TEST(ReadImage, WebPPassesUnchangedWithItsHeaderDimensions) {
  TempDir dir;
  std::string webp = webp_of(64, 48);
  auto p = dir.write("pic.WEBP", webp);
  auto r = read_path(p);
  ASSERT_TRUE(r.ok) << r.text;
  // The byte size, which starts at offset 21 after "[Image: WEBP, 64x48, ", is copied from the
  // result itself. This line therefore pins the format, the dimensions and the absence of a resize
  // note, but not the size.
  EXPECT_EQ(r.text.substr(0, r.text.find('\n')), "[Image: WEBP, 64x48, " + std::string(r.text.substr(21, r.text.find(']') - 21)) + "]");
  EXPECT_EQ(r.text.substr(r.text.find('\n') + 1), "data:image/webp;base64," + crypto::base64_encode(webp));
}

// 2001 is one pixel over the widest size sent. The height scales to 10 * 2000 / 2001 = 9.995 and
// must round to 10, not drop to 9.
TEST(ReadImage, WidePngIsScaledWithLanczosAndSentAsJpeg) {
  TempDir dir;
  auto p = dir.write("wide.png", png_of(2001, 10));
  auto r = read_path(p);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_NE(r.text.find("(resized to 2000x10 image/jpeg for the model)"), std::string::npos) << r.text.substr(0, 120);
  auto img = data_line_image(r.text, "image/jpeg");
  EXPECT_EQ(img.width, 2000u);
  EXPECT_EQ(img.height, 10u);
}

TEST(ReadImage, FitRulesOnTheirEdges) {
  // Exactly 512 pixels is not tiny; alpha keeps PNG on the re-encoding path.
  auto fit = images::fit_image_for_model(png_of(16, 32));
  ASSERT_TRUE(fit);
  EXPECT_FALSE(fit->reencoded);
  // A single pixel grows by 23, since 22x22 = 484 stays below 512 and 23x23 = 529 passes it.
  fit = images::fit_image_for_model(png_of(1, 1));
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->width, 23u);
  // The fourth channel is alpha, which JPEG cannot carry. The width shrinks by 2000/2400, so the
  // height goes from 300 to 250.
  fit = images::fit_image_for_model(png_of(2400, 300, 4));
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->mime_type, "image/png");
  EXPECT_EQ(fit->width, 2000u);
  EXPECT_EQ(fit->height, 250u);
  EXPECT_EQ(images::fit_image_for_model("plain text, no image").error(), "unknown image format");
}

TEST(ReadImage, LanczosKeepsFlatColourAndAveragesDetail) {
  // Neither 13 nor 7 divides 40, so the filter lands at many different offsets. A flat 90 survives
  // only if the weights are normalised for each output pixel on both axes.
  images::Image flat{40, 40, 3, std::vector<std::uint8_t>(40 * 40 * 3, 90)};
  auto small = images::resize_lanczos3(flat, 13, 7);
  for (auto v : small.pixels) ASSERT_EQ(v, 90);
  // A one-pixel checkerboard halved becomes mid grey, not aliasing stripes.
  images::Image checker{64, 64, 1, std::vector<std::uint8_t>(64 * 64)};
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) checker.pixels[y * 64 + x] = (x + y) % 2 ? 255 : 0;
  auto half = images::resize_lanczos3(checker, 32, 32);
  // The outer 4 pixels are skipped: at half size the Lanczos kernel reaches about 3 output pixels
  // each way, so it is cut off at the border. Inside, the mean of 0 and 255 is 127.5, hence 128
  // with a small tolerance.
  for (std::uint32_t y = 4; y < 28; ++y)
    for (std::uint32_t x = 4; x < 28; ++x) EXPECT_NEAR(half.pixels[y * 32 + x], 128, 3) << x << "," << y;
}

// The label in the header follows the extension, and no dimensions are found for it, while the
// MIME type of the data line follows the bytes. At 600 pixels the picture needs no resize, so the
// data line comes directly after the bracket.
TEST(ReadImage, TypeIsJudgedByContentNotByName) {
  TempDir dir;
  auto p = dir.write("photo.jpg", png_of(30, 20));
  auto r = read_path(p);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.text.starts_with("[Image: JPG, unknown, ")) << r.text.substr(0, 60);
  EXPECT_NE(r.text.find("]\ndata:image/png;base64,"), std::string::npos) << r.text.substr(0, 80);
  auto vision = std::make_shared<RecordingVision>();
  ReadToolOptions o;
  o.vision = vision;
  read_path(p, {{"question", "what?"}}, o);
  EXPECT_EQ(vision->seen_mime, "image/png");
}

TEST(ReadImage, ModelWithoutImageInputGetsMetadataAndHint) {
  TempDir dir;
  auto p = dir.write("shot.png", png_of(30, 20));
  ReadToolOptions o;
  o.model_supports_vision = false;
  auto r = read_path(p, Json::object(), o);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.text.starts_with("[Image: PNG, 30x20, "));
  EXPECT_NE(r.text.find("]\nThe current conversation model does not accept image input, so the image content is "
                        "omitted.\nNo vision model is configured"),
            std::string::npos)
      << r.text;
  EXPECT_EQ(r.text.find("data:"), std::string::npos);
}

TEST(ReadImage, QuestionsGoToTheVisionHelperUnfitted) {
  TempDir dir;
  std::string png = png_of(30, 20);
  auto p = dir.write("shot.png", png);
  auto vision = std::make_shared<RecordingVision>();
  ReadToolOptions o;
  o.vision = vision;
  auto r = read_path(p, {{"question", "  what is it?  "}}, o);
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.text.find("] (analyzed by a vision model)\nQuestion: what is it?\nAnswer:\nA gradient.\nNothing else."),
            std::string::npos)
      << r.text;
  EXPECT_EQ(vision->seen_mime, "image/png");
  EXPECT_EQ(vision->seen_question, "what is it?");
  // Equal sizes show that the helper received the file's own bytes and not a fitted copy.
  EXPECT_EQ(vision->seen_size, png.size());
  r = read_path(p, {{"question", "fail"}}, o);
  EXPECT_NE(r.text.find("\nImage question failed: provider refused. The vision model"), std::string::npos) << r.text;
  // The default options carry no helper, so the question is answered with a notice.
  r = read_path(p, {{"question", "x"}});
  EXPECT_NE(r.text.find("\nNo vision model is configured to answer image questions."), std::string::npos);
}

TEST(ReadImage, SvgIsTextAndOversizeIsRefusedUnread) {
  TempDir dir;
  auto svg = dir.write("a.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\">\xFF</svg>");
  auto r = read_path(svg);
  // 47 counts the bytes on disk, including the single invalid \xFF. In the text that byte becomes
  // the three-byte replacement character.
  EXPECT_EQ(r.text, "[Image: SVG, 47 B]\n\n<svg xmlns=\"http://www.w3.org/2000/svg\">\xEF\xBF\xBD</svg>");
  auto big = dir.path() / "huge.png";
  // One byte over 20 * 1024 * 1024 = 20971520, which is why both numbers in the message print as
  // 20.0 MB. Growing an empty file avoids building the content in memory.
  std::filesystem::resize_file(dir.write("huge.png", ""), 20971521);
  r = read_path(big);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Image too large (20.0 MB, max 20.0 MB)");
}

TEST(ReadImage, UrlBodySignatureAndSvgChecks) {
  EXPECT_FALSE(body_matches_extension("<html>error</html>", "png"));
  // A byte order mark, blanks, an XML declaration and a comment may come before the root tag,
  // whose case does not matter. A DOCTYPE in front is not accepted.
  EXPECT_TRUE(body_matches_extension("\xEF\xBB\xBF  <?xml version=\"1.0\"?><!-- c --><SVG></SVG>", "svg"));
  EXPECT_FALSE(body_matches_extension("<!DOCTYPE svg><svg/>", "svg"));
  // An extension without a known signature accepts any body, and "bin" is also what an unlisted
  // image type such as image/heic maps to.
  EXPECT_TRUE(body_matches_extension("anything", "bin"));
  EXPECT_EQ(image_extension_for_mime("image/heic"), "bin");
}

}  // namespace
}  // namespace qm::agent::read::test
