// Peak resident memory of one `read` with a small limit on a 1 GiB file. The file is sparse:
// 20 KB of text lines (more than the binary sniff window), then a hole that reads as NUL
// bytes, so it costs no disk space. A read
// that streams stops after the lines it returns; one that loads the file holds all of it.
//
// The peak is the process's high-water mark (VmHWM), reset before each call through
// /proc/self/clear_refs, and reported as the counter "peak_rss_MiB" together with the growth
// over the resident size before the call ("growth_MiB").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent-core/tools/read/read_tool.h"

namespace {

constexpr off_t kSparseBytes = off_t{1} << 30;

struct SparseFile {
  std::filesystem::path dir;
  std::filesystem::path path;
  SparseFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-peak-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    path = dir / "big.log";
    std::string head;
    for (int i = 1; i <= 1000; ++i) head += "line " + std::to_string(i) + " of the head\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
        ::ftruncate(fd, kSparseBytes) != 0)
      std::abort();
    ::close(fd);
  }
  ~SparseFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// A status field of this process in KiB ("VmHWM", "VmRSS").
double status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ReadLimitFiveOnOneGiB(benchmark::State& state) {
  static SparseFile file;
  qm::agent::read::ReadTool tool({});
  qm::agent::Json args{{"path", file.path.string()}, {"limit", 5}};
  qm::agent::ToolContext ctx;
  double peak = 0, growth = 0;
  for (auto _ : state) {
    reset_peak();
    const double before = status_kib("VmRSS");
    auto r = tool.call(args, ctx);
    benchmark::DoNotOptimize(r);
    const double hwm = status_kib("VmHWM");
    peak = std::max(peak, hwm);
    growth = std::max(growth, hwm - before);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.counters["peak_rss_MiB"] = peak / 1024.0;
  state.counters["growth_MiB"] = growth / 1024.0;
}

BENCHMARK(BM_ReadLimitFiveOnOneGiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
