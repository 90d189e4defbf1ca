// Compaction through the real program: two long turns make the stored reply cross the
// threshold of a model the catalogue does not list, a summary row is written in the background,
// and the third turn sends the summary note in place of the older history.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent-core/documents/images/codec.h"
#include "agent-core/snapcompact/archive.h"
#include "platform/crypto/base64.h"

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/event_stream.h"
#include "tests/support/wait.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using namespace providers::testing::script;

// A titled conversation (no title request) talking to `model` of a provider at the fake's
// address, in "ask" mode (the auto mode would first probe the model as its judge).
void add_conversation(Bridge& b, const std::string& conv, const FakeProvider& provider, const std::string& model) {
  // The row ids below are fixed, so this is meant to run once for each fresh database.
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
      "('m1', 'M', 'p1', ?, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
      model);
  b.db().execute(
      "INSERT INTO conversation_participants (id, conversation_id, participant_type, participant_id, joined_at) "
      "VALUES ('cp1', ?, 'model', 'm1', '2026-01-01T00:00:00+00:00')",
      conv);
  b.ok("update_conversation_settings", {{"conversationId", conv}, {"req", {{"permission_mode", "ask"}}}});
}

// Sends one message (tools off) and waits for its turn to end.
void turn(Bridge& b, test::EventStream& events, const FakeProvider& provider, const std::string& conv,
          const std::string& model, const std::string& content) {
  // Marks where this turn's events begin. Without it, the wait could be satisfied at once by the
  // completion of an earlier turn.
  const std::size_t from = events.events().size();
  b.send_message({{"conversationId", conv}, {"content", content}, {"provider", "lmstudio"}, {"model", model},
                  {"baseUrl", provider.base_url()}, {"disableTools", true}});
  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on and
  // may fail again further down.
  ASSERT_TRUE(events.wait_for("chat-complete", {}, std::chrono::seconds(60), from)) << b.log_output();
}

// The compaction run is detached from the turn: wait for its row.
bool wait_for_one_compaction(Bridge& b) {
  // Waits for exactly one row, so a second compaction would fail the wait and not go unnoticed.
  return test::wait_until([&] { return b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM compactions") == 1; },
                          std::chrono::seconds(60));
}

TEST(CompactionBridge, ALongConversationIsSummarisedAndTheNextTurnSendsTheNote) {
  Bridge b;
  FakeProvider provider;
  const std::string conv = "0190f0e0-0000-7000-8000-0000000000c1";
  add_conversation(b, conv, provider, "m");  // a model the catalogue does not list
  const std::string long_reply(60000 * 4, 'r');  // 60,000 estimated tokens
  // Replies are used in the order of the requests: two turns, then the summary, then the third
  // turn.
  provider.replies({text_reply(long_reply), text_reply(long_reply), text_reply("the handoff summary"),
                    text_reply("third answer")});
  test::EventStream events(b.url().port, b.url().token);
  turn(b, events, provider, conv, "m", "first question");
  turn(b, events, provider, conv, "m", "second question");
  // The third turn must not start earlier: it could take the reply meant for the summary, and
  // would find no summary to send.
  ASSERT_TRUE(wait_for_one_compaction(b)) << b.log_output();
  // The join follows the first kept message, so the row also tells where the untouched part of the
  // history starts.
  auto row = b.db().query(
      "SELECT c.method, c.summary, c.tokens_before, m.content FROM compactions c "
      "JOIN messages m ON m.id = c.first_kept_message_id");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].get<std::string>(0), "soft");
  EXPECT_EQ(row[0].get<std::string>(1), "the handoff summary");
  // Two replies of about 60,000 estimated tokens make 120,000, above this bound; the first turn
  // alone stays well below it.
  EXPECT_GT(row[0].get<std::int64_t>(2), 108800);
  EXPECT_EQ(row[0].get<std::string>(3), "second question");
  EXPECT_TRUE(b.wait_for_log("📦 [compaction] soft summary recorded for " + conv));

  turn(b, events, provider, conv, "m", "third question");
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Index 3 is the third turn's request; index 2 was the one for the summary.
  const std::string third = requests[3].body;
  // The search runs over the raw JSON text, where a line break appears as a backslash and an n,
  // hence the doubled backslashes.
  EXPECT_NE(third.find("The earlier part of this conversation was compacted. Summary of the previous context:\\n\\n"
                       "the handoff summary"),
            std::string::npos);
  EXPECT_EQ(third.find("first question"), std::string::npos);
  EXPECT_NE(third.find("second question"), std::string::npos);
}

