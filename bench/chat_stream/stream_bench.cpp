// A chat turn as the interface meets it, through the real program's headless bridge and a fake
// provider on 127.0.0.1 that streams as fast as it can: the time from send_message to the first
// "chat-stream" event on the event stream, and how many events per second reach that client.
//
// Beside the turn, its peer: a direct streaming request to the same fake provider (curl's time to
// the first byte of the answer), which is what the turn cannot go below. The turn is timed warm
// (many turns on one running program) and as the first turn after a start (a fresh program for
// each run, started outside the timing), and so is the first history search after a start.
// Each result carries the load average at its end ("load1"). QUILLMERE_BENCH_TURN_LOG names a
// file that receives the program's log after the warm turns.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/e2e/program.h"
#include "tests/support/event_stream.h"

namespace {

using nlohmann::json;
using qm::providers::testing::FakeProvider;
using qm::providers::testing::Reply;
namespace script = qm::providers::testing::script;
using namespace std::chrono_literals;

Reply text_stream(int pieces) {
  Reply r;
  for (int i = 0; i < pieces; ++i) r.pieces.push_back(script::text_chunk("word" + std::to_string(i) + " "));
  r.pieces.push_back(script::finish());
  return r;
}

bool console_piped() {
  const char* v = getenv("QUILLMERE_BENCH_CONSOLE");
  return v && std::string_view(v) == "1";
}

struct Rig {
  // The program's console goes where a desktop launcher sends it, not to a reader in this
  // process that would wake for every record on the two cores the program runs on;
  // QUILLMERE_BENCH_CONSOLE=1 reads it through a pipe as the tests do.
  qm::e2e::Program program{{"--headless", "--port", "0"}, {}, {}, console_piped()};
  qm::e2e::HeadlessUrl url;
  FakeProvider provider;
  std::unique_ptr<qm::test::EventStream> events;

  Rig() {
    auto line = program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
    if (!line) throw std::runtime_error("the program did not start");
    url = *qm::e2e::HeadlessUrl::parse(*line);
    events = std::make_unique<qm::test::EventStream>(url.port, url.token);
    // QUILLMERE_BENCH_LOG_LEVEL (say "warn") sets the program's level, so that a run can tell
    // what its log records cost.
    if (const char* level = getenv("QUILLMERE_BENCH_LOG_LEVEL"); level && *level) call("set_log_level", {{"level", level}});
  }
  json call(const std::string& command, const json& args) {
    httplib::Client c("127.0.0.1", url.port);
    c.set_read_timeout(30, 0);
    auto r = c.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + url.token}}, args.dump(),
                    "application/json");
    if (!r || r->status != 200) throw std::runtime_error(command + " failed");
    return json::parse(r->body);
  }
  std::string conversation() { return call("create_conversation", {{"req", {{"title", "bench"}}}})["id"]; }
  // Sends one message and waits for its closing event; the index of the first event of the turn.
  std::size_t send(const std::string& conv, std::chrono::steady_clock::time_point& sent) {
    const std::size_t from = events->events().size();
    sent = std::chrono::steady_clock::now();
    call("send_message", {{"conversationId", conv}, {"content", "Hello"}, {"provider", "lmstudio"}, {"model", "m"},
                          {"baseUrl", provider.base_url()}});
    auto done = events->wait_for(
        "chat-complete", [&](const auto& d) { return d.value("conversation_id", std::string()) == conv; }, 60s, from);
    if (!done) throw std::runtime_error("the turn did not complete");
    return from;
  }
};

// The median of the iterations' times, beside the mean that the benchmark reports: one slow
// turn among twenty (a page-in, the scheduler) moves the mean a long way.
void report_median(benchmark::State& state, std::vector<double> seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  const std::size_t n = seconds.size();
  state.counters["median_ms"] = 1000 * (n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2);
}

void report_load(benchmark::State& state) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) state.counters["load1"] = load[0];
}

// One timed send to the first "chat-stream" of its turn, in seconds.
double send_to_first_chat_stream(Rig& r) {
  const std::string conv = r.conversation();  // a fresh conversation: no wait for the last turn to leave
  std::chrono::steady_clock::time_point sent;
  const std::size_t from = r.send(conv, sent);
  auto first = r.events->wait_for("chat-stream", {}, 1s, from);
  if (!first) throw std::runtime_error("no chat-stream event");
  return std::chrono::duration<double>(r.events->events()[*first].at - sent).count();
}

