// "tools/call" round trips through one open connection of the reference MCP server (the echo
// tool), with 1, 8 or 32 calls in flight at once, over stdio and over streamable HTTP (the server at
// QM_BENCH_MCP_URL). One iteration is one batch: every call of it sent and answered. Each setting
// runs in both calling forms: Async (call_mcp_tool_async, every call started from one thread)
// and Threads (call_mcp_tool, one thread per call in flight).
// bench/mcp/call_compare.sh runs the client library peer on the same server in the same run.

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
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

long context_switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

double process_cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

// A futex word one thread sleeps on until another changes it. Each worker has its own (on its
// own cache line), so releasing a batch wakes each worker once with nothing to queue on, and
// the batch's end is one counter and at most one wake of the main thread.
struct alignas(64) Gate {
  std::atomic<std::uint32_t> word{0};
};

void gate_wake(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps until `word` no longer holds `seen`; returns what it holds then.
std::uint32_t gate_wait(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  std::uint32_t now;
  while ((now = word.load(std::memory_order_acquire)) == seen)
    ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr,
              0);
  return now;
}

// Runs batches of `in_flight` calls: the main thread makes one call and in_flight - 1 workers,
// which live as long as the runner, make the others, so a batch costs the calls and the wakes,
// not thread starts.
class BatchRunner {
 public:
  BatchRunner(int in_flight, std::function<void()> call)
      : in_flight_(in_flight), call_(std::move(call)), gates_(static_cast<std::size_t>(in_flight - 1)) {
    for (std::size_t i = 0; i < gates_.size(); ++i) workers_.emplace_back([this, i] { work(i); });
  }
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;
  ~BatchRunner() {
    stop_.store(true, std::memory_order_relaxed);
    release();
    for (auto& w : workers_) w.join();
  }

  // One batch: every call of it made and returned.
  void run() {
    remaining_.store(in_flight_, std::memory_order_relaxed);
    release();
    call_();
    if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) return;
    std::uint32_t seen;
    while ((seen = done_.load(std::memory_order_acquire)) != batch_) gate_wait(done_, seen);
  }

 private:
  // Opens the next batch to every worker; the release stores publish remaining_ and stop_.
  void release() { open_from(0, ++batch_); }

  // The gates form a binary tree: whoever passes gate i opens gates 2i+1 and 2i+2, the main
  // thread opens the root, so no thread makes more than two wakes before its own call.
  void open_from(std::size_t i, std::uint32_t batch) {
    for (std::size_t c : {2 * i + 1, 2 * i + 2}) {
      if (c - 1 >= gates_.size()) break;
      gates_[c - 1].word.store(batch, std::memory_order_release);
      gate_wake(gates_[c - 1].word);
    }
  }

  void work(std::size_t index) {
    std::uint32_t seen = 0;
    while (true) {
      seen = gate_wait(gates_[index].word, seen);
      open_from(index + 1, seen);
      if (stop_.load(std::memory_order_relaxed)) return;
      call_();
      if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        done_.store(seen, std::memory_order_release);
        gate_wake(done_);
      }
    }
  }

  const int in_flight_;
  const std::function<void()> call_;
  std::uint32_t batch_ = 0;  // the main thread's only
  std::atomic<bool> stop_{false};
  alignas(64) std::atomic<int> remaining_{0};
  alignas(64) std::atomic<std::uint32_t> done_{0};
  std::vector<Gate> gates_;
  std::vector<std::thread> workers_;
};

// Runs batches of `in_flight` calls of the asynchronous form: one thread starts them all and
// sleeps once, until the last completion (run on the connection's reader) counts the batch
// done and wakes it. A batch costs the calls and one wake, whatever the calls in flight.
class AsyncBatchRunner {
 public:
  // `start` starts one call and hands its completion the function to call when it is done.
  using Start = std::function<void(const std::function<void()>& done)>;
  AsyncBatchRunner(int in_flight, Start start)
      : in_flight_(in_flight), start_(std::move(start)), done_fn_([this] { finish(); }) {}
  AsyncBatchRunner(const AsyncBatchRunner&) = delete;
  AsyncBatchRunner& operator=(const AsyncBatchRunner&) = delete;