// Ink: a pixel darker than mid grey within the frame's first 8-by-22 cell.
bool ink_in_first_cell(const std::string& png) {
  auto image = documents::images::decode(png);
  if (!image) return false;
  for (std::uint32_t y = 0; y < 22 && y < image->height; ++y)
    for (std::uint32_t x = 0; x < 8 && x < image->width; ++x) {
      // Pixels lie row by row: x 3 in row 2 of a 1568-wide image is pixel 3139, times the
      // channels. Widening before the multiplication keeps large images from overflowing 32 bits.
      // The first channel is enough for dark text on a light ground.
      const auto* p = &image->pixels[(static_cast<std::size_t>(y) * image->width + x) * image->channels];
      if (p[0] < 128) return true;
    }
  return false;
}

TEST(CompactionBridge, AModelThatTakesImagesGetsAnArchiveAndTheNextTurnItsFrames) {
  Bridge b;
  FakeProvider provider;
  const std::string conv = "0190f0e0-0000-7000-8000-0000000000c2";
  add_conversation(b, conv, provider, "gpt-4o");  // listed with image input
  // Numbered lines, so that every frame holds text.
  std::string long_reply;
  // Whole lines are added until 240,000 characters are reached, so the reply is over that size by
  // less than one line.
  for (int i = 0; long_reply.size() < 60000 * 4; ++i) long_reply += "line " + std::to_string(i) + " of the answer\n";
  // Just three replies, one for each turn, because this way of compacting asks no model for a
  // summary.
  provider.replies({text_reply(long_reply), text_reply(long_reply), text_reply("third answer")});
  test::EventStream events(b.url().port, b.url().token);
  turn(b, events, provider, conv, "gpt-4o", "first question");
  turn(b, events, provider, conv, "gpt-4o", "second question");
  ASSERT_TRUE(wait_for_one_compaction(b)) << b.log_output();
  auto row = b.db().query("SELECT method, archive_json FROM compactions");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].get<std::string>(0), "snapcompact");
  const auto stored = snapcompact::archive_from_json(row[0].get<std::string>(1));
  // The row keeps the source text without any frames; they appear only in the next request.
  EXPECT_TRUE(stored.frames.empty());
  EXPECT_EQ(stored.shape, "8on22-bw");
  EXPECT_EQ(stored.provider, "lmstudio");
  EXPECT_TRUE(stored.source_text.starts_with("User: first question\n\nAssistant: line 0 of the answer"));

  turn(b, events, provider, conv, "gpt-4o", "third question");
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 3u);  // no summary model was asked
  const auto body = nlohmann::json::parse(requests[2].body);
  // Will point into `body`, which therefore has to stay alive and unchanged while the note is
  // read.
  const nlohmann::json* note = nullptr;
  for (const auto& m : body["messages"])
    if (m["role"] == "user" && m["content"].is_array()) {
      for (const auto& part : m["content"])
        if (part.value("type", "") == "text" &&
            part.value("text", "").starts_with("The earlier part of this conversation was compacted."))
          note = &m;
      if (note) break;
    }
  // Stops the test before the pointer is used, and shows the start of the request so that a
  // changed note text can be spotted.
  ASSERT_NE(note, nullptr) << requests[2].body.substr(0, 2000);
  std::string text;
  std::vector<std::string> frames;
  for (const auto& part : (*note)["content"]) {
    if (part.value("type", "") == "text") text += part["text"].get<std::string>();
    if (part.value("type", "") == "image_url") {
      const std::string url = part["image_url"]["url"];
      ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
      // 22 is the length of the prefix checked just above; what follows is the base64 text.
      auto bytes = crypto::base64_decode(url.substr(22));
      ASSERT_TRUE(bytes);
      frames.emplace_back(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
  }
  EXPECT_NE(text.find("<archive-head>\nUser: first question"), std::string::npos);
  EXPECT_NE(text.find("</archive-head>\n\n<archive-tail>\n"), std::string::npos);
  ASSERT_EQ(frames.size(), 8u);
  for (const auto& png : frames) {
    // Makes sure that the header bytes read below, up to index 25, exist.
    ASSERT_GT(png.size(), 26u);
    // A plain char may be signed, and a byte of 128 or more would then spoil the shifts.
    const auto u = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
    // Four bytes, highest first, after the 8-byte signature and the chunk's length and type: 0, 0,
    // 6, 32 give 6 * 256 + 32 = 1568.
    EXPECT_EQ((u(16) << 24) | (u(17) << 16) | (u(18) << 8) | u(19), 1568u);  // IHDR width
    EXPECT_EQ(u(25), 3u);                                                     // indexed colour
    EXPECT_TRUE(ink_in_first_cell(png));
  }
  EXPECT_NE(body.dump().find("second question"), std::string::npos);
}

}  // namespace
}  // namespace qm::library_test
