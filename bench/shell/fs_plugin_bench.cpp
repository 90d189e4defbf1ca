// Peak memory of reading a large file through the file-system plug-in. Each read runs in a
// forked child, whose peak resident size the parent collects; a child that only forks gives
// the baseline. "before" is the earlier way (the bytes copied into a JSON tree, then dumped),
// kept here for comparison.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "platform/json/strict.h"
#include "platform/shell/plugins/fs_plugin.h"

namespace {

namespace fs = std::filesystem;
using namespace qm;

constexpr std::size_t kFileSize = 50u << 20;

struct BigFile {
  fs::path dir, file;
  shell::fsplugin::Scope scope;
  BigFile() {
    std::string tmpl = (fs::temp_directory_path() / "qm-fs-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    file = dir / "big.bin";
    std::mt19937 rng(7);
    std::string bytes(kFileSize, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    std::ofstream(file, std::ios::binary) << bytes;
    scope.allow = {"$APPDATA", "$APPDATA/**"};
    scope.variables["$APPDATA"] = dir.string();
  }
  ~BigFile() { fs::remove_all(dir); }
};

const BigFile& big_file() {
  static BigFile f;
  return f;
}

// Runs `work` in a child; its peak resident size in MiB.
double child_peak_mib(const std::function<void()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  struct rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void read_now(const BigFile& f) {
  ipc::Request r;
  r.command = "plugin:fs|read_file";
  r.body = nlohmann::json{{"path", f.file.string()}}.dump();
  shell::fsplugin::Plugin plugin(f.scope);
  auto answer = plugin.invoke("read_file", r);
  benchmark::DoNotOptimize(answer);
  if (!answer.ok) ::_exit(1);
}

void read_before(const BigFile& f) {
  std::ifstream in(f.file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::json out = nlohmann::json::array();
  for (unsigned char c : bytes) out.push_back(c);
  std::string text = json::dump(out);
  benchmark::DoNotOptimize(text);
}

void BM_ReadFilePeakMemory(benchmark::State& state, void (*read)(const BigFile&)) {
  const BigFile& f = big_file();
  double baseline = 0, peak = 0;
  for (auto _ : state) {
    baseline = child_peak_mib([] {});
    peak = child_peak_mib([&] { read(f); });
  }
  state.counters["file_MiB"] = static_cast<double>(kFileSize) / (1 << 20);
  state.counters["peak_over_baseline_MiB"] = peak - baseline;
}
BENCHMARK_CAPTURE(BM_ReadFilePeakMemory, now, &read_now)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFilePeakMemory, before, &read_before)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
