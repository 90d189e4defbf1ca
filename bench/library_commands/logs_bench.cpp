// The log folder commands at realistic and large folder sizes: the size report over N files
// (half of them other files), today's paths, and one in-place trim of an oversized file (the
// 1 MiB tail copied to the front, while the logger's writes wait).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/commands/library/logs.h"
#include "src/services/log_files.h"

namespace {

namespace fs = std::filesystem;
using namespace qm;

// Times three log folder calls on a throwaway directory that a Folder fills when built and deletes
// when destroyed. The report and path benchmarks reuse one filled folder for all iterations. The
// trim benchmark starts from an empty one and writes its file anew before each timed call, since a
// trim uses it up.
struct Folder {
  fs::path path;
  explicit Folder(int files) {
    // mkdtemp overwrites the X's in place, so path is taken from tmpl only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "qm-logbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
    for (int i = 0; i < files; ++i) {
      const std::string name = i % 2 ? "notes-" + std::to_string(i) + ".txt"
                                     : "quillmere-frontend-" + std::to_string(i) + ".log";
      std::ofstream(path / name) << std::string(4096, 'x');
    }
  }
  ~Folder() {
    // With an error code remove_all reports a failed deletion without throwing, which in a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void BM_LogStorageInfo(benchmark::State& state) {
  Folder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto info = commands::library::log_storage_info_of(folder.path);
    benchmark::DoNotOptimize(info);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LogStorageInfo)->Arg(20)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_TodayLogPaths(benchmark::State& state) {
  Folder folder(2000);
  for (auto _ : state) {
    auto paths = commands::library::today_log_paths_in(folder.path, "2026-01-01");
    benchmark::DoNotOptimize(paths);
  }
}
BENCHMARK(BM_TodayLogPaths)->Unit(benchmark::kMicrosecond);

void BM_TrimOversizedFile(benchmark::State& state) {
  Folder folder(0);
  const fs::path file = folder.path / "quillmere-backend.2026-01-01";
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::trunc) << std::string(2 * 1048576, 'y');
    // The stream above is a temporary, closed by the end of its statement, so its bytes are
    // written before the size is set to one past the threshold.
    fs::resize_file(file, services::kLogTrimThreshold + 1);
    state.ResumeTiming();
    auto freed = services::trim_oversized_log_files(folder.path);
    // The file held threshold + 1 bytes and keeps the tail, so any other difference means the trim
    // did not run as measured.
    if (!freed || *freed != services::kLogTrimThreshold + 1 - services::kLogKeptTail) state.SkipWithError("trim failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(services::kLogKeptTail));
}
BENCHMARK(BM_TrimOversizedFile)->Unit(benchmark::kMillisecond);

}  // namespace
