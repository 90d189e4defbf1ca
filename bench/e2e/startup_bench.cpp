// The real program, headless: time from process start until the set-up hook has finished and
// the bridge prints its URL line; and the round trip of a trivial command through the bridge.
// Run after building the `quillmere` target.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>

#include "tests/e2e/program.h"

using namespace qm::e2e;
using namespace std::chrono_literals;

namespace {

void BM_StartupToUrlLine(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Program program({"--headless"});
    auto line = program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
    auto end = std::chrono::steady_clock::now();
    if (!line) {
      state.SkipWithError("the program printed no URL line");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    program.stop(SIGTERM, 30s);
  }
}
BENCHMARK(BM_StartupToUrlLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CommandRoundTrip(benchmark::State& state) {
  Program program({"--headless"});
  auto line = program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
  if (!line) {
    state.SkipWithError("the program printed no URL line");
    return;
  }
  auto url = *HeadlessUrl::parse(*line);
  httplib::Client client("127.0.0.1", url.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // header and body go out as two writes
  const httplib::Headers auth{{"Authorization", "Bearer " + url.token}};
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = client.Post("/ipc/is_keychain_available", auth, "{}", "application/json");
    auto end = std::chrono::steady_clock::now();
    if (!r || r->status != 200) {
      state.SkipWithError("the command failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
  program.stop(SIGTERM, 30s);
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
