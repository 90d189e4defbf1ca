// Assistant commands through the real program: defaults, links in the given order, updates
// that replace every column, tombstones that stay blank, and the argument errors.

#include <gtest/gtest.h>

#include "src/db/sqlite/ids_time.h"
#include "tests/library_commands/bridge.h"

namespace qm::library_test {
namespace {

// The json type here is nlohmann's ordered_json, which iterates in the order the keys were parsed.
// Comparing this list therefore pins the key order of the answer as well as the set of keys.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// Tests start from these three fields and add what they need, so a field a test didn't add was
// absent from the request, not sent as null.
json minimal(const std::string& name, const std::string& model) {
  return {{"name", name}, {"system_prompt", "Be brief."}, {"model_id", model}};
}

// gtest builds a new fixture for each test, and with it a new Bridge. The exact counts below rely
// on the test starting with no assistants of its own.
class Assistants : public ::testing::Test {
 protected:
  // Must stay above `model`: members are initialised in declaration order, and the initialiser of
  // `model` already calls the bridge.
  Bridge b;
  std::string model = b.add_model("model-a");
  std::vector<std::string> tools;  // three seeded tool ids
  std::vector<std::string> skills;  // two skills written for the test

  void SetUp() override {
    // Sorted by id, so tools[0] < tools[1] < tools[2]. The order test relies on this to tell the
    // given order from id order.
    for (const auto& r : b.db().query("SELECT id FROM tools ORDER BY id LIMIT 3")) tools.push_back(r.get<std::string>(0));
    // A fatal failure in SetUp keeps the test body from running, so tools[2] is not read out of
    // bounds when fewer tools are seeded.
    ASSERT_EQ(tools.size(), 3u);
    for (std::string id : {"skill-1", "skill-2"}) {
      // The one bound value fills ?1 three times: id, name and path are all "skill-1", then
      // "skill-2".
      b.db().execute(
          "INSERT INTO skills (id, name, source, path, created_at, updated_at) VALUES (?1, ?1, 'user', ?1, "
          "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
          id);
      skills.push_back(id);
    }
  }
};

TEST_F(Assistants, CreateWithOnlyTheRequiredFieldsTakesTheDefaults) {
  json a = b.ok("create_assistant", {{"req", minimal("Helper", model)}});
  // Unset fields such as role still appear as keys, holding null. A missing, extra or moved key
  // fails this comparison.
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"id", "name", "role", "description", "system_prompt",
                                                  "user_prompt", "model_id", "model_parameter_preset_id", "preset",
                                                  "tool_ids", "skill_ids", "avatar_type", "avatar_bg", "avatar_text",
                                                  "avatar_image_path", "avatar_image_url", "group_name", "is_starred",
                                                  "created_at", "updated_at"}));
  EXPECT_EQ(a["id"].get<std::string>().size(), 36u);
  // In the 36-character text form of a UUID, index 14 is the version digit: 8 hex digits, a dash,
  // 4 digits and a dash come before it. The ids are thus version 7.
  EXPECT_EQ(a["id"].get<std::string>()[14], '7');
  EXPECT_EQ(a["avatar_type"], "text");
  EXPECT_EQ(a["is_starred"], false);
  EXPECT_TRUE(a["role"].is_null());
  EXPECT_TRUE(a["group_name"].is_null());
  EXPECT_EQ(a["tool_ids"], json::array());
  EXPECT_EQ(a["skill_ids"], json::array());
  EXPECT_EQ(a["created_at"], a["updated_at"]);
  // The seeded default preset, under its stable id.
  const std::string balanced = db::deterministic_id("quillmere.preset.balanced");
  EXPECT_EQ(a["model_parameter_preset_id"], balanced);
  EXPECT_EQ(a["preset"]["id"], balanced);
  EXPECT_EQ(a["preset"]["name"], "Balanced");
  // Objects of ordered_json compare as sequences, so reading the assistant back must give the same
  // key order as creating it did.
  EXPECT_EQ(b.ok("get_assistant", {{"id", a["id"]}}), a);

  // Without a live default preset: no preset id and no "preset" key at all.
  b.db().execute("UPDATE model_parameter_presets SET is_default = 0");
  json bare = b.ok("create_assistant", {{"req", minimal("Bare", model)}});
  EXPECT_TRUE(bare["model_parameter_preset_id"].is_null());
  // Uses contains() because operator[] on a missing key would insert a null and hide the
  // difference between an absent preset and a null one.
  EXPECT_FALSE(bare.contains("preset"));
}

