// Creating messages in the tree: parent choice, the shown leaf, and the one-transaction write.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/db/conversations/segment.h"
#include "tests/store_conv/fixture.h"

namespace qm::db::testing {
namespace {

// Runs message creation against the fixture's database and reads the rows back with SQL.
// insert_message, or add from the fixture, picks the parent, writes the message with its search
// index row, and moves the conversation's active_message_id to the new message. The tests turn on
// that pointer: it steers the next message's parent, and resolve_active_leaf repairs it when it no
// longer names a live message but another one exists. Awkward states are built beforehand with
// raw_message, soft_delete or direct UPDATEs. Two tests wrap inserts in a caller's Transaction to
// see what survives a rollback or a caught failure.
class MessageTreeTest : public StoreTest {};

struct Seed {
  const char* id;
  const char* conversation;  // "C", "D" or nullptr
  const char* created_at;
  bool deleted = false;
};

// One row of the table: the stored state, the request, and either the parent it must get or the
// refusal text. When expected_error is set, expected_parent is not looked at.
struct ParentCase {
  const char* name;
  std::vector<Seed> seeds;
  const char* active;                    // active_message_id of C, nullptr for NULL
  const char* request_conversation;      // "C" or nullptr
  // Three meanings: nullopt lets the store choose from the leaf or the newest live message, an
  // empty string asks for a root, and other text names the parent, which must be live and in the
  // same conversation.
  std::optional<std::string> parent_id;  // the request's parent_id
  std::optional<std::string> expected_parent;
  const char* expected_error = nullptr;  // the refusal text, when refused
};

TEST_F(MessageTreeTest, ParentChoiceTable) {
  // m2 is one second newer than m1, so a case with m1 as the active leaf shows that the pointer
  // wins over recency.
  const std::vector<Seed> two = {{"m1", "C", "2026-01-01T00:00:01+00:00"},
                                 {"m2", "C", "2026-01-01T00:00:02+00:00"}};
  const std::vector<ParentCase> cases = {
      {"active leaf is live: it is the parent", two, "m1", "C", std::nullopt, "m1"},
      {"no active leaf: newest live message", two, nullptr, "C", std::nullopt, "m2"},
      {"active leaf soft-deleted: newest live message",
       {{"m1", "C", "2026-01-01T00:00:01+00:00"}, {"m2", "C", "2026-01-01T00:00:02+00:00", true}},
       "m2", "C", std::nullopt, "m1"},
      {"active leaf of another conversation: newest live message",
       {{"m1", "C", "2026-01-01T00:00:01+00:00"}, {"x1", "D", "2026-01-01T00:00:09+00:00"}},
       "x1", "C", std::nullopt, "m1"},
      {"equal times: the greater id is newest",
       {{"m1", "C", "2026-01-01T00:00:01+00:00"}, {"m9", "C", "2026-01-01T00:00:01+00:00"}},
       nullptr, "C", std::nullopt, "m9"},
      {"no live message: a root", {{"m1", "C", "2026-01-01T00:00:01+00:00", true}}, nullptr, "C",
       std::nullopt, std::nullopt},
      {"empty parent id: a root even with a live leaf", two, "m2", "C", std::string(""),
       std::nullopt},
      {"named parent starts a sibling branch", two, "m2", "C", std::string("m1"), "m1"},
      {"named parent of another conversation is refused",
       {{"m1", "C", "2026-01-01T00:00:01+00:00"}, {"x1", "D", "2026-01-01T00:00:02+00:00"}}, "m1",
       "C", std::string("x1"), std::nullopt, "Parent message x1 is not a live message of conversation C"},
      {"named parent soft-deleted is refused",
       {{"m1", "C", "2026-01-01T00:00:01+00:00", true}}, nullptr, "C", std::string("m1"),
       std::nullopt, "Parent message m1 is not a live message of conversation C"},
      {"named parent that does not exist is refused", two, "m2", "C", std::string("nope"),
       std::nullopt, "Parent message nope is not a live message of conversation C"},
      {"no conversation: parent without conversation accepted",
       {{"n1", nullptr, "2026-01-01T00:00:01+00:00"}}, nullptr, nullptr, std::string("n1"), "n1"},
      {"no conversation: parent of a conversation refused", two, "m2", nullptr,
       std::string("m1"), std::nullopt, "Parent message m1 is not a live message of conversation unknown"},
      {"no conversation, no parent: a root", two, "m2", nullptr, std::nullopt, std::nullopt},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seed ids such as m1 come back in many cases, and a refused case expects an index count of
    // exactly 0, so rows left by an earlier case would spoil later ones.
    db().execute("DELETE FROM messages");
    db().execute("DELETE FROM messages_fts");
    db().execute("DELETE FROM conversations");
    const std::string C = conversation("C");
    const std::string D = conversation("D");
    // Turns the table's tags into the ids made for this round. A null tag gives nullopt, a message
    // outside any conversation.
    auto conv = [&](const char* tag) -> std::optional<std::string> {
      if (!tag) return std::nullopt;
      return std::string(tag) == "C" ? C : D;
    };
    for (const auto& s : c.seeds) {
      // Seeds get no parent and a fixed created_at. Deletion is a second step on the stored row,
      // so a deleted seed still exists and can still be pointed at.
      raw_message(s.id, conv(s.conversation), std::nullopt, s.created_at);
      if (s.deleted) soft_delete("messages", s.id);
    }
    // Written directly, after the seeds, so the pointer can name a deleted message or one of
    // conversation D, such as x1.
    if (c.active)
      db().execute("UPDATE conversations SET active_message_id = ? WHERE id = ?",
                     std::string(c.active), C);

    CreateMessageRequest req;
    req.conversation_id = conv(c.request_conversation);
    req.parent_id = c.parent_id;
    req.sender_type = "user";
    req.content = "新消息 new message";
    // The seeds are already in the table, so a refusal is checked against this count and not
    // against zero.
    const auto before = db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages");

    if (c.expected_error) {
      std::string expected = c.expected_error;
      // The last capital C in the text is the tag, so "conversation C" ends with the real id.
      // Without a conversation the text ends in "unknown" and has no capital C: rfind would give
      // npos and replace would throw, hence the condition.
      if (c.request_conversation) expected.replace(expected.rfind('C'), 1, C);
      try {
        insert_message(db(), req);
        // FAIL returns from the test, so a wrongly accepted insert also ends the cases after it.
        FAIL() << "insert was accepted";
      } catch (const StoreError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
      EXPECT_EQ(db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages"), before);
      EXPECT_EQ(db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts"), 0);
      continue;
    }

    Message m = insert_message(db(), req);
    // nullopt on both sides means the message became a root.
    EXPECT_EQ(m.parent_id, c.expected_parent);
    EXPECT_EQ(m.conversation_id, req.conversation_id);
    EXPECT_EQ(m.content, req.content);
    // Exactly one index row, with the segmented text and the conversation (or "").
    auto fts = db().query("SELECT content, conversation_id FROM messages_fts WHERE message_id = ?",
                            m.id);
    // ASSERT and not EXPECT, because the next lines index fts[0].
    ASSERT_EQ(fts.size(), 1u);
    EXPECT_EQ(fts[0].get<std::string>("content"), segment_for_search(req.content));
    EXPECT_EQ(fts[0].get<std::string>("conversation_id"), req.conversation_id.value_or(""));
    // A message without a conversation has no leaf to move. With one, updated_at must equal the
    // message's created_at to the character, so both have to carry the same time value.
    if (req.conversation_id) {
      EXPECT_EQ(active_of(*req.conversation_id), m.id);
      EXPECT_EQ(db().query_scalar<std::string>("SELECT updated_at FROM conversations WHERE id = ?",
                                                  *req.conversation_id),
                m.created_at);
    }
  }
}

// The first message goes in while the index still exists. It leaves one row and a leaf that the
// failed second write must not disturb.
TEST_F(MessageTreeTest, MessageIndexRowAndLeafAreOneTransaction) {
  const std::string c = conversation();
  Message first = add(c, "first");
  // Without the index table the index write fails: the message row and the leaf move must
  // not be left behind.
  db().execute("DROP TABLE messages_fts");
  EXPECT_THROW(add(c, "second"), DbError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", c), 1);
  EXPECT_EQ(active_of(c), first.id);
}

// Many messages in one caller transaction land together, each with its index row, the leaf
// on the last; a rollback of the caller's transaction takes them all back.
TEST_F(MessageTreeTest, MessagesInsideACallersTransactionLandWithIt) {
  const std::string c = conversation();
  // The rollback pass comes first and leaves the conversation empty, so the commit pass can expect
  // exactly 20 rows. In the other order the rollback pass would still find the 20 committed ones.
  for (bool commit : {false, true}) {
    // Declared outside the inner block, so the ids can be compared after the transaction has
    // ended.
    std::vector<Message> made;
    {
      // Leaving the block without commit rolls back in the destructor; that is the false pass.
      Transaction tx(db());
      // The calls share one open transaction, and each add has to see the leaf moved by the one
      // before it, although nothing is committed yet.
      for (int i = 0; i < 20; ++i) made.push_back(add(c, "batch word" + std::to_string(i)));
      if (commit) tx.commit();
    }
    const std::int64_t expected = commit ? 20 : 0;
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", c), expected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE conversation_id = ?", c), expected);
    if (commit) {
      EXPECT_EQ(active_of(c), made.back().id);
      // Starts at 1 because made[0] has no predecessor in the batch. The result is one chain, not
      // 20 siblings.
      for (std::size_t i = 1; i < made.size(); ++i) EXPECT_EQ(made[i].parent_id, made[i - 1].id);
    } else {
      EXPECT_EQ(active_of(c), std::nullopt);
    }
  }
}

// A message that fails half-way inside a caller's transaction (its row and index row are
// written, the leaf update is refused) can never be committed half: the caller's commit fails
// and leaves nothing. A refused parent writes nothing, and a caller's savepoint around the
// call lets the caller go on; in both the caller's other messages land.
TEST_F(MessageTreeTest, AFailedMessageInsideACallersTransactionLeavesNoHalf) {
  const std::string c = conversation();
  // RAISE(ABORT) undoes just the failing UPDATE and keeps the transaction open, so the message and
  // index rows written before it stay pending. Setting the pointer to NULL does not fire the
  // trigger, so the reset in the loop below works.
  db().exec_script(
      "CREATE TEMP TRIGGER refuse_leaf BEFORE UPDATE OF active_message_id ON main.conversations\n"
      "WHEN NEW.active_message_id IN (SELECT id FROM messages WHERE content = 'poison')\n"
      "BEGIN SELECT RAISE(ABORT, 'leaf refused'); END");
  // HalfWay fails directly in the caller's transaction, HalfWayInSavepoint fails inside a nested
  // one, and BadParent is refused before a row is written.
  enum class Kind { HalfWay, HalfWayInSavepoint, BadParent };
  for (Kind kind : {Kind::HalfWay, Kind::HalfWayInSavepoint, Kind::BadParent}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The kinds share one conversation, so rows and leaf are reset to let the counts below be
    // exact.
    db().execute("DELETE FROM messages_fts");
    db().execute("UPDATE conversations SET active_message_id = NULL");
    db().execute("DELETE FROM messages");
    std::string kept;
    {
      Transaction tx(db());
      kept = add(c, "kept").id;
      try {
        if (kind == Kind::BadParent) {
          add(c, "orphan", std::string("no-such-parent"));
        } else if (kind == Kind::HalfWayInSavepoint) {
          // A nested Transaction acts as a savepoint. The exception skips sp.commit(), and sp's
          // destructor undoes the poison rows before the catch block runs, which leaves the outer
          // transaction fit to commit.
          Transaction sp(db());
          add(c, "poison");
          sp.commit();
        } else {
          add(c, "poison");
        }
        // Does not stop the test, so the commit and the counts are still checked.
        ADD_FAILURE() << "the write went through";
      } catch (const std::exception&) {
      }
      // The exception was swallowed, as a careless caller might do, yet the commit must still
      // refuse. That refusal also costs the "kept" message, so 0 rows remain instead of 1.
      if (kind == Kind::HalfWay) {
        EXPECT_THROW(tx.commit(), DbError);
      } else {
        tx.commit();
      }
    }
    const std::int64_t left = kind == Kind::HalfWay ? 0 : 1;
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", c), left);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE conversation_id = ?", c), left);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE content = ?", "poison"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE content = ?", "poison"), 0);
    EXPECT_EQ(active_of(c), left ? std::optional<std::string>(kept) : std::nullopt);
  }
}

