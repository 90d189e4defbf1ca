// Message tree commands through the headless bridge: the active branch with its pages, branch
// points, switching, subtree deletes and clearing.

#include <gtest/gtest.h>

#include "tests/commands/bridge.h"

namespace qm::testing {
namespace {

// Keeps the order of the answer, so comparing with a list checks the sequence as well as the
// texts.
std::vector<std::string> contents(const json& messages) {
  std::vector<std::string> out;
  for (auto& m : messages) out.push_back(m["content"]);
  return out;
}

// Messages made without a parent go under the active one, so the five form a single chain and the
// whole conversation is one branch.
TEST(MessageCommands, BranchPagesWithLimitsAndCursors) {
  auto& b = Bridge::get();
  std::string c = b.conversation();
  std::vector<json> m;
  for (const char* text : {"one", "two", "three", "four", "five"}) m.push_back(b.message(c, text));
  // Merges a case's arguments over the conversation id and returns the whole answer, since some
  // callers need the status and others the error text.
  auto list = [&](json extra) {
    json args = {{"conversationId", c}};
    args.update(extra);
    return b.call("list_messages_by_conversation", args);
  };
  struct Case {
    json args;
    std::vector<std::string> want;
  };
  // A page holds the newest messages before the cursor but lists them oldest first: limit 2 before
  // "four" (m[3]) gives "two", "three". Zero and negative limits give an empty page, and null
  // counts as not given. The first case needs json::object(), because an empty {} would be a null
  // value, which update() rejects.
  const Case cases[] = {
      {json::object(), {"one", "two", "three", "four", "five"}},
      {{{"limit", 2}}, {"four", "five"}},
      {{{"limit", 0}}, {}},
      {{{"limit", -3}}, {}},
      {{{"limit", 99}}, {"one", "two", "three", "four", "five"}},
      {{{"limit", 2}, {"beforeCreatedAt", m[3]["created_at"]}, {"beforeId", m[3]["id"]}}, {"two", "three"}},
      {{{"limit", nullptr}, {"beforeCreatedAt", nullptr}}, {"one", "two", "three", "four", "five"}},
  };
  for (const auto& cs : cases) {
    auto a = list(cs.args);
    // Stops the test on a refusal: its answer is an error string, which contents() cannot walk as
    // messages.
    ASSERT_EQ(a.status, 200) << cs.args << a.value;
    EXPECT_EQ(contents(a.value), cs.want) << cs.args;
  }
  EXPECT_EQ(list({{"limit", 2}, {"beforeId", m[3]["id"]}}).value,
            "before_created_at and before_id must be passed together");
  // Here the limit is missing as well, yet the answer is about the incomplete cursor, so that
  // check comes first.
  EXPECT_EQ(list({{"beforeCreatedAt", m[3]["created_at"]}}).value,
            "before_created_at and before_id must be passed together");
  // A complete cursor without a limit is refused instead of returning everything before it.
  EXPECT_EQ(list({{"beforeCreatedAt", m[3]["created_at"]}, {"beforeId", m[3]["id"]}}).value,
            "list_messages_by_conversation: `before` requires `limit`");
  // A fractional limit is refused, not rounded down to 1.
  EXPECT_EQ(list({{"limit", 1.5}}).value,
            "invalid args `limit` for command `list_messages_by_conversation`: invalid type: floating point `1.5`, "
            "expected i64");
  // An unknown conversation reads as an empty one, not as an error.
  EXPECT_EQ(b.ok("list_messages_by_conversation", {{"conversationId", "none"}}), json::array());
  // Equal created_at: the smaller id counts as older.
  EXPECT_EQ(contents(list({{"limit", 5}, {"beforeCreatedAt", m[2]["created_at"]}, {"beforeId", m[2]["id"]}}).value),
            (std::vector<std::string>{"one", "two"}));
}

TEST(MessageCommands, CreateMessageParentsAndRecord) {
  auto& b = Bridge::get();
  std::string c = b.conversation();
  auto a = b.message(c, "a");
  auto x = b.message(c, "x");
  EXPECT_EQ(x["parent_id"], a["id"]);
  EXPECT_EQ(b.ok("get_conversation", {{"id", c}})["active_message_id"], x["id"]);
  // The explicit parent puts this beside x, under a, and the new message becomes the active one
  // although it starts another branch.
  auto sib = b.message(c, "sibling", a["id"].get<std::string>());
  EXPECT_EQ(sib["parent_id"], a["id"]);
  EXPECT_EQ(b.ok("get_conversation", {{"id", c}})["active_message_id"], sib["id"]);
  // An empty parent string asks for a new root. Leaving the parent out would have put the message
  // under the active one.
  auto root = b.message(c, "new root", std::string());
  EXPECT_TRUE(root["parent_id"].is_null());
  // The request may also be an array, read by position. The checks on tokens and sender_id would
  // fail if those places shifted.
  auto full = b.ok("create_message", {{"req", json::array({c, nullptr, "assistant", "bot", "hi", 7})}});
  EXPECT_EQ(full["tokens"], 7);
  EXPECT_EQ(full["sender_id"], "bot");
  // Without a conversation the message is still stored, with a null conversation_id.
  auto orphan = b.ok("create_message", {{"req", {{"sender_type", "user"}, {"content", "lonely"}}}});
  EXPECT_TRUE(orphan["conversation_id"].is_null());

  std::string other = b.conversation();
  std::string foreign = b.message(other, "elsewhere")["id"];
  // Counts the whole table, not one conversation, so a row written anywhere by the refused call
  // would show. The foreign parent is a live message, but of another conversation.
  auto before = b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages");
  EXPECT_EQ(b.err("create_message", {{"req", {{"conversation_id", c}, {"parent_id", foreign},
                                              {"sender_type", "user"}, {"content", "no"}}}}),
            "Parent message " + foreign + " is not a live message of conversation " + c);
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages"), before);
  EXPECT_EQ(b.err("create_message", {{"req", {{"conversation_id", c}, {"sender_type", "user"}}}}),
            "invalid args `req` for command `create_message`: missing field `content`");
}

TEST(MessageCommands, SiblingGroupsAndSwitchingBranches) {
  auto& b = Bridge::get();
  std::string c = b.conversation();
  EXPECT_EQ(b.ok("get_sibling_groups", {{"conversationId", c}}), json::array());
  // The tree has two roots, r1 and r2. Under r1 are a, b and c, and under a is a1 alone. So there
  // are two branch points, the root level and r1, while a, with its single child, is none.
  std::string r1 = b.message(c, "r1")["id"];
  std::string a = b.message(c, "a", r1)["id"];
  std::string a1 = b.message(c, "a1", a)["id"];
  std::string bb = b.message(c, "b", r1)["id"];
  std::string cc = b.message(c, "c", r1)["id"];
  std::string r2 = b.message(c, "r2", std::string())["id"];
  auto groups = [&] { return b.ok("get_sibling_groups", {{"conversationId", c}}); };
  // The root level comes first with a null parent, and the ids in each group are in order of
  // creation.
  EXPECT_EQ(groups(), json::parse(json::array({{{"parent_id", nullptr}, {"message_ids", {r1, r2}}},
                                               {{"parent_id", r1}, {"message_ids", {a, bb, cc}}}})
                                      .dump()));

  // Switching to a message descends to its newest leaf.
  auto leaf = b.ok("set_active_message", {{"conversationId", c}, {"messageId", a}});
  EXPECT_EQ(leaf["id"], a1);
  EXPECT_EQ(contents(b.ok("list_messages_by_conversation", {{"conversationId", c}})),
            (std::vector<std::string>{"r1", "a", "a1"}));
  // From r1 the newest child wins at each step, which leads to c, although the branch through a
  // was active a moment ago.
  EXPECT_EQ(b.ok("set_active_message", {{"conversationId", c}, {"messageId", r1}})["id"], cc);
  // A message without children is its own leaf.
  EXPECT_EQ(b.ok("set_active_message", {{"conversationId", c}, {"messageId", a1}})["id"], a1);

  std::string other = b.conversation();
  struct Case {
    std::string command, conversation, message, error;
  };
  // Both commands must tell an unknown id from a live message of another conversation; a belongs
  // to c, so naming other has to fail.
  const Case cases[] = {
      {"set_active_message", c, "missing", "Message not found: missing"},
      {"set_active_message", other, a, "Message " + a + " does not belong to conversation " + other},
      {"delete_messages_from", c, "missing", "Message not found: missing"},
      {"delete_messages_from", other, a, "Message " + a + " does not belong to conversation " + other},
  };
  for (const auto& cs : cases)
    EXPECT_EQ(b.err(cs.command, {{"conversationId", cs.conversation}, {"messageId", cs.message}}), cs.error);

  // A deleted message is nobody's sibling, and a parent left with one live child is no branch
  // point, though its deleted children are still stored.
  b.ok("delete_messages_from", {{"conversationId", c}, {"messageId", bb}});
  EXPECT_EQ(groups(), json::parse(json::array({{{"parent_id", nullptr}, {"message_ids", {r1, r2}}},
                                               {{"parent_id", r1}, {"message_ids", {a, cc}}}})
                                      .dump()));
  // With b already gone, removing c leaves a as r1's one live child, and removing r2 leaves r1 as
  // the one live root. Both groups vanish.
  b.ok("delete_messages_from", {{"conversationId", c}, {"messageId", cc}});
  b.ok("delete_messages_from", {{"conversationId", c}, {"messageId", r2}});
  EXPECT_EQ(groups(), json::array());
}

TEST(MessageCommands, SubtreeDeleteRemovesIndexRowsAndMovesTheActiveLeaf) {
  auto& b = Bridge::get();
  auto& db = b.db();
  std::string c = b.conversation();
  // Without a parent each message goes under the one before, giving root, a, a1; side is then a
  // second child of root. "doomed" stands just in the two messages to be deleted and "kept" just
  // in side, for the searches below.
  std::string root = b.message(c, "root keep")["id"];
  std::string a = b.message(c, "alpha doomed")["id"];
  std::string a1 = b.message(c, "alpha child doomed")["id"];
  std::string side = b.message(c, "side branch kept", root)["id"];
  const std::string t = "2026-01-01T00:00:00+00:00";
  // The step is inserted straight into the table and hangs on a1, the child, to show that deleting
  // a reaches what belongs to its descendants too.
  db.execute("INSERT INTO thinking_steps (id, message_id, content, source, display_order, created_at, updated_at) "
             "VALUES ('del-th', ?, 'x', 'llm', 0, ?, ?)", a1, t, t);

  // Deleting on an inactive branch leaves the active message and updated_at alone.
  b.ok("set_active_message", {{"conversationId", c}, {"messageId", a1}});
  auto conv_before = b.ok("get_conversation", {{"id", c}});
  std::string other_leaf = b.message(c, "other leaf", side)["id"];
  b.ok("set_active_message", {{"conversationId", c}, {"messageId", a1}});
  // Creating other_leaf made it the active message, so the record is read again after switching
  // back to a1. Compared with an earlier copy, the check below could fail for changes that the
  // delete did not make.
  conv_before = b.ok("get_conversation", {{"id", c}});
  EXPECT_TRUE(b.ok("delete_messages_from", {{"conversationId", c}, {"messageId", other_leaf}}).is_null());
  EXPECT_EQ(b.ok("get_conversation", {{"id", c}}), conv_before);

  // Deleting an ancestor of the active leaf moves it to the deleted message's parent.
  b.ok("delete_messages_from", {{"conversationId", c}, {"messageId", a}});
  // The active message becomes root itself, the parent of a, and does not descend to side, root's
  // remaining child. After a delete the active message need not be a leaf.
  EXPECT_EQ(b.ok("get_conversation", {{"id", c}})["active_message_id"], root);
  // Deletion marks the message rows with deleted_at and keeps them, but takes their rows out of
  // the search index. Both a and its child must show this.
  for (const auto& id : {a, a1}) {
    EXPECT_EQ(db.query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE message_id = ?", id), 0);
    EXPECT_FALSE(db.query_one("SELECT deleted_at FROM messages WHERE id = ?", id).is_null(0));
  }
  EXPECT_FALSE(db.query_one("SELECT deleted_at FROM thinking_steps WHERE id = 'del-th'").is_null(0));
  // Exactly one index row each: the delete must neither drop the survivors' rows nor add them a
  // second time.
  for (const auto& id : {root, side})
    EXPECT_EQ(db.query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE message_id = ?", id), 1);
  EXPECT_EQ(b.ok("search_chat_history", {{"query", "doomed"}})["messages"], json::array());
  // The query names no conversation, so a live message elsewhere containing "kept" would raise the
  // count. The root's text says "keep" to stay out of this search.
  EXPECT_EQ(b.ok("search_chat_history", {{"query", "kept"}})["messages"].size(), 1u);

  // Deleting a root with the active leaf below clears it; the next listing picks the newest.
  b.ok("set_active_message", {{"conversationId", c}, {"messageId", side}});
  b.ok("delete_messages_from", {{"conversationId", c}, {"messageId", root}});
  // The key is left out of the record, not set to null, so the check is for its absence.
  EXPECT_FALSE(b.ok("get_conversation", {{"id", c}}).contains("active_message_id"));
  EXPECT_EQ(b.ok("list_messages_by_conversation", {{"conversationId", c}}), json::array());
}

TEST(MessageCommands, ClearRemovesEveryMessage) {
  auto& b = Bridge::get();
  std::string c = b.conversation();
  b.message(c, "clear me");
  b.message(c, "and me");
  EXPECT_TRUE(b.ok("clear_messages_by_conversation", {{"conversationId", c}}).is_null());
  EXPECT_EQ(b.ok("list_messages_by_conversation", {{"conversationId", c}}), json::array());
  EXPECT_FALSE(b.ok("get_conversation", {{"id", c}}).contains("active_message_id"));
  // The index is queried directly, because rows left there would not show in the empty message
  // list.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE conversation_id = ?", c), 0);
  // Clearing an unknown conversation succeeds with null, whereas delete_messages_from answers an
  // unknown message with an error.
  EXPECT_TRUE(b.ok("clear_messages_by_conversation", {{"conversationId", "no-such"}}).is_null());
}

}  // namespace
}  // namespace qm::testing