  void run() {
    const std::uint32_t seen = batches_.load(std::memory_order_acquire);
    remaining_.store(in_flight_, std::memory_order_relaxed);
    for (int i = 0; i < in_flight_; ++i) start_(done_fn_);
    gate_wait(batches_, seen);
  }

 private:
  void finish() {
    if (remaining_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    batches_.fetch_add(1, std::memory_order_release);
    gate_wake(batches_);
  }

  const int in_flight_;
  const Start start_;
  const std::function<void()> done_fn_;
  alignas(64) std::atomic<int> remaining_{0};
  alignas(64) std::atomic<std::uint32_t> batches_{0};
};

// Times the run's batches of `runner` one by one and reports beside Google Benchmark's mean:
// the median and the 90th percentile batch (the peer reports the same two of its batches), the
// client's processor time and its context switches per batch.
template <class Runner>
void time_batches(benchmark::State& state, Runner& runner) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(state.max_iterations));
  const double cpu_before = process_cpu_us();
  const long switches_before = context_switches();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    runner.run();
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  const auto n = static_cast<double>(state.iterations());
  // The whole client's processor time (every thread of this program, kernel time included:
  // wake-ups and pipe writes) per batch; the server's is not in it.
  state.counters["client_cpu_us"] = benchmark::Counter((process_cpu_us() - cpu_before) / n);
  state.counters["switches"] = benchmark::Counter(static_cast<double>(context_switches() - switches_before) / n);
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["median_us"] = benchmark::Counter(times[times.size() / 2]);
    state.counters["p90_us"] = benchmark::Counter(times[times.size() * 9 / 10]);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One connection per benchmark (transport and calls in flight), opened at its first run and
// kept for all later runs and repetitions of this program, as the peer keeps one connection per
// run of its script. A connection per run would put a freshly started server (its script engine
// still compiling the request path) under every repetition, and the mean of such a run is
// mostly that warm-up. Before its first timed batch a connection gets as many untimed warm-up
// batches, shaped like the timed ones, as the peer runs (QM_BENCH_MCP_WARMUP, 20 when unset;
// call_compare.sh gives both the same). The connections are closed at exit.
struct Connection {
  mcp::McpClient client;
  bool warm = false;
};
struct Connections {
  std::mutex mu;
  std::map<std::string, Connection> open;
  ~Connections() {
    for (auto& [key, c] : open) c.client.close();
  }
};
Connections& connections() {
  (void)rt::app_jobs();  // made first, so that it still runs the readers when these close
  static Connections c;
  return c;
}

Connection* connection(benchmark::State& state, const std::string& key, mcp::McpResult<mcp::McpClient> (*connect)()) {
  auto& c = connections();
  std::lock_guard lock(c.mu);
  auto it = c.open.find(key);
  if (it != c.open.end()) return &it->second;
  auto client = connect();
  if (!client) {
    state.SkipWithError(client.error().full().c_str());
    return nullptr;
  }
  return &c.open.emplace(key, Connection{std::move(*client)}).first->second;
}

template <class Runner>
void warm_and_time(benchmark::State& state, Connection& c, Runner& runner) {
  if (!c.warm) {
    const char* warmup = std::getenv("QM_BENCH_MCP_WARMUP");
    for (long i = 0, n = warmup ? std::atol(warmup) : 20; i < n; ++i) runner.run();
    c.warm = true;
  }
  time_batches(state, runner);
}

