// User commands and the intake of the `req` argument of the user, prompt and translation
// history commands, through the real program.

#include <gtest/gtest.h>

#include "src/db/sqlite/ids_time.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/deep_json.h"

namespace qm::library_test {
namespace {

// Checks how users are created, given defaults and listed, then how a `req` value is turned into a
// typed request or refused. The helper supplies the two fields a user request cannot do without,
// and the tests add or spoil fields from there. Ordinary calls pass JSON values through ok and
// error; bytes, a doubled key and very deep nesting go through call_raw as literal bodies. List
// sizes read after refusals show that no row was written, so they depend on the users created
// earlier in the same test.
json user(const std::string& username, const std::string& display_name) {
  return {{"username", username}, {"display_name", display_name}};
}

TEST(Users, SelfUserListOrderAndCreation) {
  Bridge b;
  json self = b.ok("get_self_user");
  ASSERT_TRUE(self.is_object());
  EXPECT_EQ(self["id"], db::deterministic_id("quillmere.user.self"));
  EXPECT_EQ(self["is_self"], true);
  EXPECT_EQ(b.ok("get_user", {{"id", self["id"]}}), self);
  EXPECT_TRUE(b.ok("get_user", {{"id", "no-such-user"}}).is_null());

  json alice = b.ok("create_user", {{"req", user("alice", "alice")}});
  std::vector<std::string> keys;
  for (auto it = alice.begin(); it != alice.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "username", "display_name", "email", "avatar_type", "avatar_bg",
                                            "avatar_text", "avatar_image_path", "avatar_image_url", "is_self", "status",
                                            "last_seen_at", "created_at", "updated_at"}));
  // The id is a UUID in its 36-character text form: 8 digits, a hyphen, 4 digits and a hyphen fill
  // positions 0 to 13, so position 14 is the version digit, here 7.
  EXPECT_EQ(alice["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(alice["id"].get<std::string>()[14], '7');
  // Not sent in the request: a left-out avatar type becomes "text", whereas the empty one sent for
  // Bob below is kept as it is.
  EXPECT_EQ(alice["avatar_type"], "text");
  EXPECT_EQ(alice["is_self"], false);
  EXPECT_EQ(alice["status"], "active");
  EXPECT_TRUE(alice["email"].is_null());
  EXPECT_TRUE(alice["last_seen_at"].is_null());
  EXPECT_EQ(alice["created_at"], alice["updated_at"]);

  // The user name keeps its outer spaces, unlike the texts of a translation entry, which are
  // trimmed.
  json bob_req = user(" Bob ", "Bob");
  bob_req["avatar_type"] = "";
  bob_req["extra"] = "ignored";
  json bob = b.ok("create_user", {{"req", bob_req}});
  EXPECT_EQ(bob["username"], " Bob ");
  EXPECT_EQ(bob["avatar_type"], "");
  json list = b.ok("list_users");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], self["id"]);
  EXPECT_EQ(list[1]["display_name"], "Bob");  // byte order: upper case first
  EXPECT_EQ(list[2]["display_name"], "alice");

  // Unique username and e-mail: the database's text, and no row written.
  EXPECT_EQ(b.error("create_user", {{"req", user("alice", "Another")}}), "UNIQUE constraint failed: users.username");
  json mail1 = user("m1", "M1"), mail2 = user("m2", "M2");
  // An empty e-mail is a value like any other, so the second one collides. Users created without
  // an e-mail have null there, and SQLite lets a unique column hold null repeatedly, so n1 and n2
  // both go in.
  mail1["email"] = mail2["email"] = "";
  b.ok("create_user", {{"req", mail1}});
  EXPECT_EQ(b.error("create_user", {{"req", mail2}}), "UNIQUE constraint failed: users.email");
  b.ok("create_user", {{"req", user("n1", "N1")}});
  b.ok("create_user", {{"req", user("n2", "N2")}});
  // The self user, alice, Bob, M1, N1 and N2.
  EXPECT_EQ(b.ok("list_users").size(), 6u);

  // A second self user is allowed and listed with the first, ahead of the rest.
  json second_self = user("me2", "Zed");
  // By name alone Zed would come after Bob, M1, N1 and N2; the flag puts it among the first two.
  second_self["is_self"] = true;
  b.ok("create_user", {{"req", second_self}});
  list = b.ok("list_users");
  EXPECT_EQ(list[0]["is_self"], true);
  EXPECT_EQ(list[1]["is_self"], true);
  EXPECT_EQ(list[2]["is_self"], false);
}

