// Building a compact snapshot whose middle fills all eight frames, from about 1 MB of
// transcript-like text, for each kind of page: indexed pages of the bitmap font (both cell
// sizes) and RGB pages of the outline font.
#include <benchmark/benchmark.h>

#include <string>

#include "agent-core/snapcompact/archive.h"

namespace {

std::string transcript(bool east_asian) {
  std::string text;
  int turn = 0;
  while (text.size() < 1'000'000) {
    text += "user: question " + std::to_string(turn) + "\n";
    if (east_asian) {
      text += "assistant: \u3053\u308C\u306F\u6587\u7AE0\u3067\u3059\u3002\u65E5\u672C\u8A9E\u306E"
              "\u30C6\u30B9\u30C8\u3002\n";
    } else {
      text += "assistant: Here is a longer answer that wraps across the line \u2014 with "
              "\u201Cquotes\u201D, some code `x = f(y)` and a \x0Etool output block\x0F.\n";
    }
    ++turn;
  }
  return text;
}

void BM_Archive(benchmark::State& state, const char* provider, bool east_asian) {
  const std::string text = transcript(east_asian);
  // Fonts are loaded once per process; keep that out of the timing.
  benchmark::DoNotOptimize(qm::snapcompact::build_snapcompact_archive("warm", provider));
  std::size_t frames = 0;
  for (auto _ : state) {
    auto archive = qm::snapcompact::build_snapcompact_archive(text, provider);
    frames = archive ? archive->frames.size() : 0;
    benchmark::DoNotOptimize(archive);
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_Archive, bitmap_11on16, "anthropic", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Archive, bitmap_8on22, "openai", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Archive, pixel_font_16, "openai", true)->Unit(benchmark::kMillisecond);

}  // namespace
