// Costs on the chat turn's hot paths: one streamed text chunk through the handler (record and
// event payload), the content hash of a generated image, and the save of a reply with many
// steps in one transaction on a real SQLite file.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/crypto/blake3.h"
#include "src/chat/turn/chunks.h"
#include "src/chat/turn/save.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/messages.h"
#include "src/db/sqlite/init.h"
#include "src/db/schema/schema.h"

namespace {

using namespace qm;

// The handler and its accumulators outlive the loop, so an iteration pays for one chunk and not
// for setting up a turn.
void BM_TextChunk(benchmark::State& state) {
  chat::TurnAccumulators acc;
  chat::McpToolServers servers;
  std::size_t bytes = 0;
  // Summing the payload sizes gives the sink a result that is used after the loop, so the payload
  // work can't be dropped as dead code.
  chat::ChunkHandler handler([&bytes](std::string_view, std::string payload) { bytes += payload.size(); }, "conv",
                             rt::CancellationToken{}, acc, servers);
  const std::string chunk_text = "a streamed piece of answer text ";
  for (auto _ : state) {
    handler(chunk_text, llm::AnswerText{});
    // Bounds the reply at about 1 MiB however many iterations the library picks; otherwise memory
    // would grow with the run.
    if (acc.reply_text.size() > (1 << 20)) acc.reply_text.clear();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextChunk);

void BM_Blake3(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(crypto::blake3_hex(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(64 << 10)->Arg(1 << 20);

void BM_SaveReplyWithSteps(benchmark::State& state) {
  // The process id keeps runs at the same time out of each other's database.
  const auto dir = std::filesystem::temp_directory_path() / ("qm-bench-turn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    auto pool = db::open_pool((dir / "d.db").string());
    auto conn = pool->acquire();
    db::schema::run_migrations(*conn);
    chat::ReplyOwner owner;
    owner.conversation_id = db::insert_conversation(*conn, "Bench", std::nullopt).id;
    db::CreateMessageRequest req;
    req.conversation_id = owner.conversation_id;
    req.sender_type = "user";
    req.content = "q";
    owner.user_message_id = db::insert_message(*conn, req).id;
    const int steps = static_cast<int>(state.range(0));
    chat::McpToolServers servers;
    for (auto _ : state) {
      // Filled inside the timed loop, so the reported time includes building the steps as well as
      // saving them.
      chat::TurnAccumulators acc;
      for (int i = 0; i < steps; ++i) {
        // Each step takes three consecutive order numbers, for reasoning, call and text: step 2
        // gets 6, 7 and 8.
        acc.reasoning_blocks.push_back({3 * i, "thinking about step " + std::to_string(i)});
        acc.tool_calls["call_" + std::to_string(i)] =
            chat::ToolCallRecord{"read", R"({"path":"/tmp/x"})", "file contents", 3 * i + 1, std::nullopt, std::nullopt};
        acc.append_text("text after step " + std::to_string(i));
        acc.text_blocks.push_back({3 * i + 2, acc.text_segment_begin, acc.reply_text.size()});
        // Must follow the push above, which records the segment's start and end offsets in the
        // reply; the next segment starts where this one ended.
        acc.text_segment_begin = acc.reply_text.size();
      }
      chat::TurnOutcome outcome;
      outcome.content = "final answer";
      // The owner stays the same, so every iteration saves another reply to the same user message.
      benchmark::DoNotOptimize(chat::save_reply(*conn, owner, outcome, acc, servers));
    }
    state.SetItemsProcessed(state.iterations() * steps * 3);
  }
  // The pool and connection are gone by here, and the error code keeps a failed removal from
  // throwing.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SaveReplyWithSteps)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
