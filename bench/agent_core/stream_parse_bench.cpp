// How fast streamed answers are taken apart: bytes framed and decoded into deltas, for an
// event stream (Chat Completions chunks) and a JSON-lines stream (Ollama), and the cost of
// one small chunk from its bytes to its delta.

#include <benchmark/benchmark.h>

#include "agent-core/providers/chat_completions.h"
#include "agent-core/providers/framing.h"
#include "agent-core/providers/ollama.h"
#include "agent-core/providers/wire.h"

namespace qm::providers {
namespace {

// Replays a body in pieces of the size a socket read typically gives.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::string& body, std::size_t piece) : body_(body), piece_(piece) {}
  std::expected<bool, CompletionError> read(std::string& out) override {
    if (pos_ >= body_.size()) return false;
    std::size_t n = std::min(piece_, body_.size() - pos_);
    out.append(body_, pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const std::string& body_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

std::string chat_stream(std::size_t events, std::size_t text_bytes) {
  std::string body;
  std::string text(text_bytes, 'a');
  for (std::size_t i = 0; i < events; ++i)
    body += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\","
            "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"},\"finish_reason\":null}]}\n\n";
  body += "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2,\"total_tokens\":3}}\n\ndata: [DONE]\n\n";
  return body;
}

std::string ollama_stream(std::size_t lines, std::size_t text_bytes) {
  std::string body;
  std::string text(text_bytes, 'a');
  for (std::size_t i = 0; i < lines; ++i)
    body += "{\"model\":\"m\",\"created_at\":\"2025-06-01T10:00:00Z\",\"message\":{\"role\":\"assistant\",\"content\":\"" + text +
            "\"},\"done\":false}\n";
  body += "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true,\"done_reason\":\"stop\"}\n";
  return body;
}

std::size_t drain(CompletionStream& stream) {
  std::size_t deltas = 0;
  while (auto item = stream.next())
    if (*item && std::holds_alternative<TextDelta>(**item)) ++deltas;
  return deltas;
}

// Arg 0: text bytes per delta.
void BM_EventStreamDecode(benchmark::State& state) {
  const std::size_t events = 20000;
  std::string body = chat_stream(events, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto stream = make_framed_stream(std::make_unique<MemorySource>(body, 16 * 1024), Framing::EventStream,
                                     make_chat_stream_decoder(ChatMember::OpenAiCompat));
    benchmark::DoNotOptimize(drain(*stream));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
}
BENCHMARK(BM_EventStreamDecode)->Arg(8)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_JsonLinesDecode(benchmark::State& state) {
  const std::size_t lines = 20000;
  std::string body = ollama_stream(lines, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto stream = make_framed_stream(std::make_unique<MemorySource>(body, 16 * 1024), Framing::JsonLines,
                                     make_ollama_stream_decoder());
    benchmark::DoNotOptimize(drain(*stream));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
}
BENCHMARK(BM_JsonLinesDecode)->Arg(8)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

// Framing alone, without decoding the JSON inside.
void BM_EventStreamFramingOnly(benchmark::State& state) {
  std::string body = chat_stream(20000, 256);
  for (auto _ : state) {
    SseParser parser;
    std::size_t events = 0;
    for (std::size_t i = 0; i < body.size(); i += 16 * 1024)
      parser.feed(std::string_view(body).substr(i, 16 * 1024), [&](const SseEvent&) { ++events; });
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_EventStreamFramingOnly)->Unit(benchmark::kMillisecond);

// One small chunk arriving on its own (as a provider sends a token): the time from handing
// its bytes over to the delta coming out.
void BM_OneChunkToDelta(benchmark::State& state) {
  const std::string chunk =
      "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\","
      "\"choices\":[{\"index\":0,\"delta\":{\"content\":\" token\"},\"finish_reason\":null}]}\n\n";
  std::string body;
  const std::size_t chunks = 10000;
  for (std::size_t i = 0; i < chunks; ++i) body += chunk;
  for (auto _ : state) {
    // Each read hands over exactly one chunk, as when tokens trickle in one by one.
    auto stream = make_framed_stream(std::make_unique<MemorySource>(body, chunk.size()), Framing::EventStream,
                                     make_chat_stream_decoder(ChatMember::OpenAiCompat));
    benchmark::DoNotOptimize(drain(*stream));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chunks));
}
BENCHMARK(BM_OneChunkToDelta)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::providers
