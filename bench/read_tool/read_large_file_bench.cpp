// The read tool on a 100 MB text file, reading a window near its end: the whole file is read,
// checked for binary bytes and UTF-8, tagged, split into lines and the window numbered.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent-core/tools/read/read_tool.h"

namespace {

constexpr std::size_t kFileBytes = 100u * 1024 * 1024;

// The shared input file, in a temporary folder of its own that goes when the object is destroyed.
struct LargeFile {
  std::filesystem::path dir;
  std::filesystem::path path;
  std::size_t lines = 0;
  LargeFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-read-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    path = dir / "big.log";
    std::ofstream out(path, std::ios::binary);
    std::string line;
    std::size_t written = 0;
    // Whole lines are written until the target is reached, so the file ends in a newline and
    // exceeds the target by less than one line. `lines` ends as the exact line count, which the
    // offset near the end is computed from.
    while (written < kFileBytes) {
      line = "2026-12-17T15:00:00.000Z INFO worker-" + std::to_string(lines % 97) + " processed item " +
             std::to_string(lines) + " in 12 ms\n";
      out << line;
      written += line.size();
      ++lines;
    }
  }
  ~LargeFile() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(dir, ec);
  }
};

LargeFile& file() {
  // Built on the first call and shared by both benchmarks; that call comes before the timed loop.
  static LargeFile f;
  return f;
}

void run(benchmark::State& state, qm::agent::Json args) {
  qm::agent::read::ReadTool tool({});
  args["path"] = file().path.string();
  qm::agent::ToolContext ctx;
  for (auto _ : state) {
    auto r = tool.call(args, ctx);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  // Throughput counts the whole file, not the few lines returned.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(file().path)));
}

void BM_ReadOffsetNearEnd(benchmark::State& state) {
  // The window stops about 50 lines short of the end: with 1,000,000 lines, offset 999,850 and
  // limit 100.
  run(state, {{"offset", static_cast<std::int64_t>(file().lines) - 150}, {"limit", 100}});
}
void BM_ReadLastLines(benchmark::State& state) { run(state, {{"offset", -100}}); }

BENCHMARK(BM_ReadOffsetNearEnd)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadLastLines)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