TEST_F(MessageTreeTest, ResolveActiveLeafRepairsAndKeeps) {
  const std::string c = conversation();
  // A root with two children of the same time, so b and z can be told apart by id alone.
  raw_message("a", c, std::nullopt, "2026-01-01T00:00:01+00:00");
  raw_message("b", c, "a", "2026-01-01T00:00:02+00:00");
  raw_message("z", c, "a", "2026-01-01T00:00:02+00:00");

  // NULL pointer: repaired to the newest (equal times: greatest id) and written back.
  EXPECT_EQ(resolve_active_leaf(db(), c), "z");
  EXPECT_EQ(active_of(c), "z");

  // A live pointer stays, even when it is not the newest.
  db().execute("UPDATE conversations SET active_message_id = 'b' WHERE id = ?", c);
  EXPECT_EQ(resolve_active_leaf(db(), c), "b");

  // A pointer to a deleted message is repaired.
  soft_delete("messages", "b");
  EXPECT_EQ(resolve_active_leaf(db(), c), "z");
  EXPECT_EQ(active_of(c), "z");

  // With no live message nothing is found and the stale pointer stays stored.
  soft_delete("messages", "a");
  soft_delete("messages", "z");
  EXPECT_EQ(resolve_active_leaf(db(), c), std::nullopt);
  EXPECT_EQ(active_of(c), "z");

  // Unknown conversation; and a broken database never makes it fail.
  EXPECT_EQ(resolve_active_leaf(db(), "missing"), std::nullopt);
  db().execute("DROP TABLE messages_fts");
  // The lookup now hits a missing table. The result must be nullopt, not an exception.
  db().execute("ALTER TABLE messages RENAME TO messages_gone");
  EXPECT_EQ(resolve_active_leaf(db(), c), std::nullopt);
}