TEST(RequestIntake, ExactTextsOfEveryRefusal) {
  Bridge b;
  json translation = {{"source_text", "a"}, {"translated_text", "b"}, {"source_language", "en"}, {"target_language", "de"}};
  // Wrong in two ways: source_text is missing and model_id is a number. The expected text names
  // the type error, so a wrong type is reported ahead of a missing field.
  json model_number = translation;
  model_number.erase("source_text");
  model_number["model_id"] = 5;
  // displayName is not taken for display_name; it counts as an unknown key, so the field is
  // reported missing.
  json camel = {{"username", "u"}, {"displayName", "U"}};
  json self_text = user("u", "U");
  self_text["is_self"] = "yes";
  json self_number = user("u", "U");
  self_number["is_self"] = 1;

  // A null `req` alone cannot tell a left-out argument from one sent as null, so `present`
  // decides: the first row gets the missing-key text, the create_prompt row with null a type
  // error. Arrays are matched to fields by position, so one with too few or too many elements is
  // refused.
  struct Case {
    const char* command;
    json req;  // null: the key is left out
    bool present;
    std::string cause;
  } cases[] = {
      {"create_user", nullptr, false, "command create_user missing required key req"},
      {"create_user", "text", true, "invalid type: string \"text\", expected struct CreateUserRequest"},
      {"create_user", 7, true, "invalid type: integer `7`, expected struct CreateUserRequest"},
      {"create_prompt", true, true, "invalid type: boolean `true`, expected struct CreatePromptRequest"},
      {"create_prompt", nullptr, true, "invalid type: null, expected struct CreatePromptRequest"},
      {"create_prompt", json::object(), true, "missing field `name`"},
      {"create_prompt", {{"name", "n"}}, true, "missing field `content`"},
      {"create_prompt", {{"name", nullptr}, {"content", "c"}}, true, "invalid type: null, expected a string"},
      {"create_prompt", {"a", "b"}, true, "invalid length 2, expected struct CreatePromptRequest with 5 elements"},
      {"create_prompt", json::array(), true, "invalid length 0, expected struct CreatePromptRequest with 5 elements"},
      {"create_prompt", {"a", "b", nullptr, nullptr, false, "x"}, true, "invalid length 6, expected fewer elements in array"},
      {"create_prompt", {"a", "b", nullptr, nullptr, "no"}, true, "invalid type: string \"no\", expected a boolean"},
      {"create_user", self_text, true, "invalid type: string \"yes\", expected a boolean"},
      {"create_user", self_number, true, "invalid type: integer `1`, expected a boolean"},
      {"create_user", camel, true, "missing field `display_name`"},
      {"create_user", {"u", "U", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, true,
       "invalid length 8, expected struct CreateUserRequest with 9 elements"},
      {"add_translation_history_entry", model_number, true, "invalid type: integer `5`, expected a string"},
      {"add_translation_history_entry", {"a", "b", "en"}, true,
       "invalid length 3, expected struct CreateTranslationHistoryRequest with 5 elements"},
      {"add_translation_history_entry", {{"source_text", 1.5}, {"translated_text", {1}}}, true,
       "invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    json args = json::object();
    if (c.present) args["req"] = c.req;
    EXPECT_EQ(b.error(c.command, args), std::string("invalid args `req` for command `") + c.command + "`: " + c.cause)
        << args.dump();
  }
  // Nothing of a refused request was stored.
  EXPECT_EQ(b.ok("list_translation_history"), json::array());
  EXPECT_EQ(b.ok("list_users").size(), 1u);

  auto raw = b.call_raw("create_user", "\x01\x02", "application/octet-stream");
  EXPECT_EQ(raw.value, "invalid args `req` for command `create_user`: command create_user expected a value for key "
                       "req but the IPC call used a bytes payload");

  // Accepted forms: the array form, null optionals, extra keys, a key given twice (the later wins).
  json from_array = b.ok("create_user", {{"req", {"arr", "Arr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}}});
  // The array form needs all nine elements, with null for the unused ones: the same kind of array
  // with eight is refused above, although an object may leave those fields out.
  EXPECT_EQ(from_array["username"], "arr");
  // Sent as raw text because a JSON object value holds each key once and could not carry "name"
  // twice.
  auto twice = b.call_raw("create_prompt", R"({"req": {"name": "first", "content": "c", "name": "second", "x": 1}})");
  EXPECT_EQ(twice.status, 200) << twice.value.dump();
  EXPECT_EQ(twice.value["name"], "second");
  json extra = translation;
  extra["unknown"] = {{"deep", true}};
  extra["model_id"] = nullptr;
  json entry = b.ok("add_translation_history_entry", {{"req", extra}});
  EXPECT_TRUE(entry["model_id"].is_null());
}

// A request body nested 200,000 deep is not read as arguments, even by a command that keeps a
// free JSON value; the command fails and the program answers the next one.
TEST(RequestIntake, ABodyNestedTooDeeplyIsRefused) {
  Bridge b;
  const std::size_t users = b.ok("list_users").size();
  const std::string deep = test::nested_arrays(test::kHostileDepth);
  // Joined as text, so the test itself never builds or dumps a JSON value of that depth.
  auto answer = b.call_raw("resolve_mcp_elicitation",
                           R"({"requestId":"r1","action":"accept","content":)" + deep + "}");
  EXPECT_EQ(answer.status, 400);
  // The body does hold a requestId, yet it is reported missing: the whole body is dropped, not
  // just the deep field.
  EXPECT_EQ(answer.value, "invalid args `requestId` for command `resolve_mcp_elicitation`: command "
                          "resolve_mcp_elicitation missing required key requestId");
  answer = b.call_raw("create_user", R"({"req":)" + deep + "}");
  EXPECT_EQ(answer.value, "invalid args `req` for command `create_user`: command create_user missing required key req");
  EXPECT_EQ(b.ok("list_users").size(), users);
}

}  // namespace
}  // namespace qm::library_test
