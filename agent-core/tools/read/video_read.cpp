/*
 * Turns a video into one picture and hands it on as an image line, or as a vision model's answer
 * when there is a question. `read_video` probes the file first, since the duration bounds a
 * requested time and otherwise decides between a contact sheet and the first frame. A rejected
 * time or a failed image preparation comes back as an error, while an unreadable video or a failed
 * extraction comes back as ordinary text.
 */
#include <fmt/core.h>

#include <cmath>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/images/fit.h"
#include "agent-core/documents/video/video.h"
#include "agent-core/tools/read/branches.h"
#include "agent-core/tools/read/util.h"

namespace qm::agent::read {

namespace video = documents::video;
namespace images = documents::images;

namespace {

// The contact sheet's label in `read_video` spells out the number 6, so it has to change together
// with this count.
constexpr std::size_t kSheetFrames = 6;
constexpr std::uint32_t kSheetColumns = 3;
constexpr std::uint32_t kSheetCellWidth = 320;
constexpr std::uint32_t kFallbackWidth = 960;

std::string summarize_video(const video::VideoInfo& v) {
  std::vector<std::string> parts;
  if (v.format_name) parts.push_back(*v.format_name);
  if (v.duration) parts.push_back(video::format_timestamp(*v.duration));
  if (v.width && v.height) parts.push_back(fmt::format("{}x{}", *v.width, *v.height));
  if (v.fps) parts.push_back(fmt::format("{:.2f} fps", *v.fps));
  if (v.video_codec) parts.push_back("video " + *v.video_codec);
  // Audio is the one part stated even when absent, so the list is never empty.
  parts.push_back(v.audio_codec ? "audio " + *v.audio_codec : "no audio");
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? ", " : "") + parts[i];
  return s;
}

}  // namespace

ReadOutcome read_video(const ReadTool& tool, const std::filesystem::path& path, const ReadArgs& args,
                       const std::optional<std::string>& question, const rt::CancellationToken& cancel) {
  auto ffmpeg = video::find_media_tool("ffmpeg");
  auto ffprobe = video::find_media_tool("ffprobe");
  if (!ffmpeg || !ffprobe) return video::ffmpeg_missing_message();

  auto info = video::probe_video(*ffprobe, path, cancel);
  if (!info) return "[Video] Could not read the video: " + info.error();
  const std::string header = "[Video: " + summarize_video(*info) + "]";
  // A duration of 0 counts as unknown.
  const double duration = info->duration.value_or(0.0);
  // Without a known duration there is no upper bound for `time` and no span to spread frames over.
  const bool duration_known = duration > 0;

  // Starts as a failure, so that a branch which produces no picture ends at the `!png` check
  // below.
  std::expected<std::string, std::string> png = std::unexpected(std::string());
  std::string label;
  if (args.time) {
    auto t = video::parse_timestamp(*args.time);
    if (!t)
      return std::unexpected(fmt::format(
          "Invalid \"time\" {}: use seconds (75) or a timestamp (1:15, 1:02:03).", debug_str(*args.time)));
    if (duration_known && *t > duration)
      return std::unexpected(fmt::format("\"time\" {} is past the end of the video ({}).", *args.time,
                                         video::format_timestamp(duration)));
    png = video::extract_video_frame(*ffmpeg, path, *t, std::nullopt, cancel);
    label = "frame at " + video::format_timestamp(*t);
  } else if (duration_known) {
    std::vector<images::Image> frames;
    for (double t : video::sample_frame_times(duration, kSheetFrames)) {
      auto frame = video::extract_video_frame(*ffmpeg, path, t, kSheetCellWidth, cancel);
      // If the fourth of six frames fails, `frames` holds three, so the sheet is not composed and
      // this error stays in `png`.
      if (!frame) {
        png = std::unexpected(frame.error());
        break;
      }
      auto decoded = images::decode(*frame);
      if (!decoded) {
        png = std::unexpected(decoded.error());
        break;
      }
      frames.push_back(std::move(*decoded));
    }
    if (frames.size() == kSheetFrames) {
      auto sheet = video::compose_contact_sheet(frames, kSheetColumns, kSheetCellWidth);
      if (sheet) png = std::move(*sheet);
      else png = std::unexpected(std::string("could not compose frames"));
    }
    label = "contact sheet: 6 frames spread over the video, left to right, top to bottom";
  } else {
    png = video::extract_video_frame(*ffmpeg, path, 0.0, kFallbackWidth, cancel);
    label = "first frame (the video's length is unknown)";
  }
  // The header is kept, so the answer still carries what the probe found.
  if (!png) return header + "\nCould not extract frames: " + png.error();

  // Comes before the check of the model's own image support, so a question works even when that
  // model takes only text.
  if (question) {
    auto image = prepare_image(std::move(*png), "png");
    if (!image) return std::unexpected(image.error());
    std::string answer = answer_image_question(std::move(*image), tool, path.string(), *question, cancel);
    return fmt::format("{} ({})\n{}", header, label, answer);
  }
  if (!tool.model_takes_images()) {
    std::string hint = tool.options().vision
                           ? "Read the video again with \"question\" (optionally with \"time\") to ask a vision model "
                             "about its frames."
                           : "No vision model is configured to look at its frames (Settings \xE2\x86\x92 Auxiliary "
                             "Models).";
    return header + "\nThis model cannot view images. " + hint;
  }
  auto fitted = images::fit_image_for_model(*png);
  // A fitted image brings its own MIME type; without one the PNG goes out as it was made.
  std::string line = fitted ? data_line(fitted->mime_type, fitted->data) : data_line("image/png", *png);
  return fmt::format("{} ({}; use \"time\" for a single full-size frame)\n{}", header, label, line);
}

}  // namespace qm::agent::read