Rig& rig() {
  static Rig r;
  return r;
}

void BM_SendToFirstChatStream(benchmark::State& state) {
  auto& r = rig();
  r.provider.reply(text_stream(8));
  send_to_first_chat_stream(r);  // the program's first turn is timed on its own, below
  std::vector<double> times;
  for (auto _ : state) {
    times.push_back(send_to_first_chat_stream(r));
    state.SetIterationTime(times.back());
  }
  report_median(state, std::move(times));
  report_load(state);
  // Where a warm turn's time goes: the program's log, whose records carry their times.
  if (const char* path = getenv("QUILLMERE_BENCH_TURN_LOG"); path && *path) {
    std::ofstream(path) << r.program.log_output();
  }
}
BENCHMARK(BM_SendToFirstChatStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The peer: the same kind of streaming request sent straight to the same fake provider, timed
// by curl from its start to the first byte of the answer (a new connection each time, as the
// turn's).
void BM_DirectRequestFirstByte(benchmark::State& state) {
  auto& r = rig();
  r.provider.reply(text_stream(8));
  const std::string body =
      json{{"model", "m"}, {"stream", true}, {"messages", json::array({{{"role", "user"}, {"content", "Hello"}}})}}
          .dump();
  const std::string command = "curl -s -o /dev/null -w '%{time_starttransfer}' -H 'Content-Type: application/json' "
                              "--data-binary '" + body + "' " + r.provider.base_url() + "/v1/chat/completions";
  std::vector<double> times;
  for (auto _ : state) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("curl did not start");
    std::array<char, 64> out{};
    const std::size_t n = std::fread(out.data(), 1, out.size() - 1, p);
    if (::pclose(p) != 0 || n == 0) throw std::runtime_error("curl failed");
    times.push_back(std::strtod(out.data(), nullptr));
    state.SetIterationTime(times.back());
  }
  report_median(state, std::move(times));
  report_load(state);
}
BENCHMARK(BM_DirectRequestFirstByte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The bridge's own share of a send: one command that reads a single row, over a new connection
// as the send's, timed from the request to its answer. A turn's time to its first "chat-stream"
// holds one such round trip, the user message's commit and the turn's set-up, beside the model
// request that the direct peer above times alone.
void BM_CommandRoundTrip(benchmark::State& state) {
  auto& r = rig();
  const std::string conv = r.conversation();
  std::vector<double> times;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const json settings = r.call("get_conversation_settings", {{"conversationId", conv}});
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    state.SetIterationTime(times.back());
    benchmark::DoNotOptimize(settings);
  }
  report_median(state, std::move(times));
  report_load(state);
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The first turn of a freshly started program (its start and the conversation's creation are
// not timed).
void BM_FirstTurnAfterStart(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Rig r;
    r.provider.reply(text_stream(8));
    state.ResumeTiming();
    state.SetIterationTime(send_to_first_chat_stream(r));
  }
  report_load(state);
}
BENCHMARK(BM_FirstTurnAfterStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The first search_chat_history of a freshly started program (nothing stored: the store's
// first word cutting is the query's).
void BM_FirstSearchAfterStart(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Rig r;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const json hits = r.call("search_chat_history", {{"query", "我们今天去北京"}});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(hits);
  }
  report_load(state);
}
BENCHMARK(BM_FirstSearchAfterStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EventsPerSecondToTheClient(benchmark::State& state) {
  auto& r = rig();
  const int pieces = static_cast<int>(state.range(0));
  r.provider.reply(text_stream(pieces));
  std::size_t delivered = 0;
  for (auto _ : state) {
    const std::string conv = r.conversation();
    std::chrono::steady_clock::time_point sent;
    const std::size_t from = r.send(conv, sent);
    auto all = r.events->events();
    std::optional<std::chrono::steady_clock::time_point> first;
    std::chrono::steady_clock::time_point last{};
    std::size_t count = 0;
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].data.is_object() && all[i].data.value("conversation_id", std::string()) == conv) {
        if (!first) first = all[i].at;
        last = all[i].at;
        ++count;
      }
    }
    delivered += count;
    state.SetIterationTime(std::chrono::duration<double>(last - first.value_or(last)).count());
  }
  state.counters["events"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventsPerSecondToTheClient)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
