// How long commands take to answer while one model step runs 48 grep calls over /usr/include,
// with the real program pinned to two cores (taskset -c 0,1) and driven through its headless
// bridge by a scripted model: a cheap command (list_conversations), the stop, and the time
// from the stop's answer to the turn's closing event; beside them the same commands idle.
// Each figure is 10 rounds; the aggregates give the median and the worst ("max"). The goal is
// under 50 ms for both commands, and the turn closed within 1 s of the stop.
//
//   QM_TARGET=bench_command_latency scripts/build && build/bench/bench_command_latency

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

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
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 48;
constexpr int kRounds = 10;

Reply many_greps() {
  json calls = json::array();
  for (int i = 0; i < kCalls; ++i) {
    json args = {{"pattern", "[a-z_]+\\s*\\([a-z_]*"}, {"path", "/usr/include"}, {"output_mode", "count"},
                 {"case_insensitive", true}};
    calls.push_back({{"index", i},
                     {"id", "call_" + std::to_string(i)},
                     {"type", "function"},
                     {"function", {{"name", "grep"}, {"arguments", args.dump()}}}});
  }
  Reply r;
  r.pieces = {script::delta(json{{"tool_calls", calls}}.dump()), script::finish("\"tool_calls\"")};
  return r;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

double ms_since(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Rig {
  qm::e2e::Program program{{"--headless", "--port", "0"}, {}, {"taskset", "-c", "0,1"}};
  qm::e2e::HeadlessUrl url;
  FakeProvider provider;
  std::unique_ptr<qm::test::EventStream> events;

  Rig() {
    auto line = program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
    if (!line) throw std::runtime_error("the program did not start");
    url = *qm::e2e::HeadlessUrl::parse(*line);
    events = std::make_unique<qm::test::EventStream>(url.port, url.token);
  }

  json call(const std::string& command, const json& args = json::object()) {
    httplib::Client c("127.0.0.1", url.port);
    c.set_read_timeout(120, 0);
    auto r = c.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + url.token}}, args.dump(),
                    "application/json");
    if (!r || r->status != 200) throw std::runtime_error(command + " failed");
    return json::parse(r->body);
  }

  // The answer time of one command, in milliseconds.
  double timed(const std::string& command, const json& args = json::object()) {
    const auto start = Clock::now();
    call(command, args);
    return ms_since(start);
  }

  std::string conversation() {
    std::string conv = call("create_conversation", {{"req", {{"title", "bench"}}}})["id"];
    call("update_conversation_settings",
         {{"conversationId", conv},
          {"req", {{"enabled_mcp_server_ids", {"builtin-grep"}}, {"permission_mode", "yolo"}}}});
    return conv;
  }

  // Starts a turn whose one step asks for the greps and returns once the first has started.
  std::string start_searches() {
    const std::string conv = conversation();
    const std::size_t before = count_of(program.log_output(), "[tool-call] grep");
    provider.replies({many_greps()});
    call("send_message", {{"conversationId", conv}, {"content", "Search"}, {"provider", "lmstudio"}, {"model", "m"},
                          {"baseUrl", provider.base_url()}});
    const auto deadline = Clock::now() + 60s;
    while (count_of(program.log_output(), "[tool-call] grep") == before) {
      if (Clock::now() > deadline) throw std::runtime_error("no grep started");
      std::this_thread::sleep_for(1ms);
    }
    return conv;
  }

  // Stops the turn; the time from the stop's answer to its closing event, in milliseconds.
  double stop_and_wait(const std::string& conv, double* stop_ms = nullptr) {
    const std::size_t from = events->events().size();
    const auto start = Clock::now();
    call("stop_generation", {{"conversationId", conv}});
    const auto answered = Clock::now();
    if (stop_ms) *stop_ms = ms_since(start, answered);
    auto done = events->wait_for(
        "chat-complete", [&](const auto& d) { return d.value("conversation_id", std::string()) == conv; }, 120s, from);
    if (!done) throw std::runtime_error("the turn did not end");
    return ms_since(answered, events->events()[*done].at);
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

double worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void BM_IdleListConversations(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) state.SetIterationTime(r.timed("list_conversations") / 1000.0);
}

void BM_IdleStopGeneration(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) state.SetIterationTime(r.timed("stop_generation", {{"conversationId", "none"}}) / 1000.0);
}

void BM_ListConversationsDuring48Greps(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) {
    const std::string conv = r.start_searches();
    state.SetIterationTime(r.timed("list_conversations") / 1000.0);
    r.stop_and_wait(conv);
  }
}

void BM_StopGenerationDuring48Greps(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) {
    const std::string conv = r.start_searches();
    double stop_ms = 0;
    r.stop_and_wait(conv, &stop_ms);
    state.SetIterationTime(stop_ms / 1000.0);
  }
}

void BM_TurnEndAfterStopDuring48Greps(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) {
    const std::string conv = r.start_searches();
    state.SetIterationTime(r.stop_and_wait(conv) / 1000.0);
  }
}

#define QM_ROUNDS(bm)                                                                                     \
  BENCHMARK(bm)                                                                                           \
      ->UseManualTime()                                                                                   \
      ->Unit(benchmark::kMillisecond)                                                                     \
      ->Iterations(1)                                                                                     \
      ->Repetitions(kRounds)                                                                              \
      ->ComputeStatistics("max", worst)                                                                   \
      ->ReportAggregatesOnly(true)

QM_ROUNDS(BM_IdleListConversations);
QM_ROUNDS(BM_IdleStopGeneration);
QM_ROUNDS(BM_ListConversationsDuring48Greps);
QM_ROUNDS(BM_StopGenerationDuring48Greps);
QM_ROUNDS(BM_TurnEndAfterStopDuring48Greps);

}  // namespace
