// Conversation, participant and fork commands through the headless bridge.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/commands/bridge.h"

namespace qm::testing {
namespace {

// The program and its database live as long as the test process, so rows of earlier tests are
// still there. The ids here are fixed and stay taken even after a deletion, so this test can pass
// only once per process.
TEST(ConversationCommands, CreateReadsIdsInEveryUuidFormAndRefusesOthers) {
  auto& b = Bridge::get();
  const std::string v7 = "0190a5f2-7c3e-7abc-8def-0123456789ab";
  struct Case {
    std::string id;
    std::string stored;  // empty: must fail with `error`
    std::string error;
  };
  // The accepted forms are upper case, braces, the URN prefix and no hyphens, and each is stored
  // in lower case with hyphens. Their last digits differ (aa, ac, ad, ae) because a stored id
  // cannot be used again. The fifth id is well formed, but its third group starts with 4, so it is
  // refused for its version.
  const Case cases[] = {
      {"0190A5F2-7C3E-7ABC-8DEF-0123456789AA", "0190a5f2-7c3e-7abc-8def-0123456789aa", ""},
      {"{0190a5f2-7c3e-7abc-8def-0123456789ac}", "0190a5f2-7c3e-7abc-8def-0123456789ac", ""},
      {"urn:uuid:0190a5f2-7c3e-7abc-8def-0123456789ad", "0190a5f2-7c3e-7abc-8def-0123456789ad", ""},
      {"0190a5f27c3e7abc8def0123456789ae", "0190a5f2-7c3e-7abc-8def-0123456789ae", ""},
      {"0190a5f2-7c3e-4abc-8def-0123456789ab", "", "Conversation id 0190a5f2-7c3e-4abc-8def-0123456789ab is not a UUID v7"},
      {"", "", "Invalid conversation id : "},
      {"not-a-uuid", "", "Invalid conversation id not-a-uuid: "},
  };
  for (const auto& c : cases) {
    auto a = b.call("create_conversation", {{"req", {{"id", c.id}, {"title", "Ids"}}}});
    if (c.stored.empty()) {
      EXPECT_EQ(a.status, 400) << c.id;
      // rfind with position 0 tests for a prefix, so the parser's own words after the last colon
      // are left open.
      EXPECT_EQ(a.value.get<std::string>().rfind(c.error, 0), 0u) << a.value;
    } else {
      // Must be an ASSERT: on failure the value is a text, and indexing it by key would throw.
      ASSERT_EQ(a.status, 200) << c.id << a.value;
      EXPECT_EQ(a.value["id"], c.stored);
    }
  }
  // The array form, and a fresh v7 id without one.
  auto made = b.ok("create_conversation", {{"req", json::array({v7, "Array form"})}});
  EXPECT_EQ(made["id"], v7);
  EXPECT_EQ(made, b.ok("get_conversation", {{"id", v7}}));
  auto fresh = b.ok("create_conversation", {{"req", {{"title", ""}, {"id", nullptr}}}});
  // Index 14 is the first digit of the third group (8 digits, a hyphen, 4 digits, a hyphen), which
  // holds the UUID version. A null id therefore counts as none given, and a v7 id is made.
  EXPECT_EQ(fresh["id"].get<std::string>()[14], '7');
  EXPECT_EQ(fresh["title"], "");
  EXPECT_EQ(fresh["created_at"], fresh["updated_at"]);
  // Optional fields without a value are left out of the record, not sent as null.
  EXPECT_FALSE(fresh.contains("active_message_id"));
  EXPECT_FALSE(fresh.contains("last_message"));
  // The same id twice fails with the database's key error, also after a delete.
  b.ok("delete_conversation", {{"id", v7}});
  // The deleted conversation's row stays in the table as a tombstone, so its key is still taken.
  EXPECT_NE(b.err("create_conversation", {{"req", {{"id", v7}, {"title", "again"}}}}).find("UNIQUE"), std::string::npos);
}

TEST(ConversationCommands, ArgumentErrorsCarryTheReadersTexts) {
  auto& b = Bridge::get();
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // The texts are compared in full. A missing key and a null are told apart, a null `id` passes so
  // that the error falls on `title`, and neither 2.5 nor the string "5" is converted to an
  // integer.
  const Case cases[] = {
      {"get_conversation", json::object(),
       "invalid args `id` for command `get_conversation`: command get_conversation missing required key id"},
      {"get_conversation", {{"id", nullptr}},
       "invalid args `id` for command `get_conversation`: invalid type: null, expected a string"},
      {"create_conversation", {{"req", json::array({nullptr})}},
       "invalid args `req` for command `create_conversation`: invalid length 1, expected struct "
       "CreateConversationRequest with 2 elements"},
      {"create_conversation", {{"req", "x"}},
       "invalid args `req` for command `create_conversation`: invalid type: string \"x\", expected struct "
       "CreateConversationRequest"},
      {"create_conversation", {{"req", {{"id", nullptr}}}},
       "invalid args `req` for command `create_conversation`: missing field `title`"},
      {"list_conversation_ids_by_preset", {{"presetId", "p"}, {"limit", 2.5}},
       "invalid args `limit` for command `list_conversation_ids_by_preset`: invalid type: floating point `2.5`, "
       "expected i64"},
      {"list_conversation_ids_by_preset", {{"presetId", "p"}, {"limit", "5"}},
       "invalid args `limit` for command `list_conversation_ids_by_preset`: invalid type: string \"5\", "
       "expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.err(c.command, c.args), c.error) << c.command << c.args;
}

TEST(ConversationCommands, ListLastMessageRenameAndDelete) {
  auto& b = Bridge::get();
  // Only the exact title "__translation__" keeps a conversation out of the list. The second one
  // differs in a single capital letter and must be listed, and the hidden one can still be read by
  // its id.
  std::string scratch = b.conversation("__translation__");
  std::string near = b.conversation("__Translation__");
  std::string c = b.conversation("Main");
  auto m1 = b.message(c, "first");
  auto m2 = b.message(c, "second");
  // Given m1 as parent, this message becomes a sibling of m2. With m2 then set active, the newest
  // message and the active one differ, which the last_message check below relies on.
  b.message(c, "newest", m1["id"].get<std::string>());
  b.ok("set_active_message", {{"conversationId", c}, {"messageId", m2["id"]}});

  auto list = b.ok("list_conversations");
  std::vector<std::string> ids;
  for (auto& x : list) ids.push_back(x["id"]);
  // Counts single ids instead of checking the size of the list, because other tests leave
  // conversations in the same database.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), scratch), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), near), 1);
  EXPECT_EQ(ids.front(), c);  // most recently updated first
  EXPECT_EQ(list.front()["last_message"], "second");  // the active message's, not the newest
  EXPECT_EQ(b.ok("get_conversation", {{"id", scratch}})["title"], "__translation__");

  auto renamed = b.ok("update_conversation", {{"id", near}, {"title", "Renamed"}});
  EXPECT_EQ(renamed["title"], "Renamed");
  // A rename counts as an update, so this conversation moves ahead of the one that was first
  // above.
  EXPECT_EQ(b.ok("list_conversations")[0]["id"], near);

  // Deleting tombstones every row, removes the index rows and the conversation's folders.
  auto folders = {b.app_data() / "file-history" / c, b.app_data() / "tool-outputs" / c};
  // The subfolder makes each folder non-empty, so the deletion has to remove it with its contents.
  for (auto& f : folders) std::filesystem::create_directories(f / "turn");
  EXPECT_TRUE(b.ok("delete_conversation", {{"id", c}}).is_null());
  // Deleting again, or deleting an id that has no row, is not an error and also answers null.
  EXPECT_TRUE(b.ok("delete_conversation", {{"id", c}}).is_null());
  // Joined to a folder such as file-history, this id would name the parent of the app data folder.
  // The next line checks that the database file is still in place.
  EXPECT_TRUE(b.ok("delete_conversation", {{"id", "../.."}}).is_null());
  EXPECT_TRUE(std::filesystem::exists(b.app_data() / "data.db"));
  for (auto& f : folders) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  EXPECT_TRUE(b.ok("get_conversation", {{"id", c}}).is_null());
  // Read straight from the table, since get_conversation no longer returns the row. The row is
  // kept, but its title is blanked.
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT title FROM conversations WHERE id = ?", c), "");
  EXPECT_EQ(b.err("update_conversation", {{"id", c}, {"title", "x"}}), "Conversation not found");
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE conversation_id = ?", c), 0);
  EXPECT_EQ(b.db().query_scalar<std::int64_t>(
                "SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND deleted_at IS NULL", c),
            0);
}

TEST(ConversationCommands, ParticipantsSummaryAndLookups) {
  auto& b = Bridge::get();
  std::string c = b.conversation("People");
  // Uses call instead of ok, so that the same helper serves requests that must succeed and those
  // that must fail.
  auto add = [&](json req) { return b.call("add_conversation_participant", {{"req", req}}); };
  auto me = add({{"conversation_id", c}, {"participant_type", "user"}, {"participant_id", "me"}});
  ASSERT_EQ(me.status, 200) << me.value;
  EXPECT_EQ(me.value["role"], "member");
  EXPECT_EQ(me.value["status"], "active");
  EXPECT_TRUE(me.value["left_at"].is_null());
  // The array form gives the fields by position: conversation, type, participant id, then a null.
  auto model = add(json::array({c, "model", "gpt", nullptr}));
  ASSERT_EQ(model.status, 200) << model.value;
  // The unknown key `extra` is ignored, not refused.
  ASSERT_EQ(add({{"conversation_id", c}, {"participant_type", "assistant"}, {"participant_id", "gone"},
                 {"display_name", "Helper"}, {"extra", 1}})
                .status,
            200);
  // A null participant_id and an absent one are stored alike. SQL treats nulls in a unique key as
  // distinct, so both rows go in, while the second "gpt" below is refused.
  EXPECT_EQ(add({{"conversation_id", c}, {"participant_type", "x"}, {"participant_id", nullptr}}).status, 200);
  EXPECT_EQ(add({{"conversation_id", c}, {"participant_type", "x"}}).status, 200);  // nulls never collide
  auto dup = add({{"conversation_id", c}, {"participant_type", "model"}, {"participant_id", "gpt"}});
  EXPECT_EQ(dup.status, 400);
  EXPECT_NE(dup.value.get<std::string>().find("UNIQUE"), std::string::npos);
  EXPECT_EQ(add({{"conversation_id", "no-such"}, {"participant_type", "user"}}).status, 400);
  EXPECT_EQ(b.err("add_conversation_participant", {{"req", {{"participant_type", "user"}}}}),
            "invalid args `req` for command `add_conversation_participant`: missing field `conversation_id`");

  // Five rows were accepted: me, gpt, gone and the two of type "x". The refused requests added
  // none.
  EXPECT_EQ(b.ok("list_conversation_participants", {{"conversationId", c}}).size(), 5u);
  // Leaving out "me" takes the five rows to four, and the two "x" rows fold into one, which gives
  // three.
  auto summary = b.ok("get_conversation_participant_summary", {{"conversationId", c}, {"currentUserId", "me"}});
  ASSERT_EQ(summary.size(), 3u) << summary;  // the current user is left out; two equal rows once
  EXPECT_EQ(summary[0], json::parse(R"({"participant_type":"model","participant_id":"gpt","display_name":"Unknown",
      "avatar_type":"text","avatar_bg":null,"avatar_text":null,"avatar_image_path":null,"avatar_image_url":null})"));
  // This row was added with its own display name, which is used as it is. "gpt" above had none and
  // shows as "Unknown".
  EXPECT_EQ(summary[1]["display_name"], "Helper");

  EXPECT_EQ(b.ok("list_conversation_ids_by_participant", {{"participantType", "model"}, {"participantId", "gpt"}}),
            json::array({c}));
  b.ok("remove_conversation_participant", {{"id", model.value["id"]}});
  // Removing the same participant again answers null and takes away nothing more: the count goes
  // from 5 to 4.
  EXPECT_TRUE(b.ok("remove_conversation_participant", {{"id", model.value["id"]}}).is_null());
  EXPECT_EQ(b.ok("list_conversation_participants", {{"conversationId", c}}).size(), 4u);
  EXPECT_EQ(b.ok("list_conversation_ids_by_participant", {{"participantType", "model"}, {"participantId", "gpt"}}),
            json::array());

  // Look-up limits: absent 50, clamped to 1..50.
  std::vector<std::string> many;
  for (int i = 0; i < 3; ++i) {
    many.push_back(b.conversation("p"));
    // The preset row is inserted on the first pass only. The id is bound twice, once for the new
    // row and once for the NOT EXISTS test.
    b.db().execute("INSERT INTO model_parameter_presets (id, name, created_at, updated_at) "
                   "SELECT ?, 'test preset', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00' "
                   "WHERE NOT EXISTS (SELECT 1 FROM model_parameter_presets WHERE id = ?)",
                   "preset-1", "preset-1");
    b.ok("update_conversation_settings",
         {{"conversationId", many.back()},
          {"req", {{"use_provider_defaults", false}, {"selected_preset_id", "preset-1"}}}});
  }
  struct Limit {
    json limit;
    size_t count;
  };
  // Three conversations use the preset. No limit and 500 both give all 3, 0 and -5 are raised to
  // 1, and 2 is taken as it is.
  for (auto [limit, count] : {Limit{nullptr, 3}, Limit{0, 1}, Limit{-5, 1}, Limit{2, 2}, Limit{500, 3}}) {
    json args = {{"presetId", "preset-1"}};
    // For the null case the key is left out of the arguments altogether, so the default is tested
    // and not a null value.
    if (!limit.is_null()) args["limit"] = limit;
    auto ids = b.ok("list_conversation_ids_by_preset", args);
    EXPECT_EQ(ids.size(), count) << limit;
    EXPECT_EQ(ids[0], many.back()) << "newest first";
  }
}

TEST(ConversationCommands, ForkCopiesThePathWithEveryDependentRow) {
  auto& b = Bridge::get();
  std::string src = b.conversation("Source");
  b.ok("add_conversation_participant",
       {{"req", {{"conversation_id", src}, {"participant_type", "model"}, {"participant_id", "m1"}}}});
  b.ok("update_conversation_settings",
       {{"conversationId", src}, {"req", {{"permission_mode", "yolo"}, {"working_directory", "/w"},
                                          {"parameter_overrides", {{"temperature", 0.5}}}}}});
  // The tree is root, mid, leaf and one message below leaf, with `other` as a second child of
  // root. A fork at leaf must copy root, mid and leaf only. The leaf names mid as its parent, so
  // it does not depend on where `other` left the active leaf.
  auto root = b.message(src, "root words");
  auto mid = b.message(src, "middle words");
  auto other = b.message(src, "other branch", root["id"].get<std::string>());
  auto leaf = b.message(src, "leaf words", mid["id"].get<std::string>());
  b.message(src, "below the fork point", leaf["id"].get<std::string>());
  (void)other;
  const std::string t = "2026-01-01T00:00:00+00:00";
  auto& db = b.db();
  // The dependent rows all hang on the middle message, so the copy has to cover every message of
  // the path and not just the fork point.
  std::string mid_id = mid["id"];
  db.execute("INSERT INTO search_results (id, message_id, query, engine, display_order, searched_at, items_json, "
             "created_at, updated_at) VALUES ('sr1', ?, 'q', 'e', 0, ?, '[]', ?, ?)", mid_id, t, t, t);
  // Refers to sr1 by id. When both rows are copied, the new decision must point at the new search
  // result.
  db.execute("INSERT INTO search_decisions (id, message_id, reasoning, search_needed, search_result_id, "
             "display_order, created_at, updated_at) VALUES ('sd1', ?, 'r', 1, 'sr1', 1, ?, ?)", mid_id, t, t);
  db.execute("INSERT INTO thinking_steps (id, message_id, content, source, display_order, created_at, updated_at) "
             "VALUES ('th1', ?, 'think', 'llm', 2, ?, ?)", mid_id, t, t);
  // Already deleted when the fork runs, so it must not turn up among the copied steps.
  db.execute("INSERT INTO thinking_steps (id, message_id, content, source, display_order, created_at, updated_at, "
             "deleted_at) VALUES ('th2', ?, 'gone', 'llm', 3, ?, ?, ?)", mid_id, t, t, t);
  db.execute("INSERT INTO tool_calls (id, message_id, tool_name, status, display_order, created_at, updated_at) "
             "VALUES ('tc1', ?, 'bash', 'done', 4, ?, ?)", mid_id, t, t);
  // The file row carries no message id; only the attachment row below ties it to the message. The
  // fetch result and its context row work the same way.
  db.execute("INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, "
             "updated_at) VALUES ('f1', 'a.png', 3, 'image/png', 'files/a.png', 'h', ?, ?)", t, t);
  db.execute("INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, display_order, "
             "created_at, updated_at) VALUES ('ma1', ?, 'file', 'f1', 0, ?, ?)", mid_id, t, t);
  db.execute("INSERT INTO fetch_results (id, source_type, url, storage_path, content_type, status, created_at, "
             "updated_at) VALUES ('fr1', 'user_link', 'https://x', 'fetch/x.md', 'text/markdown', 'ok', ?, ?)", t, t);
  db.execute("INSERT INTO message_contexts (id, message_id, context_type, context_id, display_order, created_at, "
             "updated_at) VALUES ('mc1', ?, 'fetch_result', 'fr1', 5, ?, ?)", mid_id, t, t);

  auto forked = b.ok("fork_conversation", {{"conversationId", src}, {"messageId", leaf["id"]}});
  std::string f = forked["id"];
  EXPECT_NE(f, src);
  EXPECT_EQ(forked["title"], "Source");
  // The text of the fork point, not of the later message below it.
  EXPECT_EQ(forked["last_message"], "leaf words");
  auto msgs = b.ok("list_messages_by_conversation", {{"conversationId", f}});
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0]["content"], "root words");
  // The copies are chained among themselves: the first has no parent, the second points at the new
  // id of the first, and the last is the fork's active message.
  EXPECT_TRUE(msgs[0]["parent_id"].is_null());
  EXPECT_EQ(msgs[1]["parent_id"], msgs[0]["id"]);
  EXPECT_EQ(msgs[2]["id"], forked["active_message_id"]);
  // Copied messages keep their creation time from the source.
  EXPECT_EQ(msgs[1]["created_at"], mid["created_at"]);
  for (auto& m : msgs) EXPECT_NE(m["id"], root["id"]);

  auto res = b.ok("get_message_resources", {{"messageId", msgs[1]["id"]}});
  ASSERT_EQ(res["steps"].size(), 3u) << res;  // the deleted thinking step is not copied
  // In display order: the search result has 0 and the fetch result 5, so they come at index 0 and
  // 1.
  ASSERT_EQ(res["contexts"].size(), 2u) << res;
  EXPECT_EQ(res["attachments"][0]["id"], "f1");  // the file itself is shared
  // Keeps its id, so the fork shares the fetch result. The search result below is copied and gets
  // a new id.
  EXPECT_EQ(res["contexts"][1]["id"], "fr1");
  std::string sr_copy = res["contexts"][0]["id"];
  EXPECT_NE(sr_copy, "sr1");
  EXPECT_EQ(res["steps"][0]["type"], "search_decision");  // display order 1, then 2 and 4
  // The link follows the copy. Had it kept "sr1", the fork's step would refer to a row that
  // belongs to the source.
  EXPECT_EQ(res["steps"][0]["search_result_id"], sr_copy);
  EXPECT_EQ(res["steps"][1]["type"], "thinking");
  EXPECT_NE(res["steps"][1]["id"], "th1");

  auto parts = b.ok("list_conversation_participants", {{"conversationId", f}});
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]["participant_id"], "m1");
  auto settings = b.ok("get_conversation_settings", {{"conversationId", f}});
  EXPECT_EQ(settings["permission_mode"], "yolo");
  EXPECT_EQ(settings["working_directory"], "/w");
  EXPECT_EQ(settings["parameter_overrides"], json({{"temperature", 0.5}}));

