// Compaction through the real program: two long turns make the stored reply cross the
// threshold of a model the catalogue does not list, a summary row is written in the background,
// and the third turn sends the summary note in place of the older history.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/event_stream.h"
#include "tests/support/wait.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using namespace providers::testing::script;

TEST(CompactionBridge, ALongConversationIsSummarisedAndTheNextTurnSendsTheNote) {
  Bridge b;
  FakeProvider provider;
  const std::string conv = "0190f0e0-0000-7000-8000-0000000000c1";
  // Titled and without tools, so no title request or review takes one of the scripted replies.
  b.db().execute(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
      "(?, 'Long', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
      conv);
  b.db().execute(
      "INSERT INTO providers (id, name, provider_type, base_url, is_enabled, created_at, updated_at) VALUES "
      "('p1', 'P', 'lmstudio', ?, 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
      provider.base_url());
  b.db().execute(
      "INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES "
      "('m1', 'M', 'p1', 'm', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  b.db().execute(
      "INSERT INTO conversation_participants (id, conversation_id, participant_type, participant_id, joined_at) "
      "VALUES ('cp1', ?, 'model', 'm1', '2026-01-01T00:00:00+00:00')",
      conv);

  // "ask" mode: the auto mode would first probe the model as its judge.
  b.ok("update_conversation_settings", {{"conversationId", conv}, {"req", {{"permission_mode", "ask"}}}});
  const std::string long_reply(60000 * 4, 'r');  // 60,000 estimated tokens
  provider.replies({text_reply(long_reply), text_reply(long_reply), text_reply("the handoff summary"),
                    text_reply("third answer")});
  test::EventStream events(b.url().port, b.url().token);
  auto turn = [&](const std::string& content) {
    const std::size_t from = events.events().size();
    b.send_message({{"conversationId", conv}, {"content", content}, {"provider", "lmstudio"}, {"model", "m"},
                    {"baseUrl", provider.base_url()}, {"disableTools", true}});
    ASSERT_TRUE(events.wait_for("chat-complete", {}, std::chrono::seconds(60), from)) << b.log_output();
  };
  turn("first question");
  turn("second question");
  ASSERT_TRUE(test::wait_until(
      [&] { return b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM compactions") == 1; },
      std::chrono::seconds(60)))
      << b.log_output();
  auto row = b.db().query(
      "SELECT c.method, c.summary, c.tokens_before, m.content FROM compactions c "
      "JOIN messages m ON m.id = c.first_kept_message_id");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].get<std::string>(0), "soft");
  EXPECT_EQ(row[0].get<std::string>(1), "the handoff summary");
  EXPECT_GT(row[0].get<std::int64_t>(2), 108800);
  EXPECT_EQ(row[0].get<std::string>(3), "second question");
  EXPECT_TRUE(b.wait_for_log("📦 [compaction] soft summary recorded for " + conv));

  turn("third question");
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string third = requests[3].body;
  EXPECT_NE(third.find("The earlier part of this conversation was compacted. Summary of the previous context:\\n\\n"
                       "the handoff summary"),
            std::string::npos);
  EXPECT_EQ(third.find("first question"), std::string::npos);
  EXPECT_NE(third.find("second question"), std::string::npos);
}

}  // namespace
}  // namespace qm::library_test
