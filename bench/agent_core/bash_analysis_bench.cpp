// Static analysis of bash commands: a 200-command corpus (the dangerous and ordinary test
// corpora) analysed cold, and through the process-wide cache.
#include "agent-core/judgment/bash/bash_security.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> corpus_200() {
  std::vector<std::string> out;
  for (const char* name : {"dangerous.txt", "ordinary.txt"}) {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/bash_analysis/corpus/" + name);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  // Unique texts, so a cached run cannot hit by accident.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] += " # " + std::to_string(i);
  out.resize(std::min<std::size_t>(out.size(), 200));
  return out;
}

// Every command parsed and screened from scratch.
void BM_Analyze200Cold(benchmark::State& state) {
  auto corpus = corpus_200();
  for (auto _ : state)
    for (const auto& c : corpus) benchmark::DoNotOptimize(qm::bash::analyze_command(c, qm::bash::blocked_pattern_reason));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(BM_Analyze200Cold)->Unit(benchmark::kMillisecond);

// As one tool call uses it: the gate, the write checks and the tool ask about the same command,
// so each command is one miss and three hits.
void BM_Analyze200PerToolCall(benchmark::State& state) {
  auto corpus = corpus_200();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string suffix = " #r" + std::to_string(round++);
    std::vector<std::string> texts;
    for (const auto& c : corpus) texts.push_back(c + suffix);
    state.ResumeTiming();
    for (const auto& t : texts)
      for (int ask = 0; ask < 4; ++ask) benchmark::DoNotOptimize(qm::bash::analyze_command_cached(t));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(BM_Analyze200PerToolCall)->Unit(benchmark::kMillisecond);

// Pure hits: 200 lookups over 32 cached commands.
void BM_Analyze200CacheHits(benchmark::State& state) {
  auto corpus = corpus_200();
  corpus.resize(qm::bash::kAnalysisCacheEntries);
  for (const auto& c : corpus) qm::bash::analyze_command_cached(c);
  for (auto _ : state)
    for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(qm::bash::analyze_command_cached(corpus[i % corpus.size()]));
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Analyze200CacheHits)->Unit(benchmark::kMicrosecond);

}  // namespace
