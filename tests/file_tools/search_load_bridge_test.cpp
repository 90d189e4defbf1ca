// Commands while one model step runs many searches, through the real program's headless bridge:
// a scripted model asks for 48 grep calls over a large tree at once; a command that lists the
// conversations and the stop both answer while the searches run, and the stop ends them, so
// the model is never asked again and most searches never finish.

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/library_commands/conversations.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;

constexpr std::size_t kCalls = 48;
// A large tree every machine of ours has; each call reads all of it.
constexpr const char* kTree = "/usr/include";

// One model step that asks for `n` grep calls that count every match of a common pattern over
// the tree, so none of them can stop early.
Reply many_greps(std::size_t n) {
  plain calls = plain::array();
  for (std::size_t i = 0; i < n; ++i) {
    plain args = {{"pattern", "[a-z_]+\\s*\\([a-z_]*"}, {"path", kTree}, {"output_mode", "count"},
                  {"case_insensitive", true}};
    calls.push_back({{"index", i},
                     {"id", "call_" + std::to_string(i)},
                     {"type", "function"},
                     {"function", {{"name", "grep"}, {"arguments", args.dump()}}}});
  }
  return tool_step(delta(plain{{"tool_calls", calls}}.dump()));
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(SearchLoadBridge, CommandsAndTheStopAnswerWhileAStepsSearchesRun) {
  if (!std::filesystem::is_directory(kTree)) GTEST_SKIP() << kTree << " is missing";
  Bridge b;
  FakeProvider provider;
  qm::test::TempFolder work;
  const std::string conv = "0190f0e0-0000-7000-8000-0000000000a7";
  add_conversation(b, conv,
                   {{"enabled_mcp_server_ids", {"builtin-grep"}},
                    {"permission_mode", "yolo"},
                    {"working_directory", work.path().string()}},
                   "Searches");
  test::EventStream events(b.url().port, b.url().token);
  provider.replies({many_greps(kCalls), text_reply("never asked for")});

  b.send_message(turn_args(conv, "Search everything", provider.base_url()));
  ASSERT_TRUE(b.wait_for_log("🔧 [tool-call] grep")) << b.log_output();

  // A cheap command answers while the searches run...
  const json listed = b.ok("list_conversations");
  bool found = false;
  for (const auto& c : listed) found = found || c.value("id", "") == conv;
  EXPECT_TRUE(found) << listed.dump();
  // Most of the searches are still to run: a command that had queued behind them would have
  // answered only after nearly all of them.
  EXPECT_LT(count_of(b.log_output(), "🔧 [tool-result] grep"), kCalls / 2) << "the list waited for the searches";

  // ...and so does the stop, which finds the turn still in its tool round.
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", conv}}), json(true));
  EXPECT_LT(count_of(b.log_output(), "🔧 [tool-result] grep"), kCalls / 2) << "the stop waited for the searches";
  auto complete = events.wait_for("chat-complete", {}, std::chrono::seconds(60));
  ASSERT_TRUE(complete) << b.log_output();
  const auto closing = events.events()[*complete].data;
  ASSERT_TRUE(closing["message"].is_object()) << closing.dump();
  EXPECT_EQ(provider.requests().size(), 1u) << "the tool round was cut off, so the model is not asked again";

  // The stop reached the searches: those running stopped reading and those queued never
  // started, so far fewer than all of them got to their result.
  const std::size_t finished = count_of(b.log_output(), "🔧 [tool-result] grep");
  EXPECT_LT(finished, kCalls);
  const std::string reply = closing["message"]["id"];
  auto rows = b.db().query("SELECT status FROM tool_calls WHERE message_id = ?", reply);
  EXPECT_EQ(rows.size(), kCalls);
  for (auto& row : rows) EXPECT_EQ(row.get<std::string>(0), "cancelled");

  // The conversation takes the next message: nothing of the stopped step holds it.
  provider.replies({text_reply("Fresh start.")});
  const std::size_t from = events.events().size();
  b.send_message({{"conversationId", conv}, {"content", "Again"}, {"provider", "lmstudio"}, {"model", "m"},
                  {"baseUrl", provider.base_url()}});
  auto second = events.wait_for("chat-complete", {}, std::chrono::seconds(60), from);
  ASSERT_TRUE(second) << b.log_output();
  EXPECT_EQ(count_of(b.log_output(), "🔧 [tool-result] grep"), finished)
      << "a stopped search must not finish later";
}

}  // namespace
}  // namespace qm::library_test
