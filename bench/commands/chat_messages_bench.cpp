// The model's message list of a turn over long stored branches: one read of the branch, tool
// steps per assistant message, pruning over every tool result.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/chat/prepare/message_builder.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"
#include "src/db/sqlite/init.h"

namespace {

namespace fs = std::filesystem;
using namespace qm;

// A conversation of `n` messages, every assistant message with one tool call of ~2,000 tokens.
struct Branch {
  fs::path folder;
  db::DbPools pools;
  chat::BuildInput input;

  explicit Branch(int n) {
    setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
    std::string tmpl = (fs::temp_directory_path() / "qm-bench-chat-XXXXXX").string();
    folder = mkdtemp(tmpl.data());
    pools = db::init_database((folder / "data.db").string());
    auto conn = pools.main->acquire();
    const std::string conv = db::insert_conversation(*conn, "", std::nullopt).id;
    const std::string output(8000, 'o');
    std::string last;
    for (int i = 0; i < n; ++i) {
      db::CreateMessageRequest r;
      r.conversation_id = conv;
      r.sender_type = i % 2 ? "assistant" : "user";
      r.content = "message " + std::to_string(i);
      last = db::insert_message(*conn, r).id;
      if (i % 2) {
        db::NewToolCall c;
        c.message_id = last;
        c.tool_name = "bash";
        c.tool_input = "{}";
        c.tool_output = output;
        db::insert_tool_call(*conn, c);
      }
    }
    input.conversation_id = conv;
    input.user_message_id = last;
    input.message_text = "now";
  }
  ~Branch() {
    pools = {};
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

void BM_BuildChatMessages(benchmark::State& state) {
  Branch b(static_cast<int>(state.range(0)));
  auto conn = b.pools.main->acquire();
  for (auto _ : state) {
    auto list = chat::build_chat_messages(*conn, b.input);
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildChatMessages)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
