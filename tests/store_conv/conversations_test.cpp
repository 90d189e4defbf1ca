// Conversations with their preview, titles, ids, and participants (including removal and
// adding again).

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/store_conv/fixture.h"

namespace qm::db::testing {
namespace {

// Checks how conversations and participants are written and read back, on the migrated database
// that the fixture opens for each test. Preview and list cases set times and ids directly with
// SQL, so their expected order does not hang on the clock. The tests then read through the store
// functions and compare whole values. Refusals come in two kinds: StoreError when the store turns
// a request down, DbError when a rule of the database does.
class ConversationsTest : public StoreTest {};

TEST_F(ConversationsTest, LastMessagePreviewTable) {
  struct Case {
    const char* name;
    const char* active;  // active_message_id, nullptr for NULL
    bool delete_active;
    // An empty string and nullopt differ here: "" means a preview exists and is empty.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"live active message wins over newer branches", "a", false, "active text"},
      {"no active message: newest live on any branch (greater id on a tie)", nullptr, false, "newest z"},
      {"deleted active message: newest live", "a", true, "newest z"},
      {"active message of another conversation: newest live", "other", false, "newest z"},
      {"empty active text is kept, not replaced", "e", false, ""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string c = conversation();
    const std::string d = conversation();
    // The times set up each case. y and z share second 05, so only the greater id makes z the
    // newest. e is the oldest, so its empty text can show only by being active. other, at second
    // 09, is newer than all of them but belongs to d, so a preview that ignored the conversation
    // would show "other text".
    raw_message("a", c, std::nullopt, "2026-01-01T00:00:01+00:00", "active text");
    raw_message("e", c, std::nullopt, "2026-01-01T00:00:00+00:00", "");
    raw_message("y", c, std::nullopt, "2026-01-01T00:00:05+00:00", "newest y");
    raw_message("z", c, std::nullopt, "2026-01-01T00:00:05+00:00", "newest z");
    raw_message("other", d, std::nullopt, "2026-01-01T00:00:09+00:00", "other text");
    if (t.active)
      db().execute("UPDATE conversations SET active_message_id = ? WHERE id = ?", std::string(t.active), c);
    // A case that sets delete_active must also name an active message, since a null pointer cannot
    // become the id string.
    if (t.delete_active) soft_delete("messages", t.active);
    auto conv = load_conversation(db(), c);
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->last_message, t.expected);
    // Rows are really removed, because the next case inserts the same fixed ids and soft-deleted
    // rows would still hold them.
    db().execute("DELETE FROM messages");
  }
}

TEST_F(ConversationsTest, JsonLeavesOutAbsentKeysAndDeletedIsAbsent) {
  const std::string c = conversation("Empty");
  auto conv = load_conversation(db(), c);
  ASSERT_TRUE(conv);
  EXPECT_FALSE(conv->last_message);
  // Comparing the dumped text pins the order of the keys as well as the absence of last_message
  // and active_message_id.
  EXPECT_EQ(conv->to_json().dump(), "{\"id\":\"" + c + "\",\"title\":\"Empty\",\"created_at\":\"" +
                                        conv->created_at + "\",\"updated_at\":\"" +
                                        conv->updated_at + "\"}");
  Message m = add(c, "hi");
  auto with = load_conversation(db(), c)->to_json();
  // back() is the value of the last key, so the preview has to be written last.
  EXPECT_EQ(with.back(), "hi");
  EXPECT_EQ(with["active_message_id"], m.id);

  Conversation renamed = save_conversation_title(db(), c, "Renamed");
  EXPECT_EQ(renamed.title, "Renamed");
  EXPECT_EQ(renamed.last_message, "hi");
  // Equality is allowed because both stamps can fall within the same clock tick.
  EXPECT_GE(renamed.updated_at, m.created_at);
  // The inner handler checks the text and throws again, so that EXPECT_THROW still sees the type.
  EXPECT_THROW(
      {
        try {
          save_conversation_title(db(), "missing", "x");
        } catch (const StoreError& e) {
          EXPECT_STREQ(e.what(), "Conversation not found");
          throw;
        }
      },
      StoreError);

  soft_delete("conversations", c);
  EXPECT_FALSE(load_conversation(db(), c));
  // A soft-deleted conversation is refused just like an id that was never there.
  EXPECT_THROW(save_conversation_title(db(), c, "again"), StoreError);
}

TEST_F(ConversationsTest, VisibleListAndConversationIds) {
  const std::string a = conversation("A");
  conversation("__translation__");
  const std::string b = conversation("B");
  // A far-future time puts A first whatever the clock gave B; the list runs from the latest
  // updated_at down.
  db().execute("UPDATE conversations SET updated_at = '2030-01-01T00:00:00+00:00' WHERE id = ?", a);
  auto list = fetch_visible_conversations(db());
  // Three conversations were made, but the one titled __translation__ is not listed.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a);
  EXPECT_EQ(list[1].id, b);

  struct IdCase {
    std::string id;
    const char* error;  // nullptr: accepted
  };
  const std::string v7 = "0190B8A2-7C3E-7D4F-8A1B-2C3D4E5F6A7B";
  // The first two ids differ in their last digit (b and c), so both can be inserted. The third
  // parses without hyphens but has 4 as its version digit where v7 has 7; the fourth does not
  // parse at all.
  const IdCase ids[] = {
      {v7, nullptr},
      {"{0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7c}", nullptr},
      {"0190b8a27c3e4d4f8a1b2c3d4e5f6a7b", "Conversation id 0190b8a27c3e4d4f8a1b2c3d4e5f6a7b is not a UUID v7"},
      {"xyz", "Invalid conversation id xyz: "},
  };
  for (const auto& t : ids) {
    if (!t.error) {
      Conversation c = insert_conversation(db(), "T", t.id);
      std::string lower;
      // The stored form is lower case without braces, whichever accepted spelling came in.
      for (char ch : t.id)
        if (ch != '{' && ch != '}') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(c.id, lower);
    } else {
      try {
        insert_conversation(db(), "T", t.id);
        ADD_FAILURE() << t.id;
      } catch (const StoreError& e) {
        // rfind at position 0 is a prefix test, which leaves any detail after the expected text
        // open.
        EXPECT_EQ(std::string(e.what()).rfind(t.error, 0), 0u) << e.what();
      }
    }
  }
  // The same id again is refused by the database.
  EXPECT_THROW(insert_conversation(db(), "T", v7), DbError);
}

TEST_F(ConversationsTest, ParticipantsAddRemoveAndAddAgain) {
  const std::string c = conversation();
  CreateConversationParticipantRequest assistant{c, "assistant", std::string("asst-1"), std::string("Helper")};
  CreateConversationParticipantRequest user{c, "user", std::string("quillmere.user.self"), std::nullopt};
  auto p1 = insert_participant(db(), assistant);
  auto p2 = insert_participant(db(), user);
  EXPECT_EQ(p1.role, "member");
  EXPECT_EQ(p1.status, "active");
  EXPECT_EQ(p1.display_name, "Helper");

  // The same live participant twice: the uniqueness rule refuses it.
  try {
    insert_participant(db(), assistant);
    FAIL();
  } catch (const DbError& e) {
    EXPECT_TRUE(e.is_unique_violation());
  }
  // Two of one type without participant id do not collide.
  CreateConversationParticipantRequest anon{c, "model", std::nullopt, std::nullopt};
  // SQLite treats NULLs in a unique index as distinct, so the missing participant id keeps these
  // two rows apart.
  insert_participant(db(), anon);
  insert_participant(db(), anon);

  // Removed, then added again: live again (same row), with fresh values.
  soft_delete("conversation_participants", p1.id);
  // Four rows went in and one was removed: the user and the two models remain.
  ASSERT_EQ(load_participants(db(), c).size(), 3u);
  CreateConversationParticipantRequest again{c, "assistant", std::string("asst-1"), std::string("Renamed")};
  auto back = insert_participant(db(), again);
  EXPECT_EQ(back.id, p1.id);
  EXPECT_EQ(back.display_name, "Renamed");
  EXPECT_EQ(back.role, "member");
  EXPECT_EQ(back.status, "active");
  EXPECT_FALSE(back.left_at);
  auto all = load_participants(db(), c);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.front().id, p2.id);  // oldest joined_at first; the revived one joined last
  EXPECT_EQ(all.back().id, p1.id);
  // A participant of every status is listed.
  db().execute("UPDATE conversation_participants SET status = 'left' WHERE id = ?", p2.id);
  EXPECT_EQ(load_participants(db(), c).size(), 4u);

  auto j = back.to_json();
  // Unlike a conversation, a participant keeps its empty fields in the JSON: metadata is present
  // as null and counts among the eleven keys.
  EXPECT_EQ(j.size(), 11u);
  EXPECT_TRUE(j["metadata"].is_null());
  EXPECT_EQ(j.begin().key(), "id");
}

}  // namespace
}  // namespace qm::db::testing
