// send_message through the real program's headless bridge: the argument errors with their
// exact texts (nothing stored, no request log), and the stored user message as the answer.

#include <gtest/gtest.h>

#include "tests/library_commands/bridge.h"
#include "tests/support/event_stream.h"

namespace qm::library_test {
namespace {

// Commands go as JSON to a running program, and the tests compare its answers and error texts
// exactly, then look at its database and log for side effects. These arguments are the valid
// starting point that tests change; the conversation they name has to be inserted first when a
// message is to be stored. The base URL points to a local port where no server is expected, so a
// turn that starts ends with an error event instead of a reply.
json base(const std::string& conversation) {
  return {{"conversationId", conversation}, {"content", "hello world"}, {"provider", "openai"},
          {"model", "gpt-test"}, {"baseUrl", "http://127.0.0.1:9"}};
}

// The row is written directly to the program's database, without a command, so the tests of
// send_message depend on no other command. The id is handed back for use in the arguments.
std::string add_conversation(Bridge& b, const std::string& id) {
  b.db().execute(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
      "(?, '', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
      id);
  return id;
}

TEST(SendMessageBridge, ArgumentErrorsStoreNothing) {
  Bridge b;
  const std::string conv = add_conversation(b, "0190f0e0-0000-7000-8000-000000000001");
  const std::string pre = "invalid args `";
  struct Case {
    json edit;  // merged over the base arguments; a null value removes the key
    std::string error;
  };
  // With two required keys missing, the error names conversationId alone. 9223372036854775808 is
  // one more than the largest i64, so it is an invalid value and not an invalid type, while 4096.0
  // is refused as a float although it is whole. Where both name and content have a wrong type, the
  // text reports the 2 from content. A bad message id has its own text without the common prefix.
  const std::vector<Case> cases = {
      {{{"content", nullptr}}, pre + "content` for command `send_message`: command send_message missing required key content"},
      {{{"conversationId", nullptr}, {"model", nullptr}},
       pre + "conversationId` for command `send_message`: command send_message missing required key conversationId"},
      {{{"contextMessageCount", 2.5}}, pre + "contextMessageCount` for command `send_message`: invalid type: floating point `2.5`, expected i64"},
      {{{"contextMessageCount", 9223372036854775808ull}},
       pre + "contextMessageCount` for command `send_message`: invalid value: integer `9223372036854775808`, expected i64"},
      {{{"urlsToFetch", {"https://a.test", 1}}}, pre + "urlsToFetch` for command `send_message`: invalid type: integer `1`, expected a string"},
      {{{"images", json::object()}}, pre + "images` for command `send_message`: invalid type: map, expected a sequence"},
      {{{"images", {1}}}, pre + "images` for command `send_message`: invalid type: integer `1`, expected struct ImageAttachmentInput"},
      {{{"images", {{{"name", "a.png"}, {"mimeType", "image/png"}}}}}, pre + "images` for command `send_message`: missing field `base64`"},
      {{{"files", {{{"name", "a.txt"}}}}}, pre + "files` for command `send_message`: missing field `mimeType`"},
      {{{"files", {{{"name", 1}, {"content", 2}, {"mimeType", "text/plain"}}}}},
       pre + "files` for command `send_message`: invalid type: integer `2`, expected a string"},
      {{{"files", {{{"name", "a"}, {"content", nullptr}, {"mimeType", "text/plain"}}}}},
       pre + "files` for command `send_message`: invalid type: null, expected a string"},
      {{{"parameterOverrides", {{"max_tokens", 4096.0}}}},
       pre + "parameterOverrides` for command `send_message`: invalid type: floating point `4096.0`, expected i64"},
      {{{"parameterOverrides", {{"temperature", "0.7"}}}},
       pre + "parameterOverrides` for command `send_message`: invalid type: string \"0.7\", expected f64"},
      {{{"parameterOverrides", {nullptr, nullptr, nullptr, nullptr}}},
       pre + "parameterOverrides` for command `send_message`: invalid length 4, expected struct ParameterOverrides with 5 elements"},
      {{{"messageId", "abc"}}, "Invalid message id: abc"},
  };
  for (const auto& c : cases) {
    // The arguments are built anew for every case, so an edit or a removed key does not carry over
    // to the next one.
    json args = base(conv);
    for (auto it = c.edit.begin(); it != c.edit.end(); ++it) {
      // This covers top-level keys only; a null inside a file entry or the overrides list is sent
      // as it is.
      if (it.value().is_null()) args.erase(it.key());
      else args[it.key()] = it.value();
    }
    EXPECT_EQ(b.error("send_message", args), c.error) << c.edit.dump();
  }
  // A required text given as null is a wrong type, not a missing key.
  json null_content = base(conv);
  // The table cannot express this case, because a null there removes the key, so it is sent
  // separately.
  null_content["content"] = nullptr;
  EXPECT_EQ(b.error("send_message", null_content),
            pre + "content` for command `send_message`: invalid type: null, expected a string");
  // The count is taken after all the failed calls, so one stored message from any of them would
  // show.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages"), 0);
  // The missing line shows that the arguments are refused before the command's own code starts.
  EXPECT_EQ(b.log_output().find("[send_message] Command received!"), std::string::npos);
}

TEST(SendMessageBridge, AnswersTheStoredUserMessage) {
  Bridge b;
  // The stream is opened before the message is sent, so the event that closes the turn cannot pass
  // unseen.
  test::EventStream events(b.url().port, b.url().token);
  const std::string conv = add_conversation(b, "0190f0e0-0000-7000-8000-000000000002");
  json args = base(conv);
  // The upper-case letters are deliberate: the id must come back exactly as it was sent, not in
  // lower case.
  args["messageId"] = "0190F0E0-0000-7000-8000-0000000000AB";
  args["includeHistory"] = nullptr;  // null reads as absent
  args["reuseAttachmentIds"] = nullptr;
  args["images"] = json::array();
  args["searchEnabled"] = true;
  // A key the command does not know must be ignored, not refused.
  args["unknownKey"] = {1, 2};
  json m = b.ok("send_message", args);
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check, and it is not alphabetical.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "conversation_id", "parent_id", "sender_type", "sender_id", "content",
                                            "tokens", "created_at"}));
  EXPECT_EQ(m["id"], "0190F0E0-0000-7000-8000-0000000000AB");
  EXPECT_EQ(m["conversation_id"], conv);
  EXPECT_TRUE(m["parent_id"].is_null());
  EXPECT_EQ(m["sender_type"], "user");
  EXPECT_TRUE(m["sender_id"].is_null());
  EXPECT_EQ(m["content"], "hello world");
  EXPECT_TRUE(m["tokens"].is_null());
  // An empty list is logged as Some(0), so it is kept apart from a missing one. The log is waited
  // for, as the program may write the line after it has answered.
  ASSERT_TRUE(b.wait_for_log("   images count: Some(0)"));
  EXPECT_TRUE(b.wait_for_log("   search_enabled: Some(true)"));
  EXPECT_TRUE(b.wait_for_log("   base_url: Some(\"http://127.0.0.1:9\")"));
  // The stored message must also be in the search index, and only once.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts"), 1);

  // The first turn finds no server; its closing event comes after it freed the conversation,
  // so the next message is taken at once.
  ASSERT_TRUE(events.wait_for("chat-error", {}, std::chrono::seconds(60))) << b.log_output();
  // The four required keys alone are enough; the id is then a fresh UUID v7.
  json minimal = {{"conversationId", conv}, {"content", ""}, {"provider", "openai"}, {"model", "gpt-test"}};
  json second = b.send_message(minimal);
  ASSERT_TRUE(second.is_object());
  // In a UUID the version digit follows the second hyphen: 8 + 1 + 4 + 1 = 14 characters come
  // before it.
  EXPECT_EQ(second["id"].get<std::string>().substr(14, 1), "7");
  // The failed turn left no reply in between, so the second message hangs directly below the
  // first. Its empty content is accepted, since the key only has to be there.
  EXPECT_EQ(second["parent_id"], m["id"]);
  EXPECT_EQ(second["content"], "");
}

TEST(SendMessageBridge, StopWithoutATurnAnswersFalse) {
  Bridge b;
  // A conversation that does not exist is no error here; the answer is false, as nothing was
  // running.
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", "none"}}), json(false));
  EXPECT_EQ(b.error("stop_generation"),
            "invalid args `conversationId` for command `stop_generation`: command stop_generation missing required key "
            "conversationId");
}

}  // namespace
}  // namespace qm::library_test
