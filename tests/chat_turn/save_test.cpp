// Saving a reply straight from filled accumulators: generated images, tool-call statuses, text
// blocks and the fallback thinking step.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto/base64.h"
#include "src/chat/turn/save.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/messages.h"
#include "src/db/sqlite/init.h"
#include "src/db/schema/schema.h"
#include "tests/support/temp_folder.h"

namespace qm::chat {
namespace {

// Builds the same kind of data URL that an image-generating model returns, with the bytes in
// base64 after the comma.
std::string data_url(const std::string& mime, const std::string& bytes) {
  return "data:" + mime + ";base64," + crypto::base64_encode(bytes);
}

// Calls save_reply directly on a migrated database, with no model or event stream involved. A test
// fills the accumulators by hand, saves, and then reads the rows back by the id of the returned
// message. The members are destroyed in reverse order: the connection goes before its pool, and
// the pool before the folder that holds the database.
class SaveTest : public ::testing::Test {
 protected:
  // The order matters: the tables must exist before the conversation is inserted, and the user
  // message needs the conversation's id. owner_ then names both, as the place where a saved reply
  // belongs.
  void SetUp() override {
    pool_ = db::open_pool((dir_.path() / "data.db").string());
    conn_ = pool_->acquire();
    db::schema::run_migrations(*conn_);
    owner_.attachments_dir = (dir_.path() / "attachments").string();
    owner_.conversation_id = db::insert_conversation(*conn_, "Chat", std::nullopt).id;
    db::CreateMessageRequest req;
    req.conversation_id = owner_.conversation_id;
    req.sender_type = "user";
    req.content = "q";
    owner_.user_message_id = db::insert_message(*conn_, req).id;
  }
  // A failed save is reported with its error and gives an empty message, so the caller's later
  // checks fail too instead of reading an absent value. ASSERT cannot be used here because the
  // method returns a value.
  db::Message save(TurnAccumulators& acc, TurnOutcome outcome = {}) {
    auto saved = save_reply(*conn_, owner_, outcome, acc, servers_);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    return saved ? *saved : db::Message{};
  }
  std::vector<db::Row> rows(const std::string& sql, const std::string& id) { return conn_->query(sql, id); }
  std::size_t files_on_disk() {
    std::size_t n = 0;
    // With an error code the iterator of a missing folder equals the end iterator, so a folder
    // that was not created counts as zero files.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(owner_.attachments_dir, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      n += it->is_regular_file();
    }
    return n;
  }

  qm::test::TempFolder dir_;
  db::PoolPtr pool_;
  db::PooledConnection conn_;
  ReplyOwner owner_;
  McpToolServers servers_;
};

// Of six entries three are stored: the web address is no data URL, the fifth entry has no comma
// and so no data, and the last one does not decode as base64. Skipped entries still use up their
// position. The first picture stored is the second in the list, so it is named generated-image-2
// and has display order 1.
TEST_F(SaveTest, GeneratedImagesAreStoredByContentAndLinkedByPosition) {
  TurnAccumulators acc;
  const std::string png_a = data_url("image/png", "picture-A");
  const std::string png_b = data_url("image/png", "picture-B");  // same size, other bytes
  acc.generated_images = {"https://example.invalid/x.png", png_a, png_b, data_url("image/svg+xml", "<svg/>"),
                          "data:image/png;base64", "data:image/png;base64,@@@@"};
  auto message = save(acc);
  EXPECT_EQ(message.content, "") << "a reply with images keeps its empty text";
  auto linked = rows(
      "SELECT f.file_name, f.mime_type, f.storage_path, f.content_hash, a.display_order FROM message_attachments a "
      "JOIN files f ON f.id = a.attachment_id WHERE a.message_id = ? ORDER BY a.display_order",
      message.id);
  ASSERT_EQ(linked.size(), 3u);
  EXPECT_EQ(linked[0].get<std::string>(0), "generated-image-2.png");
  EXPECT_EQ(linked[0].get<std::int64_t>(4), 1);
  EXPECT_EQ(linked[1].get<std::string>(0), "generated-image-3.png");
  // The two pictures have the same length, so only a hash of the bytes can tell them apart.
  EXPECT_NE(linked[0].get<std::string>(3), linked[1].get<std::string>(3));
  // The svg type gets the extension .bin but keeps its own MIME type in the row.
  EXPECT_EQ(linked[2].get<std::string>(0), "generated-image-4.bin");
  EXPECT_EQ(linked[2].get<std::string>(1), "image/svg+xml");
  // The stored name is the content hash plus the extension, which is what lets equal pictures
  // share one file.
  EXPECT_EQ(linked[2].get<std::string>(2), "files/" + linked[2].get<std::string>(3) + ".bin");
  EXPECT_EQ(files_on_disk(), 3u);

  // The same picture in a later reply shares the stored file.
  TurnAccumulators again;
  again.generated_images = {png_a};
  auto second = save(again);
  auto reused = rows("SELECT f.storage_path FROM message_attachments a JOIN files f ON f.id = a.attachment_id "
                     "WHERE a.message_id = ?",
                     second.id);
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(reused[0].get<std::string>(0), linked[0].get<std::string>(2));
  EXPECT_EQ(files_on_disk(), 3u);
}

// A call that has output is a success however the turn ended. A call without output takes its
// status from the outcome: pending after a normal end, cancelled after a stop, error when there is
// a notice.
TEST_F(SaveTest, ToolCallStatusFollowsTheOutcome) {
  struct Case {
    const char* label;
    TurnOutcome outcome;
    std::string status_without_output;
  };
  TurnOutcome cancelled;
  cancelled.cancelled = true;
  TurnOutcome noticed;
  noticed.notice = "cut off";
  const std::vector<Case> cases = {
      {"finished", {}, "pending"}, {"cancelled", cancelled, "cancelled"}, {"notice", noticed, "error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TurnAccumulators acc;
    // The third field is the output, the fourth the display order and the fifth the call id that
    // line up with the columns read back below.
    acc.tool_calls["done"] = ToolCallRecord{"read", "{}", "text", 0, std::nullopt, std::nullopt};
    acc.tool_calls["open"] = ToolCallRecord{"grep", "{}", std::nullopt, 1, "item_1", std::nullopt};
    auto message = save(acc, c.outcome);
    EXPECT_EQ(message.content, " ") << "blank text with steps to keep is stored as one blank";
    auto calls = rows("SELECT tool_name, status, completed_at IS NOT NULL, call_id FROM tool_calls "
                      "WHERE message_id = ? ORDER BY display_order",
                      message.id);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].get<std::string>(1), "success");
    EXPECT_EQ(calls[0].get<std::int64_t>(2), 1);
    EXPECT_EQ(calls[1].get<std::string>(1), c.status_without_output);
    // A call that was cancelled or failed with the turn gets no completion time either; its end
    // status alone does not count as completion.
    EXPECT_EQ(calls[1].get<std::int64_t>(2), 0);
    EXPECT_EQ(calls[1].get<std::string>(3), "item_1");
  }
}

