// "tools/call" round trips through one open connection of the reference MCP server (the echo
// tool), with 1 or 8 calls in flight at once, over stdio and over streamable HTTP (the server at
// QM_BENCH_MCP_URL). One iteration is one batch: every call of it sent and answered.
// bench/mcp/call_compare.sh runs the client library peer on the same server in the same run.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent-core/mcp/call.h"
#include "platform/runtime/jobs.h"

namespace {

using namespace qm;

std::string call_server_script() {
  return std::string(QM_SOURCE_DIR) + "/tools/mcp-peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

mcp::McpResult<mcp::McpClient> call_connect_stdio() {
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  mcp::StdioLaunch l{{"node", call_server_script(), "stdio"},
                     {{"PATH", path ? path : "/usr/bin:/bin"}, {"HOME", home ? home : "/tmp"}},
                     std::filesystem::temp_directory_path()};
  return mcp::connect_stdio(mcp::new_connection_builder("everything", nullptr), l, false, {});
}

mcp::McpResult<mcp::McpClient> call_connect_http() {
  const char* url = std::getenv("QM_BENCH_MCP_URL");
  if (!url) return std::unexpected(mcp::McpError::make("QM_BENCH_MCP_URL names no server (bench/mcp/call_compare.sh starts one)"));
  mcp::HttpEndpoint ep;
  ep.url = url;
  return mcp::connect_http(mcp::new_connection_builder("everything", nullptr), ep, false, {});
}

double process_cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

// Runs batches of `in_flight` echo calls; the workers live for the whole run, so a batch costs
// the calls and two barrier waits, not thread starts.
void run_batches(benchmark::State& state, const mcp::McpClient& client) {
  const int in_flight = static_cast<int>(state.range(0));
  auto conn = mcp::tool_connection(client, "everything", mcp::default_call_limits());
  std::atomic<bool> failed{false};
  auto call = [&] {
    auto r = mcp::call_mcp_tool(conn, "echo", mcp::Json{{"message", "round trip"}}, nullptr, {});
    if (!r) failed = true;
    benchmark::DoNotOptimize(r);
  };
  std::mutex mu;
  std::condition_variable cv;
  long batch = 0;
  int done = 0;
  bool stop = false;
  std::vector<std::thread> workers;
  for (int i = 1; i < in_flight; ++i)
    workers.emplace_back([&] {
      long seen = 0;
      while (true) {
        {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return stop || batch != seen; });
          if (stop) return;
          seen = batch;
        }
        call();
        std::lock_guard lock(mu);
        if (++done == in_flight - 1) cv.notify_all();
      }
    });
  const double cpu_before = process_cpu_us();
  for (auto _ : state) {
    {
      std::lock_guard lock(mu);
      done = 0;
      ++batch;
    }
    cv.notify_all();
    call();
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done == in_flight - 1; });
  }
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_all();
  for (auto& w : workers) w.join();
  // The whole client's processor time (every thread of this program, kernel time included:
  // wake-ups and pipe writes) per batch; the server's is not in it.
  state.counters["client_cpu_us"] =
      benchmark::Counter((process_cpu_us() - cpu_before) / static_cast<double>(state.iterations()));
  if (failed) state.SkipWithError("a call failed");
  state.SetItemsProcessed(state.iterations() * in_flight);
}

// One connection per benchmark (transport and calls in flight), opened at its first run and
// kept for all later runs and repetitions, as the peer keeps one connection per configuration.
// A connection per run would put a freshly started server (its script engine still compiling
// the request path) under every repetition, and the mean of such a run is mostly that warm-up.
// The first use sends the server as many warm-up calls as the peer's warm-up batches hold
// (QM_BENCH_MCP_WARMUP batches, 20 when unset; call_compare.sh gives both the same), one after
// another. The connections are closed at exit.
struct Connections {
  std::mutex mu;
  std::map<std::string, mcp::McpClient> open;
  ~Connections() {
    for (auto& [key, client] : open) client.close();
  }
};
Connections& connections() {
  (void)rt::app_jobs();  // made first, so that it still runs the readers when these close
  static Connections c;
  return c;
}

const mcp::McpClient* connection(benchmark::State& state, const std::string& key,
                                 mcp::McpResult<mcp::McpClient> (*connect)()) {
  auto& c = connections();
  std::lock_guard lock(c.mu);
  auto it = c.open.find(key);
  if (it != c.open.end()) return &it->second;
  auto client = connect();
  if (!client) {
    state.SkipWithError(client.error().full().c_str());
    return nullptr;
  }
  auto conn = mcp::tool_connection(*client, "everything", mcp::default_call_limits());
  const char* warmup = std::getenv("QM_BENCH_MCP_WARMUP");
  const long batches = warmup ? std::atol(warmup) : 20;
  const int in_flight = static_cast<int>(state.range(0));
  for (long i = 0; i < batches * in_flight; ++i)
    (void)mcp::call_mcp_tool(conn, "echo", mcp::Json{{"message", "round trip"}}, nullptr, {});
  return &c.open.emplace(key, std::move(*client)).first->second;
}

void BM_CallRoundTripStdio(benchmark::State& state) {
  if (!std::filesystem::exists(call_server_script())) return state.SkipWithError("run scripts/bootstrap first");
  auto client = connection(state, "stdio/" + std::to_string(state.range(0)), call_connect_stdio);
  if (!client) return;
  run_batches(state, *client);
}
BENCHMARK(BM_CallRoundTripStdio)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CallRoundTripHttp(benchmark::State& state) {
  auto client = connection(state, "http/" + std::to_string(state.range(0)), call_connect_http);
  if (!client) return;
  run_batches(state, *client);
}
BENCHMARK(BM_CallRoundTripHttp)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
