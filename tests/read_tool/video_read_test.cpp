// A short video made with ffmpeg, read as a contact sheet and as one frame; timestamps.
#include <unistd.h>

#include "agent-core/documents/video/video.h"
#include "platform/crypto/base64.h"
#include "tests/read_tool/fixtures.h"
#include "tests/read_tool/read_support.h"

namespace qm::agent::read::test {
namespace {

namespace video = documents::video;

// Decodes the picture that ends a tool result. The marker is 23 characters counting its newline,
// and everything after it is taken as base64, so the image must be the last thing in the text. A
// missing marker, bad base64 or an undecodable picture gives an empty Image, which makes the
// callers' size checks fail.
documents::images::Image data_image(const std::string& text) {
  auto at = text.find("\ndata:image/png;base64,");
  if (at == std::string::npos) return {};
  auto bytes = crypto::base64_decode(text.substr(at + 23));
  if (!bytes) return {};
  return documents::images::decode(std::string(bytes->begin(), bytes->end())).value_or(documents::images::Image{});
}

TEST(ReadVideo, ContactSheetAndSingleFrame) {
  TempDir dir;
  // The upper-case extension is deliberate: the file must still be read as a video.
  auto clip = (dir.path() / "clip.MP4").string();
  ASSERT_TRUE(make_video(clip, 2));
  auto r = read_path(clip);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.text.starts_with("[Video: QuickTime / MOV, 0:02, 320x240, 10.00 fps, video h264, no audio] "
                                 "(contact sheet: 6 frames spread over the video, left to right, top to bottom; use "
                                 "\"time\" for a single full-size frame)\ndata:image/png;base64,"))
      << r.text.substr(0, 300);
  auto sheet = data_image(r.text);
  // Three columns of 320 plus two 4-pixel gaps make 3 * 320 + 2 * 4 = 968; two rows of 240 plus
  // one gap make 484.
  EXPECT_EQ(sheet.width, 968u);
  EXPECT_EQ(sheet.height, 484u);

  r = read_path(clip, {{"time", "1"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_NE(r.text.find("] (frame at 0:01; use \"time\""), std::string::npos) << r.text.substr(0, 200);
  EXPECT_EQ(data_image(r.text).width, 320u);

  // The clip lasts two seconds, so 75 parses but is refused against the duration, while "abc"
  // already fails to parse.
  EXPECT_EQ(read_path(clip, {{"time", "75"}}).text, "\"time\" 75 is past the end of the video (0:02).");
  EXPECT_EQ(read_path(clip, {{"time", "abc"}}).text,
            "Invalid \"time\" \"abc\": use seconds (75) or a timestamp (1:15, 1:02:03).");

  ReadToolOptions no_images;
  no_images.model_supports_vision = false;
  r = read_path(clip, {{"time", "0"}}, no_images);
  // The message ends the text, so no image data follows it.
  EXPECT_TRUE(r.text.ends_with("\nThis model cannot view images. No vision model is configured to look at its frames "
                               "(Settings \xE2\x86\x92 Auxiliary Models)."))
      << r.text;
}

TEST(ReadVideo, PathThatLooksLikeAnOptionIsPassedAsAFile) {
  TempDir dir;
  // The name stays relative to the workspace, since an absolute path would begin with a slash and
  // hide the leading dash that a command line takes for an option.
  ASSERT_TRUE(make_video((dir.path() / "-version.mp4").string(), 1));
  ReadToolOptions o;
  o.workspace = dir.path();
  auto r = read_path("-version.mp4", {{"time", "0"}}, o);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.text.starts_with("[Video: QuickTime / MOV, 0:01, 320x240")) << r.text.substr(0, 200);
}

TEST(ReadVideo, ProbeOutputAndTimestamps) {
  // Output that is not JSON leaves the fields unset instead of throwing.
  auto info = video::parse_ffprobe_output("not json");
  EXPECT_FALSE(info.duration || info.width || info.fps || info.format_name);
  info = video::parse_ffprobe_output(
      R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"avg_frame_rate":"30000/1001","codec_name":"h264"}],)"
      R"("format":{"duration":60,"format_name":"mov"}})");
  EXPECT_FALSE(info.duration) << "a numeric duration is not read";
  EXPECT_NEAR(*info.fps, 29.97, 0.01);
  // Each time is the middle of one of six equal 10-second parts, so neither the very start nor the
  // very end is sampled.
  EXPECT_EQ(video::sample_frame_times(60, 6), (std::vector<double>{5, 15, 25, 35, 45, 55}));
  // Fields count from the right: 1:02:03 is 3600 + 120 + 3 = 3723. Spaces around a field are
  // accepted; empty text, a fourth field and a negative number are not.
  struct Case {
    const char* text;
    std::optional<double> seconds;
  } parse[] = {{"75", 75}, {"1:15", 75}, {"1:02:03", 3723}, {"1:30.5", 90.5}, {" 1 : 30 ", 90},
               {"", std::nullopt}, {"1:2:3:4", std::nullopt}, {"-5", std::nullopt}};
  for (const auto& c : parse) EXPECT_EQ(video::parse_timestamp(c.text), c.seconds) << c.text;
  // Rounding comes before the split into minutes, so 59.5 gives 1:00 and not 0:60. Negative times
  // become 0:00, and hours appear only when needed.
  struct Fmt {
    double s;
    const char* text;
  } fmts[] = {{75, "1:15"}, {5, "0:05"}, {59.5, "1:00"}, {-3, "0:00"}, {3723, "1:02:03"}};
  for (const auto& f : fmts) EXPECT_EQ(video::format_timestamp(f.s), f.text);
  // Six 1920x1080 frames in three columns of 320 give 180-pixel cells.
  std::vector<documents::images::Image> frames(6, documents::images::Image{1920, 1080, 3, std::vector<std::uint8_t>(1920 * 1080 * 3, 10)});
  auto sheet = video::compose_contact_sheet(frames, 3, 320);
  ASSERT_TRUE(sheet);
  auto dims = documents::images::read_dimensions(*sheet);
  EXPECT_EQ(dims->width, 968u);
  // Two rows of 180 and one 4-pixel gap: 364.
  EXPECT_EQ(dims->height, 364u);
}

}  // namespace
}  // namespace qm::agent::read::test