// The waiting form, a thread per call in flight.
void run_calls_threads(benchmark::State& state, Connection& c) {
  auto conn = mcp::tool_connection(c.client, "everything", mcp::default_call_limits());
  std::atomic<bool> failed{false};
  BatchRunner runner(static_cast<int>(state.range(0)), [&] {
    auto r = mcp::call_mcp_tool(conn, "echo", mcp::Json{{"message", "round trip"}}, nullptr, {});
    if (!r) failed.store(true, std::memory_order_relaxed);
    benchmark::DoNotOptimize(r);
  });
  warm_and_time(state, c, runner);
  if (failed) state.SkipWithError("a call failed");
}

// The asynchronous form, every call of a batch started from one thread (as the peer's are).
void run_calls_async(benchmark::State& state, Connection& c) {
  auto conn = mcp::tool_connection(c.client, "everything", mcp::default_call_limits());
  std::atomic<bool> failed{false};
  AsyncBatchRunner runner(static_cast<int>(state.range(0)), [&](const std::function<void()>& done) {
    mcp::call_mcp_tool_async(conn, "echo", mcp::Json{{"message", "round trip"}}, nullptr, {},
                             [&failed, &done](mcp::McpResult<mcp::Json> r) {
                               if (!r) failed.store(true, std::memory_order_relaxed);
                               benchmark::DoNotOptimize(r);
                               done();
                             });
  });
  warm_and_time(state, c, runner);
  if (failed) state.SkipWithError("a call failed");
}

// QM_BENCH_MCP_BATCHES fixes the batches of a run (call_compare.sh gives the peer as many);
// unset, Google Benchmark picks them by time as usual.
void batches_from_env(benchmark::internal::Benchmark* b) {
  if (const char* n = std::getenv("QM_BENCH_MCP_BATCHES"); n && std::atol(n) > 0) b->Iterations(std::atol(n));
}

// Each form has its own connections (keys "threads/..." and "async/..."), warmed up alike.
void call_stdio(benchmark::State& state, const char* form, void (*run)(benchmark::State&, Connection&)) {
  if (!std::filesystem::exists(call_server_script())) return state.SkipWithError("run scripts/bootstrap first");
  auto c = connection(state, std::string(form) + "/stdio/" + std::to_string(state.range(0)), call_connect_stdio);
  if (c) run(state, *c);
}
void call_http(benchmark::State& state, const char* form, void (*run)(benchmark::State&, Connection&)) {
  auto c = connection(state, std::string(form) + "/http/" + std::to_string(state.range(0)), call_connect_http);
  if (c) run(state, *c);
}

// The asynchronous form: one thread, each answer completed on the reader.
void BM_CallRoundTripAsyncStdio(benchmark::State& state) { call_stdio(state, "async", run_calls_async); }
BENCHMARK(BM_CallRoundTripAsyncStdio)->Arg(1)->Arg(8)->Arg(32)->Apply(batches_from_env)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_CallRoundTripAsyncHttp(benchmark::State& state) { call_http(state, "async", run_calls_async); }
BENCHMARK(BM_CallRoundTripAsyncHttp)->Arg(1)->Arg(8)->Arg(32)->Apply(batches_from_env)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The waiting form: a thread per call in flight, each answer handed to its caller's thread.
void BM_CallRoundTripThreadsStdio(benchmark::State& state) { call_stdio(state, "threads", run_calls_threads); }
BENCHMARK(BM_CallRoundTripThreadsStdio)->Arg(1)->Arg(8)->Arg(32)->Apply(batches_from_env)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_CallRoundTripThreadsHttp(benchmark::State& state) { call_http(state, "threads", run_calls_threads); }
BENCHMARK(BM_CallRoundTripThreadsHttp)->Arg(1)->Arg(8)->Arg(32)->Apply(batches_from_env)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The batch harness alone, with calls that do nothing: what a batch costs before any call does.
void BM_BatchHarness(benchmark::State& state) {
  BatchRunner runner(static_cast<int>(state.range(0)), [] {});
  time_batches(state, runner);
}
BENCHMARK(BM_BatchHarness)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
