// What the sandbox costs a shell: starting a persistent session (plain bash, and bash under
// bubblewrap with the argument list of a real launch) and one command round trip in a running
// session, side by side; and building the argument list itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "agent-core/tools/bash/bash_tool.h"
#include "agent-core/tools/bash/sandbox/backend.h"
#include "agent-core/tools/bash/sandbox/bubblewrap.h"
#include "agent-core/tools/bash/sandbox/hooks.h"

namespace {

namespace fs = std::filesystem;
using namespace qm;

struct Folders {
  fs::path root, work, scratch;
  Folders() {
    std::string t = (fs::temp_directory_path() / "qm-sandbox-bench-XXXXXX").string();
    root = ::mkdtemp(t.data());
    work = root / "work";
    scratch = root / "scratch";
    fs::create_directories(work / ".git/hooks");
    fs::create_directories(scratch);
    for (int i = 0; i < 200; ++i) fs::create_directories(work / ("src/d" + std::to_string(i % 20)) / std::to_string(i));
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

// Plain settings (sandboxed = false) or the bubblewrap launch the bash tool would start.
std::optional<bash_tool::LaunchSettings> launch(bool sandboxed) {
  bash_tool::LaunchSettings plain;
  plain.cwd = folders().work;
  if (!sandboxed) return plain;
  auto backend = sandbox::detect_sandbox_backend();
  if (!backend) return std::nullopt;
  bash_tool::SandboxLaunchRequest req;
  req.plain = plain;
  req.working_directory = folders().work.string();
  req.scratch_dir = folders().scratch;
  auto wrapped = sandbox::wrap_launch(*backend, req);
  if (!wrapped) return std::nullopt;
  return *wrapped;
}

bool echo(bash_tool::SessionSlot& slot, const bash_tool::AbortHandle& abort) {
  static const bash_tool::SpillConfig spill{folders().root / "spill", std::nullopt};
  auto out = bash_tool::run_command_abortable(slot, abort, "echo hi", std::chrono::seconds(10), spill,
                                              rt::CancellationToken());
  return out && out->exit_code == 0;
}

void BM_StartSessionAndEcho(benchmark::State& state) {
  auto settings = launch(state.range(0) != 0);
  if (!settings) return state.SkipWithError("bubblewrap is not usable here");
  auto abort = std::make_shared<bash_tool::AbortSignal>();
  for (auto _ : state) {
    bash_tool::SessionSlot slot;
    if (auto e = bash_tool::ensure_session(slot, *settings, nullptr)) return state.SkipWithError(e->c_str());
    if (!echo(slot, abort)) return state.SkipWithError("echo failed");
    bash_tool::shutdown_shell_process(*slot.session);
  }
  state.SetLabel(state.range(0) ? "bubblewrap" : "plain");
}
BENCHMARK(BM_StartSessionAndEcho)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EchoRoundTrip(benchmark::State& state) {
  auto settings = launch(state.range(0) != 0);
  if (!settings) return state.SkipWithError("bubblewrap is not usable here");
  auto abort = std::make_shared<bash_tool::AbortSignal>();
  bash_tool::SessionSlot slot;
  if (auto e = bash_tool::ensure_session(slot, *settings, nullptr)) return state.SkipWithError(e->c_str());
  for (auto _ : state)
    if (!echo(slot, abort)) return state.SkipWithError("echo failed");
  bash_tool::shutdown_shell_process(*slot.session);
  state.SetLabel(state.range(0) ? "bubblewrap" : "plain");
}
BENCHMARK(BM_EchoRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The argument list of one launch: policy, denials, and the secret-file search over a
// workspace of 200 folders.
void BM_BubblewrapArgs(benchmark::State& state) {
  for (auto _ : state) {
    auto policy = sandbox::build_sandbox_policy(folders().work, folders().scratch, false);
    auto roots = sandbox::validate_writable_roots(policy.writable_roots).value();
    benchmark::DoNotOptimize(sandbox::bubblewrap_args(policy, roots, folders().work));
  }
}
BENCHMARK(BM_BubblewrapArgs)->Unit(benchmark::kMicrosecond);

}  // namespace
