#pragma once
// Looking at a video through ffprobe and ffmpeg: finding the programs, running them under a time
// limit, reading ffprobe's report, cutting PNG frames at chosen times, and laying frames out on
// one contact sheet; also the timestamps of the read tool's arguments and results.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/documents/images/codec.h"
#include "platform/runtime/cancel.h"

namespace qm::documents::video {

struct VideoInfo {
  std::optional<double> duration;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> fps;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::string> format_name;
};

inline constexpr std::chrono::seconds kMediaToolLimit{30};

bool is_video_extension(std::string_view ext);

// The program in each PATH folder, then in the usual install folders; none when absent.
std::optional<std::filesystem::path> find_media_tool(std::string_view name);
std::string ffmpeg_missing_message();

// The program's standard output, or "{program} timed out", "{program} failed to start: {error}"
// or "{program} failed: {last line of standard error}".
std::expected<std::string, std::string> run_media_tool(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const rt::CancellationToken& cancel);

std::expected<VideoInfo, std::string> probe_video(const std::filesystem::path& ffprobe,
                                                  const std::filesystem::path& video,
                                                  const rt::CancellationToken& cancel);
VideoInfo parse_ffprobe_output(std::string_view output);

std::vector<double> sample_frame_times(double duration, std::size_t count);

// One PNG frame at `seconds`, scaled to `width` when given.
std::expected<std::string, std::string> extract_video_frame(const std::filesystem::path& ffmpeg,
                                                            const std::filesystem::path& video, double seconds,
                                                            std::optional<std::uint32_t> width,
                                                            const rt::CancellationToken& cancel);

// The frames in `columns` columns of cells `cell_width` wide, as PNG; none when there are no
// frames or encoding fails.
std::optional<std::string> compose_contact_sheet(const std::vector<images::Image>& frames, std::uint32_t columns,
                                                 std::uint32_t cell_width);

std::optional<double> parse_timestamp(std::string_view text);
std::string format_timestamp(double seconds);

}  // namespace qm::documents::video