TEST_F(Assistants, LinksKeepTheGivenOrderAndUpdatesReplaceEveryColumn) {
  json req = minimal("Linked", model);
  req["role"] = "reviewer";
  req["group_name"] = "Work";
  req["is_starred"] = true;
  // Positions 2, 0, 1, 0 must come back as 2, 0, 1: the repeat keeps its first place. This order
  // is neither ascending nor descending by id, so a list sorted by id would fail.
  req["tool_ids"] = {tools[2], tools[0], tools[1], tools[0]};  // a repeat counts once
  req["skill_ids"] = {skills[1], skills[0]};
  json a = b.ok("create_assistant", {{"req", req}});
  EXPECT_EQ(a["tool_ids"], (json{tools[2], tools[0], tools[1]}));
  EXPECT_EQ(a["skill_ids"], (json{skills[1], skills[0]}));
  const json id = a["id"];
  // Reads the link row's own id straight from the table, with no filter on deleted_at, so a
  // removed link would still be found.
  auto link_id = [&](const std::string& tool) {
    return b.db().query_scalar<std::string>(
        "SELECT id FROM assistant_tools WHERE assistant_id = ? AND tool_id = ?", id.get<std::string>(), tool);
  };
  // Taken before any update, as the reference for the check at the end that the row was reused.
  const std::string first_link = link_id(tools[1]);

  // Without link lists: both link sets stay; left-out fields are cleared.
  json u = b.ok("update_assistant", {{"id", id}, {"req", minimal("Renamed", model)}});
  EXPECT_EQ(u["name"], "Renamed");
  EXPECT_TRUE(u["role"].is_null());
  EXPECT_TRUE(u["group_name"].is_null());
  EXPECT_EQ(u["is_starred"], false);
  EXPECT_EQ(u["avatar_type"], "text");
  // The creation time is not among the replaced columns.
  EXPECT_EQ(u["created_at"], a["created_at"]);
  EXPECT_EQ(u["tool_ids"], a["tool_ids"]);
  EXPECT_EQ(u["skill_ids"], a["skill_ids"]);

  // An empty tool list removes every tool link and keeps the skills.
  json clear = minimal("Renamed", model);
  // An empty list is not the same as a missing key: the update above left the key out and kept the
  // links.
  clear["tool_ids"] = json::array();
  u = b.ok("update_assistant", {{"id", id}, {"req", clear}});
  EXPECT_EQ(u["tool_ids"], json::array());
  EXPECT_EQ(u["skill_ids"], a["skill_ids"]);

  // Adding a removed tool again brings back the same link row.
  json again = minimal("Renamed", model);
  // tools[1] was last in the first order (2, 0, 1) and is now first, so a revived link must also
  // take its new position.
  again["tool_ids"] = {tools[1], tools[2]};
  u = b.ok("update_assistant", {{"id", id}, {"req", again}});
  EXPECT_EQ(u["tool_ids"], (json{tools[1], tools[2]}));
  EXPECT_EQ(link_id(tools[1]), first_link);
}

TEST_F(Assistants, ListGetDeleteAndTombstones) {
  json first = b.ok("create_assistant", {{"req", minimal("First", model)}});
  json req = minimal("Second", model);
  req["tool_ids"] = {tools[0]};
  req["skill_ids"] = {skills[0]};
  json second = b.ok("create_assistant", {{"req", req}});
  json list = b.ok("list_assistants");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], second);  // newest first
  EXPECT_EQ(list[1], first);

  // An unknown id reads as a null success, while updating it is an error.
  EXPECT_TRUE(b.ok("get_assistant", {{"id", "no-such-id"}}).is_null());
  EXPECT_EQ(b.error("update_assistant", {{"id", "no-such-id"}, {"req", minimal("X", model)}}), "Assistant not found");
  // The refused update must not have inserted a row under the unknown id.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM assistants"), 2);

  const std::string id = second["id"];
  EXPECT_TRUE(b.ok("delete_assistant", {{"id", id}}).is_null());
  EXPECT_TRUE(b.ok("get_assistant", {{"id", id}}).is_null());
  EXPECT_EQ(b.ok("list_assistants"), json::array({first}));
  // Read through the side connection, because the commands no longer return a deleted assistant.
  auto row = b.db().query_one(
      "SELECT name, system_prompt, role, avatar_type, model_id, created_at, deleted_at, updated_at FROM assistants "
      "WHERE id = ?",
      id);
  // Name and prompt are blanked to empty strings, while role and avatar type become null. The
  // model id and creation time survive.
  EXPECT_EQ(row.get<std::string>(0), "");
  EXPECT_EQ(row.get<std::string>(1), "");
  EXPECT_TRUE(row.is_null(2));
  EXPECT_TRUE(row.is_null(3));
  EXPECT_EQ(row.get<std::string>(4), model);
  EXPECT_EQ(row.get<std::string>(5), second["created_at"]);
  const auto deleted_at = row.get<std::string>(6);
  // One timestamp serves the whole deletion: deleted_at, updated_at and, below, both link tables.
  EXPECT_EQ(row.get<std::string>(7), deleted_at);
  // A table name can't be a bound parameter, so it is joined into the SQL. The assistant has one
  // link in each table, which gives the scalar query a single row.
  for (const char* table : {"assistant_tools", "assistant_skills"})
    EXPECT_EQ(b.db().query_scalar<std::string>(std::string("SELECT deleted_at FROM ") + table + " WHERE assistant_id = ?", id),
              deleted_at);

  // A tombstone never takes content back through an update.
  EXPECT_EQ(b.error("update_assistant", {{"id", id}, {"req", minimal("Revived", model)}}), "Assistant not found");
  // The error alone would not show that nothing was written, so the stored name is checked too.
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT name FROM assistants WHERE id = ?", id), "");

  // Deleting again moves the row's time; its links keep the first one.
  EXPECT_TRUE(b.ok("delete_assistant", {{"id", id}}).is_null());
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT deleted_at FROM assistant_tools WHERE assistant_id = ?", id),
            deleted_at);
  // Deleting an id that never existed succeeds like any other delete.
  EXPECT_TRUE(b.ok("delete_assistant", {{"id", "no-such-id"}}).is_null());
}

