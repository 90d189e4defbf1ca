// What the agent loop adds to the model calls it makes: one model turn through the loop
// against the same turn read straight from the provider stream, a run of tool rounds (per
// model turn), and one turn with many calls run at the same time (per tool call). The fake
// provider on 127.0.0.1 answers at once, so the figures are the loop's and the client's own.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "agent-core/agent/agent.h"
#include "agent-core/providers/clients.h"
#include "agent-core/providers/openai_compat.h"
#include "platform/runtime/task.h"
#include "tests/agent_core/fake_provider.h"

namespace qm::agent {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;
using nlohmann::json;

Reply answer(const std::vector<json>& deltas, const std::string& finish) {
  Reply r;
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    json c = {{"id", "c"}, {"choices", {{{"index", 0}, {"delta", deltas[i]}, {"finish_reason", nullptr}}}}};
    if (i + 1 == deltas.size()) c["choices"][0]["finish_reason"] = finish;
    r.pieces.push_back("data: " + c.dump() + "\n\n");
  }
  r.pieces.push_back("data: [DONE]\n\n");
  return r;
}

Reply text_answer() { return answer({{{"content", "Hello"}}, {{"content", " there."}}}, "stop"); }

Reply tool_answer(std::size_t calls) {
  std::vector<json> deltas;
  for (std::size_t i = 0; i < calls; ++i)
    deltas.push_back({{"tool_calls",
                       {{{"index", i}, {"id", "c" + std::to_string(i)}, {"type", "function"},
                         {"function", {{"name", "echo"}, {"arguments", R"({"q":"x"})"}}}}}}});
  return answer(deltas, "tool_calls");
}

class EchoTool final : public Tool {
 public:
  std::string name() const override { return "echo"; }
  std::string description() const override { return "Echoes."; }
  ToolSchema schema() const override { return Json{{"type", "object"}}; }
  ToolResult call(const Json& args, const ToolContext&) const override { return text_output(args.dump()); }
};

providers::ModelHandle model_at(const FakeProvider& server) {
  auto client = providers::build_openai_client(server.base_url() + "/v1", "k", providers::build_http_client());
  return std::make_shared<providers::OpenAiCompatModel>(*client, "m");
}

providers::Message prompt() { return providers::UserMessage{{providers::Text{"Hi"}}}; }

// Baseline: one streamed answer read straight from the provider.
void BM_ProviderStreamOnly(benchmark::State& state) {
  FakeProvider server;
  server.reuse_connections();
  server.reply(text_answer());
  auto model = model_at(server);
  for (auto _ : state) {
    providers::CompletionRequest request;
    request.chat_history = {prompt()};
    auto s = model->stream(request, {}).get();
    while (auto item = (*s)->next()) benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_ProviderStreamOnly)->UseRealTime();

// The same answer as a one-turn agent run.
void BM_AgentOneTurn(benchmark::State& state) {
  FakeProvider server;
  server.reuse_connections();
  server.reply(text_answer());
  Agent agent = AgentBuilder(model_at(server)).tool(std::make_shared<EchoTool>()).build();
  for (auto _ : state) benchmark::DoNotOptimize(agent.run(prompt(), {}, {}));
}
BENCHMARK(BM_AgentOneTurn)->UseRealTime();

// A run of `rounds` tool rounds (one call each) and a closing answer: rounds + 1 model turns.
void BM_AgentToolRounds(benchmark::State& state) {
  const auto rounds = static_cast<std::size_t>(state.range(0));
  FakeProvider server;
  server.reuse_connections();
  Agent agent = AgentBuilder(model_at(server)).tool(std::make_shared<EchoTool>()).build();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Reply> replies(rounds, tool_answer(1));
    replies.push_back(text_answer());
    server.replies(std::move(replies));
    state.ResumeTiming();
    benchmark::DoNotOptimize(agent.run(prompt(), {}, {}));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rounds + 1));
}
BENCHMARK(BM_AgentToolRounds)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One turn with `calls` tool calls run at the same time, then a closing answer. The first
// call runs on the loop's thread, each other one on a task of its own.
void BM_AgentParallelCalls(benchmark::State& state) {
  const auto calls = static_cast<std::size_t>(state.range(0));
  FakeProvider server;
  server.reuse_connections();
  Agent agent = AgentBuilder(model_at(server)).tool(std::make_shared<EchoTool>()).build();
  for (auto _ : state) {
    state.PauseTiming();
    server.replies({tool_answer(calls), text_answer()});
    state.ResumeTiming();
    benchmark::DoNotOptimize(agent.run(prompt(), {}, {}));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(calls));
}
BENCHMARK(BM_AgentParallelCalls)->Arg(1)->Arg(2)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Reference: starting and joining one task, what each call beyond the first of a turn costs.
void BM_TaskSpawnJoin(benchmark::State& state) {
  for (auto _ : state) {
    rt::Task t = rt::spawn([](const rt::CancellationToken&) {});
    t.join();
  }
}
BENCHMARK(BM_TaskSpawnJoin)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::agent
