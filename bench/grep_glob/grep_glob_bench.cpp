// grep and glob over a large real tree, beside ripgrep and fd on the same tree in the same
// run. The trees come from the environment (bench/grep_glob.sh lays them out):
//   QM_BENCH_TREE  a copy of a large source tree (grep and glob)
//   QM_BENCH_GEN   a generated tree of many small files (glob)
// Without them the benchmarks skip. The peers run as child processes writing to /dev/null.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "agent-core/tools/search/glob_search.h"
#include "agent-core/tools/search/grep.h"

extern char** environ;

namespace {

using qm::tools::search::GrepArgs;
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

// The patterns: a literal that is rare, a literal that is absent, a regex with classes.
const char* kPatterns[] = {"PTHREAD_MUTEX_INITIALIZER", "qm_no_such_identifier_anywhere", "\\bstd::[a-z_]+_v<"};

void BM_QmGrep(benchmark::State& state) {
  const char* root = tree("QM_BENCH_TREE");
  if (!root) return state.SkipWithError("QM_BENCH_TREE not set");
  GrepArgs a;
  a.pattern = kPatterns[state.range(0)];
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = qm::tools::search::run_grep_search(local, a, root);
    if (!r) return state.SkipWithError(r.error().c_str());
    bytes = r->size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_RipgrepPeer(benchmark::State& state) {
  const char* root = tree("QM_BENCH_TREE");
  if (!root) return state.SkipWithError("QM_BENCH_TREE not set");
  for (auto _ : state)
    if (!run_peer({"rg", "-n", "--no-heading", "--color", "never", "-e", kPatterns[state.range(0)], root}))
      return state.SkipWithError("rg failed");
}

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

BENCHMARK(BM_QmGrep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RipgrepPeer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QmGlobTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FdPeerTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QmGlobGenerated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FdPeerGenerated)->Unit(benchmark::kMillisecond)->UseRealTime();
