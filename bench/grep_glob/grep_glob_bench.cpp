// grep and glob over large trees, beside ripgrep and fd on the same trees in the same run.
// The trees come from the environment (bench/grep_glob.sh lays them out):
//   QM_BENCH_TREE      a copy of a large source tree (grep and glob)
//   QM_BENCH_GEN       a generated tree of 100,000 small files (grep and glob)
//   QM_BENCH_GEN_1K    the same shape with 1,000 files (grep: how the time grows)
//   QM_BENCH_GEN_10K   the same shape with 10,000 files (grep)
// Without them the benchmarks skip. grep goes through the tool's own entry, as a turn builds
// it (the default search policy: read-block check of the root, the sensitive-path test of
// every walked file, the hard-link test of opened files), and is compared in the two modes
// both tools finish: files with matches and counts. The peers run as child processes writing
// to /dev/null.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "agent-core/tools/search/glob_search.h"
#include "src/llm/tools/search_tool_factories.h"

extern char** environ;

namespace {

const qm::file_tools::LocalFileAccess local;

const char* tree(const char* var) { return std::getenv(var); }

bool run_peer(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1;  // 1: nothing found
}

// The three query kinds per tree: a literal found nowhere, a literal found in some hundreds of
// files (few enough that the tool's 50,000-byte answer bound does not cut the search short),
// and a regular expression. bench/grep_glob.sh writes the generated trees' markers.
struct Tree {
  const char* name;
  const char* var;
  const char* queries[3];
};
const Tree kTrees[] = {
    {"include", "QM_BENCH_TREE", {"qm_no_such_identifier_anywhere", "#include <stddef.h>", "\\bstd::[a-z_]+_v<"}},
    {"gen1k", "QM_BENCH_GEN_1K", {"qm_no_such_identifier_anywhere", "TODO(common)", "fn item_[0-9]*77\\("}},
    {"gen10k", "QM_BENCH_GEN_10K", {"qm_no_such_identifier_anywhere", "TODO(common)", "fn item_[0-9]*777\\("}},
    {"gen100k", "QM_BENCH_GEN", {"qm_no_such_identifier_anywhere", "TODO(common)", "fn item_[0-9]*777\\("}},
};
const char* const kKinds[] = {"absent", "common", "regex"};
const char* const kModes[] = {"files_with_matches", "count"};

std::string text_of(const qm::agent::ToolResult& r) {
  if (!r) return "error: " + r.error().message;
  return std::get<qm::providers::Text>(r->at(0)).text;
}

void qm_grep(benchmark::State& state, const Tree& t, int kind, int mode) {
  const char* root = tree(t.var);
  if (!root) return state.SkipWithError("tree not set");
  qm::llm::AgentConfig config;
  config.enabled_tools.emplace("grep");
  auto tool = qm::llm::build_grep_tool(config);
  const qm::agent::Json raw{{"pattern", t.queries[kind]}, {"path", root}, {"output_mode", kModes[mode]}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = tool->call(raw, qm::agent::ToolContext{});
    if (!r) return state.SkipWithError(r.error().message.c_str());
    const std::string text = text_of(r);
    if (text.find("[output truncated") != std::string::npos)
      return state.SkipWithError("answer cut at its size bound: not the whole tree, not comparable");
    bytes = text.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void rg_grep(benchmark::State& state, const Tree& t, int kind, int mode) {
  const char* root = tree(t.var);
  if (!root) return state.SkipWithError("tree not set");
  for (auto _ : state)
    if (!run_peer({"rg", mode == 0 ? "--files-with-matches" : "--count", "--color", "never", "-e", t.queries[kind], root}))
      return state.SkipWithError("rg failed");
}

// Registered as grep/<tree>/<kind>/<mode>/{qm,rg}, so that each pair sits together.
const bool registered = [] {
  for (const Tree& t : kTrees)
    for (int kind = 0; kind < 3; ++kind)
      for (int mode = 0; mode < 2; ++mode) {
        const std::string base = std::string("grep/") + t.name + "/" + kKinds[kind] + "/" + kModes[mode];
        benchmark::RegisterBenchmark((base + "/qm").c_str(), qm_grep, t, kind, mode)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((base + "/rg").c_str(), rg_grep, t, kind, mode)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
  return true;
}();

void glob_qm(benchmark::State& state, const char* var, const char* pattern) {
  const char* root = tree(var);
  if (!root) return state.SkipWithError("tree not set");
  for (auto _ : state) {
    auto r = qm::tools::search::run_glob_search(local, pattern, root);
    if (!r) return state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r->size());
  }
}

void glob_fd(benchmark::State& state, const char* var, const char* pattern) {
  const char* root = tree(var);
  if (!root) return state.SkipWithError("tree not set");
  for (auto _ : state)
    if (!run_peer({"fdfind", "--glob", "--type", "f", "--color", "never", pattern, root}))
      return state.SkipWithError("fdfind failed");
}

void BM_QmGlobTree(benchmark::State& s) { glob_qm(s, "QM_BENCH_TREE", "*.h"); }
void BM_FdPeerTree(benchmark::State& s) { glob_fd(s, "QM_BENCH_TREE", "*.h"); }
void BM_QmGlobGenerated(benchmark::State& s) { glob_qm(s, "QM_BENCH_GEN", "*.rs"); }
void BM_FdPeerGenerated(benchmark::State& s) { glob_fd(s, "QM_BENCH_GEN", "*.rs"); }

}  // namespace

BENCHMARK(BM_QmGlobTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FdPeerTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QmGlobGenerated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FdPeerGenerated)->Unit(benchmark::kMillisecond)->UseRealTime();
