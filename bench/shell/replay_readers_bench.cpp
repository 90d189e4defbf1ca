// What the headless bridge holds for many readers that resume at once: fifty event streams
// come back naming the position before about 7 MiB of kept events (so each is owed all of
// them), none of them reading yet, and then a 24 MiB saved reply is emitted to all of them.
// Reported: the growth of this process's resident memory from just before the readers
// connect, in MiB in all and per reader. Run bench/replay_readers.sh to see it beside an
// earlier build's figure.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/shell/headless_fixture.h"

using qm::shell::testing::RawConn;
using qm::shell::testing::Running;

namespace {

constexpr int kReaders = 50;
constexpr std::size_t kMiB = 1024 * 1024;

// This process's resident memory, in bytes.
double resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  return 0;
}

// A JSON string payload of about `bytes` bytes.
std::string payload(std::size_t bytes) { return "\"" + std::string(bytes, 'x') + "\""; }

// The id a fresh stream starts from.
std::string position(const Running& r) {
  RawConn c(r.port);
  c.send("GET /events?token=" + r.token + " HTTP/1.0\r\nHost: " + r.host() + "\r\n\r\n");
  if (!c.read_until("\nid: ") || !c.read_until("\n\n", std::chrono::seconds(5))) return "";
  const std::string& got = c.received();
  const std::size_t at = got.find("\nid: ") + 5;
  return got.substr(at, got.find('\n', at) - at);
}

void BM_ResumingReadersAndASavedReply(benchmark::State& state) {
  for (auto _ : state) {
    Running r;
    const std::string from = position(r);
    if (from.empty()) {
      state.SkipWithError("no position on the event stream");
      return;
    }
    for (int i = 0; i < 7; ++i) r.shell->emit("kept-event", payload(kMiB - 64));
    const double before = resident_bytes();
    std::vector<RawConn> readers;
    readers.reserve(kReaders);
    for (int i = 0; i < kReaders; ++i) {
      RawConn c(r.port);
      c.send("GET /events?token=" + r.token + " HTTP/1.0\r\nHost: " + r.host() + "\r\nLast-Event-ID: " + from +
             "\r\n\r\n");
      // Its head has come: the stream is a listener and owes it every kept event.
      if (!c.read_until("\r\n\r\n")) {
        state.SkipWithError("a reader's stream did not open");
        return;
      }
      readers.push_back(std::move(c));
    }
    r.shell->emit("message-saved", payload(24 * kMiB));
    const double grown = resident_bytes() - before;
    state.counters["held_MiB"] = grown / kMiB;
    state.counters["per_reader_MiB"] = grown / kMiB / kReaders;
  }
}
BENCHMARK(BM_ResumingReadersAndASavedReply)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
