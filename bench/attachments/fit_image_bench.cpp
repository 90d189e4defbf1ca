// Fitting attached photographs for the model (fit_image_attachment) beside vipsthumbnail making
// the same side and format from the same files, in the same run. Each iteration times both; the
// "ratio" counter is our time over the thumbnailer's (the goal is at most 1.5).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "agent-core/documents/images/codec.h"
#include "platform/crypto/base64.h"
#include "src/commands/chat/attachment_processing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace img = qm::documents::images;
using Clock = std::chrono::steady_clock;

// A photograph stand-in: smooth light falling over the frame with sensor-like noise, so the
// encoders have real detail to keep.
img::Image photo(std::uint32_t w, std::uint32_t h, int channels) {
  img::Image out;
  out.width = w;
  out.height = h;
  out.channels = channels;
  out.pixels.resize(static_cast<std::size_t>(w) * h * channels);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &out.pixels[(static_cast<std::size_t>(y) * w + x) * channels];
      const int base[3] = {static_cast<int>(x * 255 / w), static_cast<int>(y * 255 / h),
                           static_cast<int>((x + y) * 127 / (w + h)) + 64};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
      if (channels == 4) p[3] = static_cast<std::uint8_t>(255 - (x * 200 / w));
    }
  return out;
}

struct Fixture {
  fs::path folder;
  fs::path jpeg, png;
  std::string jpeg_bytes, png_bytes;
  Fixture() {
    char tmpl[] = "/tmp/qm-bench-attach-XXXXXX";
    folder = ::mkdtemp(tmpl);
    jpeg = folder / "photo.jpg";
    png = folder / "alpha.png";
    jpeg_bytes = *img::encode_jpeg(photo(4000, 3000, 3), 90);
    png_bytes = *img::encode_png(photo(4000, 3000, 4));
    std::ofstream(jpeg, std::ios::binary) << jpeg_bytes;
    std::ofstream(png, std::ios::binary) << png_bytes;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void compare(benchmark::State& state, const fs::path& source, const std::string& bytes) {
  // What our fitting makes of the file decides what the thumbnailer is asked for.
  auto first = qm::commands::chat::fit_image_attachment("bench", bytes, std::nullopt);
  if (!first) {
    state.SkipWithError("the image could not be fitted");
    return;
  }
  auto fitted = qm::crypto::base64_decode(first->base64);
  auto decoded = img::decode(std::string_view(reinterpret_cast<const char*>(fitted->data()), fitted->size()));
  const std::string ext = first->mime_type == "image/png" ? ".png" : ".jpg";
  const fs::path out = fixture().folder / ("vips-out" + ext);
  const std::string size = std::to_string(decoded->width) + "x" + std::to_string(decoded->height);
  const std::vector<std::string> vips = {"vipsthumbnail", source.string(), "--size", size + "!", "-o",
                                         out.string() + (ext == ".jpg" ? "[Q=85]" : "")};
  if (!run(vips)) {
    state.SkipWithError("vipsthumbnail is not available (Debian libvips-tools)");
    return;
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = qm::commands::chat::fit_image_attachment("bench", bytes, std::nullopt);
    benchmark::DoNotOptimize(r);
    auto t1 = Clock::now();
    run(vips);
    auto t2 = Clock::now();
    ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["vips_ms"] = theirs / n;
  state.counters["ratio"] = ours / theirs;
  state.counters["out_w"] = decoded->width;
  state.counters["out_h"] = decoded->height;
  state.SetLabel(first->mime_type + " " + size);
}

void BM_FitJpegPhoto(benchmark::State& state) { compare(state, fixture().jpeg, fixture().jpeg_bytes); }
void BM_FitPngWithAlpha(benchmark::State& state) { compare(state, fixture().png, fixture().png_bytes); }

BENCHMARK(BM_FitJpegPhoto)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FitPngWithAlpha)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