  // The copies are in the index under the new conversation.
  auto hits = b.ok("search_chat_history", {{"query", "middle"}})["messages"];
  // A set, since only the conversations matter and not the number of hits. The comparison is
  // exact, so it needs the word "middle" to be absent from all other conversations in the shared
  // database.
  std::set<std::string> convs;
  for (auto& h : hits) convs.insert(h["conversation_id"]);
  EXPECT_EQ(convs, (std::set<std::string>{src, f}));

  struct Case {
    json args;
    std::string error;
  };
  std::string other_conv = b.conversation("Other");
  // This message exists, so the look-up succeeds and the refusal comes from comparing its
  // conversation with the source.
  std::string foreign = b.message(other_conv, "x")["id"];
  const Case cases[] = {
      {{{"conversationId", "nope"}, {"messageId", leaf["id"]}}, "Source conversation not found"},
      {{{"conversationId", src}, {"messageId", "nope"}}, "Target message not found"},
      {{{"conversationId", src}, {"messageId", foreign}},
       "Message " + foreign + " does not belong to conversation " + src},
  };
  // Taken after the last conversation is created and before the refused forks. The count includes
  // tombstones, so equality at the end shows that none of the four failures left a conversation
  // row behind.
  auto before = db.query_scalar<std::int64_t>("SELECT COUNT(*) FROM conversations");
  for (const auto& c : cases) EXPECT_EQ(b.err("fork_conversation", c.args), c.error);
  // A deleted ancestor breaks the chain before anything is written.
  db.execute("UPDATE messages SET deleted_at = ? WHERE id = ?", t, mid_id);
  // The leaf itself is still live. The walk towards the root stops at its deleted parent, and the
  // error names that parent, not the leaf.
  EXPECT_EQ(b.err("fork_conversation", {{"conversationId", src}, {"messageId", leaf["id"]}}),
            "Broken parent chain at " + mid_id);
  EXPECT_EQ(db.query_scalar<std::int64_t>("SELECT COUNT(*) FROM conversations"), before);
}

}  // namespace
}  // namespace qm::testing
