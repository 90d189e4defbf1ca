// What the Chinese segmenter costs a process that has not used it yet: the time of its first
// cut and how much the process's resident memory grows with it, then after a large varied
// text (about 200,000 ideographs in short runs, which reaches much of the dictionary).
// Each iteration measures in a freshly forked child, so every first cut is a real first one.
// Counters: first_cut_ms; rss_first_MiB and rss_corpus_MiB (all resident memory) and
// anon_first_MiB and anon_corpus_MiB (memory of the heap and other private pages, which no
// other process can share); load1.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "src/db/conversations/segment.h"

namespace {

struct Rss {
  double total_kib = 0;
  double anon_kib = 0;
};

Rss read_rss() {
  Rss r;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "VmRSS:", 6) == 0) r.total_kib = std::strtod(line + 6, nullptr);
      if (std::strncmp(line, "RssAnon:", 8) == 0) r.anon_kib = std::strtod(line + 8, nullptr);
    }
    std::fclose(f);
  }
  return r;
}

std::string varied_chinese_text() {
  std::mt19937 rng(11);
  std::string s;
  for (int i = 0; i < 200'000; ++i) {
    const unsigned cp = 0x4E00 + rng() % 0x51D6;
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
    if (rng() % 4 == 0) s += "，";
  }
  return s;
}

void BM_SegmenterFirstUse(benchmark::State& state) {
  const std::string corpus = varied_chinese_text();  // made before the fork: not counted
  std::array<double, 5> sum{};
  int runs = 0;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const Rss before = read_rss();
      const auto t0 = std::chrono::steady_clock::now();
      const std::string first = qm::db::segment_for_search("我们今天去北京，明天的天气怎么样");
      const auto t1 = std::chrono::steady_clock::now();
      const Rss after_first = read_rss();
      const std::string all = qm::db::segment_for_search(corpus);
      const Rss after_corpus = read_rss();
      std::array<double, 5> out{std::chrono::duration<double, std::milli>(t1 - t0).count(),
                                (after_first.total_kib - before.total_kib) / 1024,
                                (after_corpus.total_kib - before.total_kib) / 1024,
                                (after_first.anon_kib - before.anon_kib) / 1024,
                                (after_corpus.anon_kib - before.anon_kib) / 1024};
      if (first.empty() || all.empty()) out[0] = -1;
      const ssize_t n = ::write(fds[1], out.data(), sizeof out);
      ::_exit(n == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    ::close(fds[1]);
    std::array<double, 5> got{};
    const ssize_t n = ::read(fds[0], got.data(), sizeof got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n != static_cast<ssize_t>(sizeof got) || got[0] < 0) {
      state.SkipWithError("the child did not report");
      return;
    }
    for (std::size_t i = 0; i < got.size(); ++i) sum[i] += got[i];
    ++runs;
    state.SetIterationTime(got[0] / 1000);
  }
  const char* names[] = {"first_cut_ms", "rss_first_MiB", "rss_corpus_MiB", "anon_first_MiB", "anon_corpus_MiB"};
  for (std::size_t i = 0; i < sum.size(); ++i) state.counters[names[i]] = sum[i] / runs;
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) state.counters["load1"] = load[0];
}
BENCHMARK(BM_SegmenterFirstUse)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
