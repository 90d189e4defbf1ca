// The gate's decision for bash calls over a 200-command corpus (the dangerous and ordinary test
// corpora): the classifier with the command analysis cold (new texts every round), and with the
// analysis served from the cache; plus the whole check of one call with the remembered grants
// read from their database file, as the gate does for every call.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent-core/judgment/bash/bash_security.h"
#include "agent-core/judgment/permission/classifier.h"
#include "src/llm/permission/gate.h"
#include "src/llm/permission/grants_store.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::permission;

std::vector<std::string> corpus_200() {
  std::vector<std::string> out;
  for (const char* name : {"dangerous.txt", "ordinary.txt"}) {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/bash_analysis/corpus/" + name);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  out.resize(std::min<std::size_t>(out.size(), 200));
  return out;
}

ToolCallContext sandboxed_context() {
  ToolCallContext ctx;
  ctx.workspace = fs::temp_directory_path();
  ctx.sandbox_enabled = true;
  return ctx;
}

void BM_GateDecision200Cold(benchmark::State& state) {
  auto corpus = corpus_200();
  auto ctx = sandboxed_context();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<nlohmann::json> calls;
    std::string suffix = " #r" + std::to_string(round++);
    for (const auto& c : corpus) calls.push_back({{"command", c + suffix}});
    state.ResumeTiming();
    for (const auto& args : calls) benchmark::DoNotOptimize(classify_tool_call(GateMode::Ask, ctx, "bash", args, {}));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(BM_GateDecision200Cold)->Unit(benchmark::kMillisecond);

// 200 decisions over commands whose analysis the cache holds.
void BM_GateDecision200Cached(benchmark::State& state) {
  auto corpus = corpus_200();
  corpus.resize(qm::bash::kAnalysisCacheEntries);
  auto ctx = sandboxed_context();
  std::vector<nlohmann::json> calls;
  for (const auto& c : corpus) calls.push_back({{"command", c}});
  for (const auto& args : calls) classify_tool_call(GateMode::Ask, ctx, "bash", args, {});
  for (auto _ : state)
    for (int i = 0; i < 200; ++i)
      benchmark::DoNotOptimize(classify_tool_call(GateMode::Ask, ctx, "bash", calls[i % calls.size()], {}));
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_GateDecision200Cached)->Unit(benchmark::kMillisecond);

// One whole check of an allowed call: context snapshot, session and remembered grants (512 keys
// in the file), classification; no card.
void BM_GateCheckWithRememberedGrants(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("qm-gate-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path grants = dir / "permission_grants.db";
  std::vector<std::string> keys;
  for (int i = 0; i < 512; ++i) keys.push_back("bash:tool" + std::to_string(i));
  keys.push_back("bash:git status");
  (void)record_grants(grants, "bash", keys);
  PermissionGate::Options o;
  o.conversation_id = "bench";
  o.remembered_grants_path = grants;
  o.environment.workspace = dir;
  PermissionGate gate(std::move(o));
  nlohmann::json args{{"command", "git status"}};
  qm::rt::CancellationToken token;
  for (auto _ : state) benchmark::DoNotOptimize(gate.check_tool_call("bash", "c1", args, token));
  fs::remove_all(dir);
}
BENCHMARK(BM_GateCheckWithRememberedGrants)->Unit(benchmark::kMicrosecond);

}  // namespace
