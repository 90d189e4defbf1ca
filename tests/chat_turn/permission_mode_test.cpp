// The permission mode of a turn over a real database: the mode pinned on a conversation's first
// turn (and what counts as already pinned), the default that decides a conversation without
// settings, and the reviewer's transcript drawn from the stored branch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/chat/turn/permission_setup.h"
#include "src/db/catalog/settings.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"
#include "src/db/schema/schema.h"
#include "src/db/sqlite/init.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace qm::chat {
namespace {

using nlohmann::json;
using permission::PermissionMode;

class PermissionModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = db::open_pool((dir_.path() / "data.db").string());
    auto conn = pool_->acquire();
    db::schema::run_migrations(*conn);
    conversation_ = db::insert_conversation(*conn, "Chat", std::nullopt).id;
    state_.db.main = pool_;
  }

  // A settings row written as another device or an older version may have left it.
  void stored_row(const std::optional<std::string>& mode, bool deleted) {
    pool_->acquire()->execute(
        "INSERT INTO conversation_settings (conversation_id, working_directory, permission_mode, deleted_at, updated_at) "
        "VALUES (?, '/srv/work', ?, ?, 't')",
        conversation_, mode, deleted ? std::optional<std::string>("2026-01-01T00:00:00+00:00") : std::nullopt);
  }
  struct Stored {
    std::optional<std::string> mode;
    std::optional<std::string> deleted_at;
    std::optional<std::string> working_directory;
  };
  std::optional<Stored> stored() {
    auto row = pool_->acquire()->query_opt(
        "SELECT permission_mode, deleted_at, working_directory FROM conversation_settings WHERE conversation_id = ?",
        conversation_);
    if (!row) return std::nullopt;
    return Stored{row->get<std::optional<std::string>>(0), row->get<std::optional<std::string>>(1),
                  row->get<std::optional<std::string>>(2)};
  }

  TurnRequest request() const {
    TurnRequest r;
    r.model.provider_type = "lmstudio";
    r.model.model_id = "m";
    r.conversation_id = conversation_;
    return r;
  }
  TurnContext context() const {
    TurnContext c;
    c.state = state_;
    return c;
  }
  // The mode as a turn takes it: chosen, then pinned.
  TurnMode decide(const TurnRequest& req, const std::optional<db::ConversationSettings>& settings,
                  const rt::CancellationToken& cancel) {
    TurnMode mode = choose_turn_mode(req, context(), settings, cancel);
    pin_turn_mode(req, context(), mode);
    return mode;
  }

  db::Message message(const std::string& sender, const std::string& content) {
    db::CreateMessageRequest req;
    req.conversation_id = conversation_;
    req.sender_type = sender;
    req.content = content;
    return db::insert_message(*pool_->acquire(), req);
  }
  void tool_call(const std::string& message_id, const std::string& tool, const std::optional<std::string>& input,
                 int order) {
    db::NewToolCall call;
    call.message_id = message_id;
    call.tool_name = tool;
    call.tool_input = input;
    call.display_order = order;
    db::insert_tool_call(*pool_->acquire(), call);
  }

  qm::test::TempFolder dir_;
  db::PoolPtr pool_;
  state::AppState state_;
  std::string conversation_;
};

TEST_F(PermissionModeTest, OnlyAValidLiveModeCountsAsPinned) {
  struct Case {
    std::string name;
    bool row;
    std::optional<std::string> mode;
    bool deleted;
    std::string after;  // the stored mode after a turn in yolo
    bool kept_folder;   // the row's other settings survive
  };
  const std::vector<Case> cases = {
      {"no row", false, std::nullopt, false, "yolo", false},
      {"NULL", true, std::nullopt, false, "yolo", true},
      {"other case", true, "Auto", false, "yolo", true},
      {"unknown text", true, "none", false, "yolo", true},
      {"soft-deleted", true, "ask", true, "yolo", false},
      {"ask", true, "ask", false, "ask", true},
      {"auto", true, "auto", false, "auto", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pool_->acquire()->execute("DELETE FROM conversation_settings");
    if (c.row) stored_row(c.mode, c.deleted);
    pin_permission_mode(*pool_->acquire(), conversation_, PermissionMode::Yolo);
    auto row = stored();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mode, c.after);
    EXPECT_EQ(row->deleted_at, std::nullopt) << "a pinned row is live";
    // A soft-deleted row counts as none: it comes back with the defaults, not its old content.
    EXPECT_EQ(row->working_directory, c.kept_folder ? std::optional<std::string>("/srv/work") : std::nullopt);
  }
}

