// Preparing a model-written figure of 256 KiB (the largest source accepted): a chart of many
// themed shapes with text, styles and a few hostile pieces for the sanitiser to remove.
#include <benchmark/benchmark.h>

#include <string>

#include "agent-core/svg_figure/figure.h"

namespace {

// Builds one SVG string of exactly 262,144 bytes by repeating a small group of shapes until the
// next would not fit, then times prepare_svg_document on it. The source and palette are made once,
// ahead of the timed loop, so only the preparation is measured. A refused figure ends the run with
// an error instead of a time.
std::string big_figure() {
  std::string s =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 600\">"
      "<style>.bar{fill:var(--c1);stroke:var(--border)} @media (prefers-color-scheme: dark){.bar{opacity:.9}}</style>"
      "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"var(--accent)\"/></linearGradient></defs>";
  int i = 0;
  const std::string tail = "</svg>";
  for (;;) {
    std::string piece = "<g transform=\"translate(" + std::to_string(i % 800) + ",0)\">"
                        "<rect class=\"bar\" x=\"1\" y=\"" + std::to_string(i % 600) +
                        "\" width=\"6\" height=\"20\" fill=\"url(#g)\" onclick=\"x()\"/>"
                        "<text x=\"2\" y=\"9\" style=\"fill:var(--fg);font-size:9px\">v&amp;" +
                        std::to_string(i) + "</text></g>";
    // tail is counted here although it is appended after the loop, so the closing tag still fits
    // and the subtraction below cannot wrap round.
    if (s.size() + piece.size() + tail.size() > 262'144) break;
    s += piece;
    ++i;
  }
  s += tail;
  // Spaces after the closing tag fill what the last whole piece left free.
  s.append(262'144 - s.size(), ' ');
  return s;
}

void BM_PrepareSvgFigure(benchmark::State& state) {
  const std::string source = big_figure();
  const qm::svg::SvgPalette palette{"#111111", "#666666", "#cccccc", "#ffffff", "#3b82f6",
                                    "#16a34a", "#d97706", "#dc2626", {}, false};
  for (auto _ : state) {
    auto result = qm::svg::prepare_svg_document(source, palette, false, false);
    if (!std::holds_alternative<qm::svg::PreparedSvgFigure>(result)) {
      state.SkipWithError("figure refused");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_PrepareSvgFigure)->Unit(benchmark::kMillisecond);

}  // namespace
