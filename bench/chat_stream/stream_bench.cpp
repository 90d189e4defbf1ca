// A chat turn as the interface meets it, through the real program's headless bridge and a fake
// provider on 127.0.0.1 that streams as fast as it can: the time from send_message to the first
// "chat-stream" event on the event stream, and how many events per second reach that client.

#include <benchmark/benchmark.h>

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

struct Rig {
  qm::e2e::Program program{{"--headless", "--port", "0"}};
  qm::e2e::HeadlessUrl url;
  FakeProvider provider;
  std::unique_ptr<qm::test::EventStream> events;

  Rig() {
    auto line = program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
    if (!line) throw std::runtime_error("the program did not start");
    url = *qm::e2e::HeadlessUrl::parse(*line);
    events = std::make_unique<qm::test::EventStream>(url.port, url.token);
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

Rig& rig() {
  static Rig r;
  return r;
}

void BM_SendToFirstChatStream(benchmark::State& state) {
  auto& r = rig();
  r.provider.reply(text_stream(8));
  for (auto _ : state) {
    const std::string conv = r.conversation();  // a fresh conversation: no wait for the last turn to leave
    std::chrono::steady_clock::time_point sent;
    const std::size_t from = r.send(conv, sent);
    auto first = r.events->wait_for("chat-stream", {}, 1s, from);
    if (!first) throw std::runtime_error("no chat-stream event");
    const auto at = r.events->events()[*first].at;
    state.SetIterationTime(std::chrono::duration<double>(at - sent).count());
  }
}
BENCHMARK(BM_SendToFirstChatStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
