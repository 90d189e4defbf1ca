/*
 * Runs ffprobe and ffmpeg as child processes and turns what they print into values: a report into
 * VideoInfo, a frame into PNG bytes. Both probe_video and extract_video_frame go through
 * run_media_tool, which applies the time limit and words the errors. The times to cut at can come
 * from sample_frame_times, and decoded frames are tiled by compose_contact_sheet. No state is kept
 * between calls, and failures come back as an error string or an empty optional.
 */
#include "agent-core/documents/video/video.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/process/child.h"
#include "platform/process/search_path.h"
#include "platform/text/ascii.h"

namespace qm::documents::video {

namespace {

// Accepts a string only if all of it, apart from outer white space, is one finite number.
// from_chars stops at the first character it cannot use, so "12x" is caught by comparing its end
// pointer, and "inf" and "nan", which it does parse, by isfinite.
std::optional<double> parse_decimal(std::string_view s) {
  s = text::trim_ascii(s);
  if (s.empty()) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

// Compares exactly: "mp4" matches, while ".mp4" and "MP4" do not.
bool is_video_extension(std::string_view e) {
  return e == "mp4" || e == "mov" || e == "m4v" || e == "mkv" || e == "avi" || e == "webm";
}

// On Linux the programs carry no ".exe" suffix; the folders searched are those of PATH, then
// the usual install folders. Any regular file counts: one that may not be run fails to start
// with a message that names it, which says more than "not found".
std::optional<std::filesystem::path> find_media_tool(std::string_view name) {
  std::vector<std::filesystem::path> dirs;
  // The assignment replaces the whole list, so the fixed folders have to be added after it. With
  // PATH unset they are the only ones searched.
  if (const char* path = std::getenv("PATH")) dirs = proc::split_search_path(path, proc::PathEntries::SkipEmpty);
  for (const char* d : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/opt/local/bin"}) dirs.emplace_back(d);
  return proc::find_in_folders(dirs, name, proc::FileNeed::RegularFile);
}

std::string ffmpeg_missing_message() {
  return "Video files need ffmpeg and ffprobe on this computer, which were not found. Ask the user to install ffmpeg "
         "(macOS: `brew install ffmpeg`; Windows: `winget install ffmpeg`; Linux: the distribution's ffmpeg package) "
         "to let you look at videos.";
}

std::expected<std::string, std::string> run_media_tool(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const rt::CancellationToken& cancel) {
  proc::SpawnOptions o;
  o.argv.push_back(program.string());
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.inherit_env = true;
  o.pipe_stdin = false;
  o.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kMediaToolLimit);
  o.kill_grace = std::chrono::milliseconds(500);
  auto child = proc::Child::spawn(o);
  if (!child) return std::unexpected(fmt::format("{} failed to start: {}", program.string(), child.error()));
  // The wait lasts five seconds longer than the child's own 30-second limit, so that limit
  // normally ends the run first and shows up as status.timed_out. This deadline is the backstop,
  // and both cases are reported in the same words.
  auto out = child->wait_output(cancel, rt::deadline_in(kMediaToolLimit + std::chrono::seconds(5)));
  if (!out) {
    if (out.error() == proc::WaitStatus::TimedOut) return std::unexpected(program.string() + " timed out");
    return std::unexpected(program.string() + " failed: cancelled");
  }
  // Tested before success(), since a run stopped by the limit would otherwise be reported as an
  // ordinary failure with whatever it last printed.
  if (out->status.timed_out) return std::unexpected(program.string() + " timed out");
  if (!out->status.success()) {
    // Trailing line ends go first, or the text after the last newline would be empty: "a\nb\n"
    // becomes "a\nb", which gives "b". With no newline left the whole text is used.
    std::string_view err = out->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.remove_suffix(1);
    auto nl = err.rfind('\n');
    std::string_view last = text::trim_ascii(nl == std::string_view::npos ? err : err.substr(nl + 1));
    return std::unexpected(fmt::format("{} failed: {}", program.string(), last));
  }
  return std::move(out->out);
}

// Each field is filled on its own, so a missing or mistyped entry leaves just that field empty.
// Output that is not a JSON object gives a VideoInfo with nothing set, not an error.
VideoInfo parse_ffprobe_output(std::string_view output) {
  VideoInfo info;
  // The false argument turns exceptions off: bad input yields a discarded value, tested on the
  // next line.
  nlohmann::json j = nlohmann::json::parse(output, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return info;
  const nlohmann::json* video = nullptr;
  const nlohmann::json* audio = nullptr;
  if (auto s = j.find("streams"); s != j.end() && s->is_array()) {
    for (const auto& st : *s) {
      if (!st.is_object()) continue;
      auto ct = st.find("codec_type");
      if (ct == st.end() || !ct->is_string()) continue;
      // The first stream of each kind wins. The pointers refer into j, which must stay alive and
      // unchanged until the fields have been read.
      if (!video && *ct == "video") video = &st;
      if (!audio && *ct == "audio") audio = &st;
    }
  }
  if (video) {
    // Gives none for a missing key, a string, a fraction or a negative number.
    auto uint_of = [&](const char* key) -> std::optional<std::uint32_t> {
      auto it = video->find(key);
      if (it == video->end() || !it->is_number_integer()) return std::nullopt;
      if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
      auto v = it->get<std::int64_t>();
      if (v < 0) return std::nullopt;
      return static_cast<std::uint32_t>(v);
    };
    info.width = uint_of("width");
    info.height = uint_of("height");
    if (auto c = video->find("codec_name"); c != video->end() && c->is_string()) info.video_codec = c->get<std::string>();
    if (auto r = video->find("avg_frame_rate"); r != video->end() && r->is_string()) {
      std::string s = r->get<std::string>();
      auto slash = s.find('/');
      if (slash != std::string::npos) {
        auto a = parse_decimal(std::string_view(s).substr(0, slash));
        auto b = parse_decimal(std::string_view(s).substr(slash + 1));
        // The rate arrives as a fraction: "30000/1001" gives about 29.97. For "0/0" the test on
        // both halves fails, which avoids the division and leaves fps empty.
        if (a && b && *a > 0 && *b > 0) info.fps = *a / *b;
      }
    }
  }
  if (audio)
    if (auto c = audio->find("codec_name"); c != audio->end() && c->is_string()) info.audio_codec = c->get<std::string>();
  if (auto f = j.find("format"); f != j.end() && f->is_object()) {
    if (auto d = f->find("duration"); d != f->end() && d->is_string()) info.duration = parse_decimal(d->get<std::string>());
    // The long name is preferred, and the short one is read only when the long one is missing or
    // not a string.
    if (auto n = f->find("format_long_name"); n != f->end() && n->is_string()) info.format_name = n->get<std::string>();
    else if (auto m = f->find("format_name"); m != f->end() && m->is_string()) info.format_name = m->get<std::string>();
  }
  return info;
}

// The video path is always absolute, so that no path can read as an option of the program.
std::expected<VideoInfo, std::string> probe_video(const std::filesystem::path& ffprobe,
                                                  const std::filesystem::path& video,
                                                  const rt::CancellationToken& cancel) {
  auto out = run_media_tool(
      ffprobe, {"-v", "error", "-show_format", "-show_streams", "-of", "json", std::filesystem::absolute(video).string()},
      cancel);
  if (!out) return std::unexpected(out.error());
  return parse_ffprobe_output(*out);
}

// Cuts the duration into equal slices and takes the middle of each, which keeps clear of the very
// start and end. For 10 seconds and 4 frames: 1.25, 3.75, 6.25 and 8.75. A count of 0 skips the
// loop, so nothing is divided by zero.
std::vector<double> sample_frame_times(double duration, std::size_t count) {
  std::vector<double> t;
  for (std::size_t i = 0; i < count; ++i) t.push_back((static_cast<double>(i) + 0.5) * duration / static_cast<double>(count));
  return t;
}

std::expected<std::string, std::string> extract_video_frame(const std::filesystem::path& ffmpeg,
                                                            const std::filesystem::path& video, double seconds,
                                                            std::optional<std::uint32_t> width,
                                                            const rt::CancellationToken& cancel) {
  // ffmpeg applies options to the file that follows them. With -ss ahead of -i it seeks in the
  // input, instead of decoding and dropping everything before that time.
  std::vector<std::string> args = {"-v", "error", "-ss", fmt::format("{:.3f}", seconds),
                                   "-i", std::filesystem::absolute(video).string(), "-frames:v", "1"};
  if (width) {
    args.push_back("-vf");
    // A height of -2 makes ffmpeg keep the aspect ratio and round the height to an even number.
    args.push_back(fmt::format("scale={}:-2", *width));
  }
  // These describe the output, so they come after the input and before "-", which sends the PNG to
  // standard output, where run_media_tool collects it.
  for (const char* a : {"-f", "image2pipe", "-vcodec", "png", "-"}) args.emplace_back(a);
  auto out = run_media_tool(ffmpeg, args, cancel);
  if (!out) return std::unexpected(out.error());
  // ffmpeg can exit with success without writing a picture, for instance when the time lies past
  // the end, so empty output is treated as an error.
  if (out->empty()) return std::unexpected("no frame at " + format_timestamp(seconds));
  return std::move(*out);
}

std::optional<std::string> compose_contact_sheet(const std::vector<images::Image>& frames, std::uint32_t columns,
                                                 std::uint32_t w) {
  if (frames.empty() || columns == 0) return std::nullopt;
  // A first frame of width 0 is given 1 here only to keep the division defined; the loop below
  // then rejects it.
  const double fw = frames[0].width == 0 ? 1.0 : frames[0].width;
  double hd = std::round(static_cast<double>(w) * frames[0].height / fw);
  // The first frame sets the cell height for all: 1920x1080 at w = 320 gives 180. Frames of
  // another shape are stretched to fit. The lower bound keeps a very flat frame at least one pixel
  // high.
  auto h = static_cast<std::uint32_t>(std::clamp(hd, 1.0, 4294967295.0));
  const std::uint64_t n = frames.size();
  const std::uint64_t rows = n / columns + (n % columns ? 1 : 0);
  // Cells are 4 pixels apart with no gap at the outer edge, hence the final -4. Five 320x180 cells
  // in 3 columns take 2 rows, so the sheet is 968 by 364.
  const std::uint64_t sw = static_cast<std::uint64_t>(columns) * (w + 4) - 4;
  const std::uint64_t sh = rows * (h + 4) - 4;
  // Checked before the pixels are allocated.
  if (sw * sh * 4 > images::kDecodeMemoryLimit) return std::nullopt;
  images::Image sheet{static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh), 4, {}};
  sheet.pixels.assign(sw * sh * 4, 0);
  // Sets each alpha byte, so gaps and unused cells come out opaque black, not transparent.
  for (std::size_t i = 3; i < sheet.pixels.size(); i += 4) sheet.pixels[i] = 255;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (frames[i].width == 0 || frames[i].height == 0) return std::nullopt;
    images::Image cell = images::to_rgba(images::resize_triangle(frames[i], w, h));
    // With those sizes, frame 4 is in column 1 of row 1, so it starts at x = 324, y = 184.
    const std::uint64_t x0 = (i % columns) * (w + 4), y0 = (i / columns) * (h + 4);
    // Copied row by row because a sheet row is sw pixels long and a cell row only w.
    for (std::uint32_t y = 0; y < h; ++y)
      std::copy_n(&cell.pixels[static_cast<std::size_t>(y) * w * 4], static_cast<std::size_t>(w) * 4,
                  &sheet.pixels[((y0 + y) * sw + x0) * 4]);
  }
  auto png = images::encode_png(sheet);
  if (!png) return std::nullopt;
  return std::move(*png);
}

// Reads seconds, minutes:seconds or hours:minutes:seconds. An empty part, as in "1:", fails in
// parse_decimal and rejects the whole text.
std::optional<double> parse_timestamp(std::string_view text) {
  text = text::trim_ascii(text);
  std::vector<std::string_view> parts;
  while (true) {
    auto c = text.find(':');
    parts.push_back(text.substr(0, c));
    if (c == std::string_view::npos) break;
    text.remove_prefix(c + 1);
  }
  if (parts.size() > 3) return std::nullopt;
  double value = 0;
  for (auto p : parts) {
    p = text::trim_ascii(p);
    if (p.starts_with('+')) return std::nullopt;
    auto v = parse_decimal(p);
    // "-0" is not below zero, so the sign bit is tested as well.
    if (!v || *v < 0 || std::signbit(*v)) return std::nullopt;
    // Each further part moves the earlier ones up by a factor of 60: "1:02:05" goes 1, 62, 3725.
    // Parts are not limited to 59, so "1:75" is 135.
    value = value * 60 + *v;
  }
  return value;
}

std::string format_timestamp(double seconds) {
  // Rounding comes before the split into fields, so 59.6 prints as "1:00" and not "0:60". Negative
  // and non-finite values print as "0:00", and the cap below keeps the conversion to an integer in
  // range.
  double s = std::isfinite(seconds) && seconds > 0 ? std::round(seconds) : 0;
  auto total = static_cast<std::uint64_t>(std::min(s, 1e15));
  if (total < 3600) return fmt::format("{}:{:02}", total / 60, total % 60);
  return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

}  // namespace qm::documents::video
