// The headless bridge's own cost: calls per second and the latency spread of a trivial command
// (an echo, so the router and the stores are not measured) with 1 to 256 clients, each on its
// own kept-alive connection, all calling as fast as they are answered.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "tests/shell/headless_fixture.h"

using qm::shell::testing::RawConn;
using qm::shell::testing::Running;

namespace {

void BM_BridgeCalls(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  Running r;
  const std::string body = R"({"text":"hello"})";
  const std::string request = "POST /ipc/echo HTTP/1.1\r\nHost: " + r.host() +
                              "\r\nAuthorization: Bearer " + r.token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  for (auto _ : state) {
    std::vector<std::vector<double>> micros(clients);
    std::atomic<bool> failed{false};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::chrono::steady_clock::time_point start, deadline;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        RawConn c(r.port);
        if (!c.connected()) {
          failed = true;
          ready++;
          return;
        }
        ready++;
        while (!go.load()) std::this_thread::yield();
        while (std::chrono::steady_clock::now() < deadline) {
          auto t0 = std::chrono::steady_clock::now();
          auto a = c.send(request) ? c.read_answer() : std::nullopt;
          auto t1 = std::chrono::steady_clock::now();
          if (!a || a->status != 200) {
            failed = true;
            return;
          }
          micros[i].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
      });
    }
    while (ready.load() < clients) std::this_thread::yield();
    start = std::chrono::steady_clock::now();
    deadline = start + std::chrono::seconds(2);
    go = true;
    for (auto& t : threads) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) {
      state.SkipWithError("a call failed");
      return;
    }
    state.SetIterationTime(seconds);
    std::vector<double> all;
    std::size_t fewest = SIZE_MAX;
    for (auto& m : micros) {
      all.insert(all.end(), m.begin(), m.end());
      fewest = std::min(fewest, m.size());
    }
    std::sort(all.begin(), all.end());
    if (all.empty()) continue;
    state.counters["calls_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[all.size() * 99 / 100];
    // A bridge that serves some connections and starves the others shows here, not in p99.
    state.counters["max_us"] = all.back();
    state.counters["fewest_calls"] = static_cast<double>(fewest);
  }
}
BENCHMARK(BM_BridgeCalls)
    ->Arg(1)->Arg(8)->Arg(64)->Arg(256)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