TEST_F(Assistants, ADeletedPresetLeavesTheAssistantVisibleWithoutItsPreset) {
  json a = b.ok("create_assistant", {{"req", minimal("Kept", model)}});
  // Tombstones the default preset that creation had filled in, leaving its row in place.
  b.db().execute("UPDATE model_parameter_presets SET deleted_at = '2026-01-02T00:00:00+00:00' WHERE id = ?",
                 a["model_parameter_preset_id"].get<std::string>());
  json got = b.ok("get_assistant", {{"id", a["id"]}});
  // Must be fatal: contains() is false on a null answer, so the next check would pass even if the
  // assistant had vanished.
  ASSERT_TRUE(got.is_object());
  EXPECT_FALSE(got.contains("preset"));
  EXPECT_EQ(got["model_parameter_preset_id"], a["model_parameter_preset_id"]);
  // The list must keep the assistant too; requiring a live preset when reading it would drop the
  // row.
  EXPECT_EQ(b.ok("list_assistants").size(), 1u);
}

TEST_F(Assistants, ArgumentsAndDatabaseRefusals) {
  // A request may also be a plain array, read by position: 0 is the name, 3 the system prompt, 5
  // the model id. All 16 places must be present, with null for the unset ones.
  json array16 = {"Arrayed", nullptr, nullptr, "Be brief.", nullptr, model, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(b.ok("create_assistant", {{"req", array16}})["name"], "Arrayed");
  json array15 = array16;
  // Drops the last null, leaving 15 elements for the length error below.
  array15.erase(15);

  json role_null = minimal("Nulls", model);
  role_null["role"] = nullptr;
  // Unknown keys are ignored, and an explicit null counts as a field left out.
  role_null["unknown_key"] = 5;
  EXPECT_TRUE(b.ok("create_assistant", {{"req", role_null}})["role"].is_null());

  json wrong_tool = minimal("Bad", model);
  // The braces make a one-element array, so the wrong type is the list's element and not the list
  // itself.
  wrong_tool["tool_ids"] = {json::object()};
  json wrong_star = minimal("Bad", model);
  wrong_star["is_starred"] = "yes";

  // Whole error texts are compared. Failures in reading arguments name the argument and command;
  // the last case has well-formed arguments and is refused by the database, so its message comes
  // through without that prefix.
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"create_assistant", json::object(),
       "invalid args `req` for command `create_assistant`: command create_assistant missing required key req"},
      {"create_assistant", {{"req", array15}},
       "invalid args `req` for command `create_assistant`: invalid length 15, expected struct "
       "CreateAssistantRequest with 16 elements"},
      {"create_assistant", {{"req", {{"name", "N"}, {"model_id", model}}}},
       "invalid args `req` for command `create_assistant`: missing field `system_prompt`"},
      {"create_assistant", {{"req", wrong_star}},
       "invalid args `req` for command `create_assistant`: invalid type: string \"yes\", expected a boolean"},
      {"create_assistant", {{"req", wrong_tool}},
       "invalid args `req` for command `create_assistant`: invalid type: map, expected a string"},
      {"create_assistant", {{"req", "text"}},
       "invalid args `req` for command `create_assistant`: invalid type: string \"text\", expected struct "
       "CreateAssistantRequest"},
      {"update_assistant", {{"id", 5}, {"req", minimal("N", model)}},
       "invalid args `id` for command `update_assistant`: invalid type: integer `5`, expected a string"},
      {"get_assistant", json::object(),
       "invalid args `id` for command `get_assistant`: command get_assistant missing required key id"},
      {"create_assistant", {{"req", minimal("N", "no-such-model")}}, "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.error(c.command, c.args), c.error) << c.args.dump();
  // A refused link leaves no half-made assistant behind.
  json bad_skill = minimal("Half", model);
  // The assistant's own fields are valid here, so only the skill link can be refused. The count of
  // 0 then shows that the assistant row was not kept either.
  bad_skill["skill_ids"] = {"no-such-skill"};
  EXPECT_EQ(b.error("create_assistant", {{"req", bad_skill}}), "FOREIGN KEY constraint failed");
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM assistants WHERE name = 'Half'"), 0);
}

}  // namespace
}  // namespace qm::library_test
