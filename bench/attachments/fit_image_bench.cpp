// Fitting attached photographs for the model (fit_image_attachment) beside vipsthumbnail making
// the same side and format from the same files, in the same run, for JPEG photographs of three
// sizes and one PNG with alpha. Each iteration times both; "ratio" is our time over the
// thumbnailer's (the goal is at most 1.2 at every size). "before_ms" and "before_ratio" time,
// in the same iterations, the whole-image path this one replaced: a full decode, our scalar
// Lanczos resize and the stb encoders. Pin the run so that all three share the same cores:
//   taskset -c 0-3 build/bench/bench_attachments --benchmark_filter=Fit

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/images/fit.h"
#include "platform/crypto/base64.h"
#include "src/chat/prepare/attachment_processing.h"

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

struct Source {
  fs::path path;
  std::string bytes;
};

struct Fixture {
  fs::path folder;
  Source jpeg_small, jpeg, jpeg_large, png;
  Fixture() {
    char tmpl[] = "/tmp/qm-bench-attach-XXXXXX";
    folder = ::mkdtemp(tmpl);
    jpeg_small = write("photo-2400.jpg", *img::encode_jpeg(photo(2400, 1800, 3), 90));
    jpeg = write("photo-4000.jpg", *img::encode_jpeg(photo(4000, 3000, 3), 90));
    jpeg_large = write("photo-8000.jpg", *img::encode_jpeg(photo(8000, 6000, 3), 90));
    png = write("alpha.png", *img::encode_png(photo(4000, 3000, 4)));
  }
  Source write(const char* name, std::string bytes) {
    Source s{folder / name, std::move(bytes)};
    std::ofstream(s.path, std::ios::binary) << s.bytes;
    return s;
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

// The path this one replaced, as a baseline: decode every pixel, resize with our scalar
// Lanczos filter, encode with stb; the same sizes and qualities in the same order.
std::size_t fit_before(const std::string& bytes) {
  auto dims = img::read_dimensions(bytes);
  auto decoded = img::decode(bytes);
  if (!dims || !decoded) return 0;
  std::uint32_t side = std::min(std::max(dims->width, dims->height), img::kModelImageMaxSide);
  while (side >= 200) {
    const double f = std::min(1.0, std::min(static_cast<double>(side) / decoded->width,
                                            static_cast<double>(side) / decoded->height));
    const auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(decoded->width * f)));
    const auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(decoded->height * f)));
    const img::Image candidate = img::resize_lanczos3(*decoded, w, h);
    if (candidate.has_alpha()) {
      auto png = img::encode_png(candidate);
      if (png && png->size() <= img::kModelImageByteLimit) return png->size();
    }
    const img::Image rgb = img::to_rgb(candidate);
    for (int q : {85, 70, 55, 40}) {
      auto jpeg = img::encode_jpeg(rgb, q);
      if (jpeg && jpeg->size() <= img::kModelImageByteLimit) return jpeg->size();
    }
    side = static_cast<std::uint32_t>(std::floor(side * 0.75));
  }
  return 0;
}

void compare(benchmark::State& state, const Source& src) {
  const fs::path& source = src.path;
  const std::string& bytes = src.bytes;
  // What our fitting makes of the file decides what the thumbnailer is asked for.
  auto first = qm::chat::fit_image_attachment("bench", bytes, std::nullopt);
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
  double ours = 0, theirs = 0, before = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = qm::chat::fit_image_attachment("bench", bytes, std::nullopt);
    benchmark::DoNotOptimize(r);
    auto t1 = Clock::now();
    run(vips);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(fit_before(bytes));
    auto t3 = Clock::now();
    ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    before += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["vips_ms"] = theirs / n;
  state.counters["ratio"] = ours / theirs;
  state.counters["before_ms"] = before / n;
  state.counters["before_ratio"] = before / theirs;
  state.counters["out_w"] = decoded->width;
  state.counters["out_h"] = decoded->height;
  state.SetLabel(first->mime_type + " " + size);
}

void BM_FitJpegPhoto2400(benchmark::State& state) { compare(state, fixture().jpeg_small); }
void BM_FitJpegPhoto(benchmark::State& state) { compare(state, fixture().jpeg); }
void BM_FitJpegPhoto8000(benchmark::State& state) { compare(state, fixture().jpeg_large); }
void BM_FitPngWithAlpha(benchmark::State& state) { compare(state, fixture().png); }

BENCHMARK(BM_FitJpegPhoto2400)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FitJpegPhoto)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FitJpegPhoto8000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FitPngWithAlpha)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
