// What the conversation commands do to the running state beside the database: a deletion
// cancels the conversation's generation, ends its shell session and forgets its grants; the
// tree-rewriting commands refuse to run during a generation; a changed permission mode drops
// the grants.

#include <gtest/gtest.h>

#include "src/commands/conversation_settings/settings.h"
#include "src/commands/conversations/conversations.h"
#include "src/commands/messages/messages.h"
#include "src/db/sqlite/init.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace qm::commands {
namespace {

// Builds the AppState by hand and calls the command functions on it directly, so a test can plant
// a generation, a shell session or a grant and then look at the same objects. Members are
// destroyed in reverse order: the state goes first, then the environment guard, and the folder
// that both use goes last.
struct ConversationRunState : ::testing::Test {
  qm::test::TempFolder dir;
  qm::test::EnvGuard data_home{"XDG_DATA_HOME", (dir / "data").string()};
  state::AppState st;

  void SetUp() override {
    st.db = db::init_database((dir / "data.db").string());
    st.active_generations = std::make_shared<state::ActiveGenerations>();
    st.bash_sessions = std::make_shared<state::BashSessionManager>();
    st.session_grants = std::make_shared<state::SessionGrants>();
  }
  std::string conversation() { return create_conversation(st, {std::nullopt, "c"}).id; }
  db::Message message(const std::string& c) {
    db::CreateMessageRequest req;
    req.conversation_id = c;
    req.sender_type = "user";
    req.content = "hello";
    return create_message(st, req);
  }
};

TEST_F(ConversationRunState, DeleteCancelsTheGenerationEndsTheShellAndForgetsGrants) {
  std::string c = conversation();
  std::string other = conversation();
  std::stop_source token;
  // Copies of a std::stop_source share one stop state, so a stop requested through the registry
  // shows in the local token below.
  ASSERT_TRUE(st.active_generations->try_register(c, token));
  st.bash_sessions->session_slot(c);
  // The second conversation is the control: its session, grants and row must outlive the deletion,
  // which shows that clean-up goes by id.
  st.bash_sessions->session_slot(other);
  st.session_grants->grants[c] = {"bash:ls"};
  st.session_grants->grants[other] = {"bash:ls"};
  // Lies under the folder that the fixture put in XDG_DATA_HOME. It is created first so that its
  // absence after the deletion means something.
  auto outputs = dir.path() / "data" / "app.quillmere.desktop" / "tool-outputs" / c;
  std::filesystem::create_directories(outputs);

  delete_conversation(st, c);
  EXPECT_TRUE(token.stop_requested());
  EXPECT_FALSE(st.bash_sessions->has_entry(c));
  EXPECT_TRUE(st.bash_sessions->has_entry(other));
  EXPECT_FALSE(st.session_grants->grants.contains(c));
  EXPECT_TRUE(st.session_grants->grants.contains(other));
  EXPECT_FALSE(std::filesystem::exists(outputs));
  EXPECT_FALSE(get_conversation(st, c));
  EXPECT_TRUE(get_conversation(st, other));
}

TEST_F(ConversationRunState, TreeRewritesWaitForTheRunningGeneration) {
  std::string c = conversation();
  auto m = message(c);
  ASSERT_TRUE(st.active_generations->try_register(c, std::stop_source()));
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one braced list.
  for (auto run : {+[](state::AppState& s, const std::string& c, const std::string& m) { set_active_message(s, c, m); },
                   +[](state::AppState& s, const std::string& c, const std::string& m) { delete_messages_from(s, c, m); }}) {
    try {
      run(st, c, m.id);
      ADD_FAILURE() << "ran during a generation";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "A generation is already running for this conversation");
    }
  }
  // The refused deletion must leave the message in place, so the check for a running generation
  // has to come before any write.
  EXPECT_EQ(list_messages_by_conversation(st, c, std::nullopt, std::nullopt, std::nullopt).size(), 1u);
}

TEST_F(ConversationRunState, ChangedPermissionModeDropsGrantsTheSameModeKeepsThem) {
  std::string c = conversation();
  auto mode = get_conversation_settings(st, c).permission_mode;
  st.session_grants->grants[c] = {"grant"};
  db::UpdateConversationSettingsRequest same;
  same.permission_mode = mode;
  update_conversation_settings(st, c, same);
  EXPECT_TRUE(st.session_grants->grants.contains(c));
  db::UpdateConversationSettingsRequest other;
  // Picks a mode that differs from the stored one whatever the default is: Yolo becomes Ask, and
  // anything else becomes Yolo.
  other.permission_mode = mode == db::PermissionMode::Yolo ? db::PermissionMode::Ask : db::PermissionMode::Yolo;
  update_conversation_settings(st, c, other);
  EXPECT_FALSE(st.session_grants->grants.contains(c));
  // A failed save drops nothing.
  st.session_grants->grants["missing"] = {"grant"};
  // No conversation has this id, so the save throws. Grants may be dropped only after the save has
  // succeeded.
  EXPECT_THROW(update_conversation_settings(st, "missing", other), std::exception);
  EXPECT_TRUE(st.session_grants->grants.contains("missing"));
}

}  // namespace
}  // namespace qm::commands
