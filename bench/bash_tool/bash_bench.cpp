// The shell session's costs without a sandbox: one command's round trip in a warm session, and
// the start of a new session (spawn and ready handshake), with its end.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "agent-core/tools/bash/shell_session.h"

namespace {

using namespace qm::bash_tool;

LaunchSettings plain() {
  LaunchSettings s;
  s.cwd = std::filesystem::temp_directory_path();
  return s;
}

void BM_EchoRoundTripWarmSession(benchmark::State& state) {
  auto session = start_bash_session(plain());
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  qm::rt::CancellationToken none;
  for (auto _ : state) {
    auto out = run_marked_command(*session, "echo hello", std::chrono::seconds(10), SpillConfig{}, none);
    if (!out || out->output.model_text != "hello") {
      state.SkipWithError("echo failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EchoRoundTripWarmSession)->Unit(benchmark::kMicrosecond);

void BM_StartNewSession(benchmark::State& state) {
  for (auto _ : state) {
    auto session = start_bash_session(plain());
    if (!session) {
      state.SkipWithError(session.error().c_str());
      break;
    }
    shutdown_shell_process(*session);
  }
}
BENCHMARK(BM_StartNewSession)->Unit(benchmark::kMillisecond);

}  // namespace