TEST_F(MessageTreeTest, LoadMessageAndIds) {
  const std::string c = conversation();
  Message m = add(c, "hello");
  auto loaded = load_message(db(), m.id);
  ASSERT_TRUE(loaded);
  // The record returned by the insert must equal the one read back from the table.
  EXPECT_EQ(*loaded, m);
  EXPECT_EQ(loaded->to_json().dump(),
            "{\"id\":\"" + m.id + "\",\"conversation_id\":\"" + c +
                "\",\"parent_id\":null,\"sender_type\":\"user\",\"sender_id\":null,"
                "\"content\":\"hello\",\"tokens\":null,\"created_at\":\"" + m.created_at + "\"}");
  soft_delete("messages", m.id);
  // A deleted message loads as empty; it does not throw.
  EXPECT_FALSE(load_message(db(), m.id));
  EXPECT_EQ(std::string(message_not_found_error("x").what()), "Message not found: x");

  struct IdCase {
    std::optional<std::string> in;
    bool ok;
  };
  // Accepted are the hyphenated form, 32 bare hex digits in capitals, braces, and the urn:uuid:
  // prefix. Refused are short text, a last group one digit short, a final g, which is no hex
  // digit, and an underscore in place of the first hyphen.
  const IdCase ids[] = {
      {"0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b", true},
      {"0190B8A27C3E7D4F8A1B2C3D4E5F6A7B", true},
      {"{0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b}", true},
      {"urn:uuid:0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b", true},
      {"abc", false},
      {"0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7", false},
      {"0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7g", false},
      {"0190b8a2_7c3e-7d4f-8a1b-2c3d4e5f6a7b", false},
  };
  for (const auto& t : ids) {
    if (t.ok) {
      EXPECT_EQ(normalize_message_id(t.in), *t.in);  // kept exactly as sent
    } else {
      try {
        normalize_message_id(t.in);
        ADD_FAILURE() << *t.in;
      } catch (const StoreError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid message id: " + *t.in);
      }
    }
  }
  std::string fresh = normalize_message_id(std::nullopt);
  EXPECT_EQ(fresh.size(), 36u);
  // In the 8-4-4-4-12 layout the hyphens sit at 8, 13, 18 and 23, so index 14 is the version
  // digit: a fresh id is a version 7 UUID.
  EXPECT_EQ(fresh[14], '7');
}

}  // namespace
}  // namespace qm::db::testing
