// What refusing deep JSON costs a reader: nlohmann's plain parse beside the capped parse (one
// bracket-counting pass, then the same parse) and beside a parse whose callback checks the
// depth of every event, on a provider's stream chunk and on a whole answer.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "platform/json/capped.h"

namespace {

// One chat-completions chunk carrying `text_bytes` of answer text with escapes, as a model
// streaming code sends it.
std::string chunk(std::size_t text_bytes) {
  std::string text;
  while (text.size() < text_bytes) text += "for (int i = 0; i < n; ++i) {\\n  sum += \\\"v[i]\\\";\\n}\\n";
  return R"({"id":"c1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":")" +
         text + R"("},"finish_reason":null}],"usage":{"prompt_tokens":10,"completion_tokens":20,"total_tokens":30}})";
}

// A whole answer with many small objects (tool calls and their arguments).
std::string answer(std::size_t calls) {
  std::string out = R"({"choices":[{"message":{"role":"assistant","tool_calls":[)";
  for (std::size_t i = 0; i < calls; ++i) {
    if (i) out += ',';
    out += R"({"id":"call_)" + std::to_string(i) +
           R"(","type":"function","function":{"name":"read","arguments":"{\"path\":\"/a/b\",\"lines\":[1,2,3]}"}})";
  }
  return out + "]}}]}";
}

const std::string& input(std::int64_t which) {
  static const std::string small = chunk(200);
  static const std::string large = chunk(256 * 1024);
  static const std::string many = answer(5000);
  return which == 0 ? small : which == 1 ? large : many;
}

void BM_ParsePlain(benchmark::State& state) {
  const std::string& text = input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ParseCapped(benchmark::State& state) {
  const std::string& text = input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(qm::json::parse_capped(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ParseDepthCallback(benchmark::State& state) {
  const std::string& text = input(state.range(0));
  const nlohmann::json::parser_callback_t cb = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth >= qm::json::kMaxDepth) throw std::runtime_error("recursion limit exceeded");
    return true;
  };
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text, cb));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The counting pass alone.
void BM_DepthScan(benchmark::State& state) {
  const std::string& text = input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(qm::json::too_deep_at(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// 0: a small chunk, 1: a 256 KiB chunk, 2: a whole answer of 5,000 tool calls.
BENCHMARK(BM_ParsePlain)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ParseCapped)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ParseDepthCallback)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_DepthScan)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