TEST_F(PermissionModeTest, TheFirstTurnPinsTheDefaultAndLaterDefaultsDoNotMoveIt) {
  catalog::write_setting(*pool_->acquire(), "default_permission_mode", "yolo");
  qm::test::LogCapture logs;
  rt::CancellationToken cancel;

  auto settings = db::load_conversation_settings(*pool_->acquire(), conversation_);
  EXPECT_EQ(decide(request(), settings, cancel).gate, permission::GateMode::Yolo);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->mode, "yolo");
  EXPECT_NE(logs.text().find("🛡️ [agent_streaming] Permission mode: Yolo\n"), std::string::npos) << logs.text();

  catalog::write_setting(*pool_->acquire(), "default_permission_mode", "ask");
  settings = db::load_conversation_settings(*pool_->acquire(), conversation_);
  const TurnMode second = decide(request(), settings, cancel);
  EXPECT_EQ(second.gate, permission::GateMode::Yolo) << "the pinned mode holds";
  EXPECT_EQ(second.name(), "yolo");
  EXPECT_EQ(stored()->mode, "yolo");

  // Settings that could not be read at the start of the turn: the default decides.
  pool_->acquire()->execute("DELETE FROM conversation_settings");
  const TurnMode unread = decide(request(), std::nullopt, cancel);
  EXPECT_EQ(unread.gate, permission::GateMode::Ask);
  EXPECT_EQ(stored()->mode, "ask");
}

TEST_F(PermissionModeTest, AnAutoTurnWithoutAnEligibleJudgeRunsInAskAndKeepsAutoStored) {
  pool_->acquire()->execute(
      "INSERT INTO conversation_settings (conversation_id, permission_mode, updated_at) VALUES (?, 'auto', 't')",
      conversation_);
  qm::test::LogCapture logs;
  rt::CancellationToken cancel;
  auto req = request();
  req.model.base_url = "http://127.0.0.1:1";  // nothing answers: the probe rejects the judge
  auto settings = db::load_conversation_settings(*pool_->acquire(), conversation_);
  const TurnMode mode = decide(req, settings, cancel);
  EXPECT_EQ(mode.gate, permission::GateMode::Ask);
  EXPECT_EQ(mode.name(), "ask");
  EXPECT_FALSE(mode.judge);
  EXPECT_EQ(stored()->mode, "auto");
  const std::string text = logs.text();
  const auto resolved = text.find("🛡️ [agent_streaming] auto resolved to Ask (judge lmstudio/m)\n");
  const auto mode_line = text.find("🛡️ [agent_streaming] Permission mode: Ask\n");
  ASSERT_NE(resolved, std::string::npos) << text;
  ASSERT_NE(mode_line, std::string::npos) << text;
  EXPECT_LT(resolved, mode_line);
}

TEST_F(PermissionModeTest, TheReviewerReadsTheLastFortyMessagesThenTheTurnsText) {
  // 44 earlier messages: a user text and a reply with two tool calls, 22 times over, plus a
  // note of another sender that gives nothing.
  for (int i = 0; i < 22; ++i) {
    message("user", "ask " + std::to_string(i));
    auto reply = message("assistant", "the reply's own text " + std::to_string(i));
    tool_call(reply.id, "read", json{{"path", "/f" + std::to_string(i)}}.dump(), 1);
    tool_call(reply.id, "bash", i == 21 ? std::optional<std::string>("not json {") : std::nullopt, 2);
  }
  message("system", "a note");
  auto turn_message = message("user", "the turn's question");

  auto conn = pool_->acquire();
  auto items = load_review_history(&*conn, conversation_, turn_message.id, "the turn's question");
  // The last 40 of the 45 earlier messages: from the reply of round 2 on.
  std::vector<review::TranscriptItem> expected;
  for (int i = 2; i < 22; ++i) {
    if (i > 2) expected.push_back(review::TranscriptUser{"ask " + std::to_string(i)});
    expected.push_back(review::TranscriptToolInput{"read", json{{"path", "/f" + std::to_string(i)}}});
    expected.push_back(review::TranscriptToolInput{"bash", nullptr});
  }
  expected.push_back(review::TranscriptUser{"the turn's question"});
  ASSERT_EQ(items.size(), expected.size());
  EXPECT_EQ(items, expected);

  // Without a database the reviewer still reads the turn's own text.
  EXPECT_EQ(load_review_history(nullptr, conversation_, turn_message.id, "only this"),
            std::vector<review::TranscriptItem>{review::TranscriptUser{"only this"}});
}

}  // namespace
}  // namespace qm::chat