// Closing a text segment gives it the next display order, and a think tag inside it is split off
// into a thinking step with the same number. Here the first segment takes 0, the tool call 1, the
// second segment 2 for both of its parts, and the open tail 3.
TEST_F(SaveTest, TextBlocksNeedToolCallsAndTaggedThinkingBecomesSteps) {
  TurnAccumulators with_tools;
  with_tools.append_text("<think>plan</think>");
  with_tools.close_text_segment();
  with_tools.tool_calls["c"] =
      ToolCallRecord{"read", "{}", "out", with_tools.take_display_order(), std::nullopt, std::nullopt};
  with_tools.append_text("<think>why</think>answer");
  with_tools.close_text_segment();
  // This segment is left open on purpose: the save has to include text that was not closed.
  with_tools.append_text("tail");
  auto m = save(with_tools);
  // Both kinds of row are read as one list. Rows with equal order are sorted by text in descending
  // order, and "think:" sorts after "text:", so the thinking comes first. Number 1 is missing from
  // the result because it belongs to the tool call, which this query does not read.
  auto steps = rows("SELECT display_order, 'think:' || content FROM thinking_steps WHERE message_id = ?1 UNION ALL "
                    "SELECT display_order, 'text:' || content FROM content_blocks WHERE message_id = ?1 "
                    "ORDER BY 1, 2 DESC",
                    m.id);
  std::vector<std::string> seen;
  for (auto& r : steps) seen.push_back(std::to_string(r.get<std::int64_t>(0)) + " " + r.get<std::string>(1));
  EXPECT_EQ(seen, (std::vector<std::string>{"0 think:plan", "2 think:why", "2 text:answer", "3 text:tail"}));

  // Without a tool call there is nothing to interleave, so the text stays in the message alone and
  // no block row is written.
  TurnAccumulators without_tools;
  without_tools.append_text("kept only in the message");
  without_tools.close_text_segment();
  TurnOutcome outcome;
  outcome.content = "kept only in the message";
  // The accumulators hold no thinking here, so the outcome's reasoning is stored as the single
  // step.
  outcome.reasoning = "fallback";
  auto plain = save(without_tools, outcome);
  EXPECT_TRUE(rows("SELECT 1 FROM content_blocks WHERE message_id = ?", plain.id).empty());
  auto fallback = rows("SELECT content, display_order FROM thinking_steps WHERE message_id = ?", plain.id);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].get<std::string>(0), "fallback");
}

// When both ids are set, the participant wins and the sender type is "model". With neither set,
// the type falls back to "assistant" and the sender id stays empty.
TEST_F(SaveTest, SenderIsTheModelParticipantBeforeTheAssistant) {
  owner_.model_participant_id = "participant";
  owner_.assistant_id = "assistant";
  TurnAccumulators acc;
  TurnOutcome outcome;
  outcome.content = "hi";
  auto m = save(acc, outcome);
  EXPECT_EQ(m.sender_type, "model");
  EXPECT_EQ(m.sender_id, "participant");
  owner_.model_participant_id.reset();
  owner_.assistant_id.reset();
  auto n = save(acc, outcome);
  EXPECT_EQ(n.sender_type, "assistant");
  EXPECT_FALSE(n.sender_id);
}

}  // namespace
}  // namespace qm::chat
