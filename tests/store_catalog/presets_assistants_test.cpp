// Parameter presets and assistants over a real database: the one-default rule under failure,
// three-state updates, delete refusals, assistants whose preset was deleted, link order and
// link revival, live-only updates.

#include "tests/store_catalog/fixture.h"

#include <map>

#include "src/db/catalog/assistants.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/presets.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/tools.h"

namespace qm::catalog {
namespace {

class PresetStore : public test::CatalogDb {
 protected:
  // The flag is set only for a default; otherwise the request leaves it unset. The temperature of
  // 0.5 gives the update test a value to clear.
  ModelParameterPreset make(const std::string& name, bool is_default = false) {
    CreateModelParameterPresetRequest r;
    r.name = name;
    r.sampling.temperature = 0.5;
    if (is_default) r.is_default = true;
    return insert_preset(*main, r);
  }
  // Reads the table directly instead of asking load_default_preset, which returns a single preset.
  // A second default would show up here as a second name, and a lost one as an empty list.
  std::vector<std::string> live_defaults() {
    std::vector<std::string> out;
    for (const auto& row : main->query("SELECT name FROM model_parameter_presets WHERE "
                                       "is_default = 1 AND deleted_at IS NULL ORDER BY name"))
      out.push_back(row.get<std::string>(0));
    return out;
  }
};

TEST_F(PresetStore, OneDefaultEvenWhenTheWriteFails) {
  auto a = make("A", true);
  auto b = make("B", true);
  EXPECT_EQ(live_defaults(), std::vector<std::string>{"B"});
  // a is the copy returned at its insert, so this compares the stamps before and after B took
  // over: losing the default flag counts as a change to the row.
  EXPECT_NE(load_preset(*main, a.id)->updated_at, a.updated_at);

  // A taken name refuses the insert; the old default must survive the refusal.
  CreateModelParameterPresetRequest dup;
  dup.name = "A";
  dup.is_default = true;
  EXPECT_THROW(insert_preset(*main, dup), db::DbError);
  // Taking the flag from B and adding the new preset must succeed or fail together. If B had been
  // cleared for good before the name was refused, this list would be empty.
  EXPECT_EQ(live_defaults(), std::vector<std::string>{"B"});

  // Same for an update that makes another preset the default and then fails on its name.
  UpdateModelParameterPresetRequest upd;
  // A asks for the name that B holds and for the default flag in one update, so the name conflict
  // must also undo the flag change.
  upd.name = "B";
  upd.is_default = true;
  EXPECT_THROW(update_preset(*main, a.id, upd), db::DbError);
  EXPECT_EQ(live_defaults(), std::vector<std::string>{"B"});

  auto now_default = set_default_preset(*main, a.id);
  EXPECT_TRUE(now_default.is_default);
  EXPECT_EQ(live_defaults(), std::vector<std::string>{"A"});
  EXPECT_EQ(load_default_preset(*main)->id, a.id);
  auto again = set_default_preset(*main, a.id);  // already the default: nothing written
  EXPECT_EQ(again.updated_at, now_default.updated_at);
  EXPECT_EQ(list_presets(*main).front().id, a.id);
  (void)b;
}

TEST_F(PresetStore, UpdateChangesOnlyWhatIsGiven) {
  auto p = make("P");
  // An update with nothing given writes nothing, as the unchanged stamp shows.
  auto same = update_preset(*main, p.id, {});
  EXPECT_EQ(same.updated_at, p.updated_at);

  UpdateModelParameterPresetRequest r;
  // The field is an optional inside an optional. An empty outer one means "not given" and keeps
  // the value; a filled outer one with an empty inner one means null and clears it. Here the
  // stored 0.5 becomes none, while the name, which is not given at all, stays "P".
  r.temperature = std::optional<double>{};  // given as null
  r.max_tokens = std::optional<std::int64_t>(512);
  r.additional_params = std::optional<qm::json::Json>(qm::json::Json{{"seed", 7}});
  auto changed = update_preset(*main, p.id, r);
  EXPECT_FALSE(changed.sampling.temperature);
  EXPECT_EQ(changed.sampling.max_tokens, std::optional<std::int64_t>(512));
  EXPECT_EQ(changed.name, "P");
  ASSERT_TRUE(changed.additional_params);
  EXPECT_EQ((*changed.additional_params)["seed"], 7);
  // Looks at the serialised text to make sure that the parameters go out as a nested object, not
  // as a quoted string of JSON.
  EXPECT_EQ(changed.to_json().dump().find("\"additional_params\":{\"seed\":7}") != std::string::npos, true);
}

TEST_F(PresetStore, StoredParamsKeepTheirOrderAndBadTextReadsAsAbsent) {
  auto p = make("P");
  // Writes the text past the store, with z before a on purpose: a JSON type that sorts its keys
  // would return a first and fail the comparison.
  main->execute("UPDATE model_parameter_presets SET additional_params = ? WHERE id = ?",
                std::string(R"({"z":1,"a":2})"), p.id);
  EXPECT_EQ(load_preset(*main, p.id)->to_json()["additional_params"].dump(), R"({"z":1,"a":2})");
  main->execute("UPDATE model_parameter_presets SET additional_params = 'not json' WHERE id = ?", p.id);
  // The preset itself must still load when its parameters cannot be parsed, and the JSON keeps the
  // key with a null value.
  auto j = load_preset(*main, p.id)->to_json();
  EXPECT_TRUE(j["additional_params"].is_null());
}

TEST_F(PresetStore, DeleteRefusals) {
  // This preset is not the default and no assistant uses it, so the system flag alone can cause
  // the refusal.
  main->execute(
      "INSERT INTO model_parameter_presets (id, name, is_system, is_default, created_at, "
      "updated_at) VALUES ('sys', 'System', 1, 0, 'x', 'x')");
  auto def = make("Default", true);
  auto used = make("Used");
  auto cases = std::vector<std::pair<std::string, std::string>>{
      {"sys", "Cannot delete system presets"},
      {def.id, "Cannot delete the default preset; set another default first"},
      {"missing", "Preset not found"},
  };
  for (const auto& [id, text] : cases) {
    try {
      delete_preset(*main, id);
      // ADD_FAILURE records the miss and lets the remaining cases run, where FAIL would leave the
      // test at once.
      ADD_FAILURE() << id;
    } catch (const db::StoreError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  UpdateModelParameterPresetRequest r;
  r.name = "Renamed";
  try {
    update_preset(*main, "sys", r);
    ADD_FAILURE();
  } catch (const db::StoreError& e) {
    EXPECT_STREQ(e.what(), "Cannot modify system presets");
  }

  auto provider = create_provider_record(*main, test::provider_req("P", "custom"));
  auto model = create_or_restore_model(*main, test::model_req("M", provider.id, "m"));
  CreateAssistantRequest a;
  a.name = "a";
  a.system_prompt = "s";
  a.model_id = model.id;
  a.model_parameter_preset_id = used.id;
  auto first = insert_assistant(*main, a);
  insert_assistant(*main, a);
  auto third = insert_assistant(*main, a);
  // Three assistants were given the preset and one is now deleted, so the refusal must count 3 - 1
  // = 2: tombstones do not hold a preset back.
  soft_delete_assistant(*main, third.id);
  try {
    delete_preset(*main, used.id);
    ADD_FAILURE();
  } catch (const db::StoreError& e) {
    EXPECT_STREQ(e.what(), "Cannot delete preset: 2 assistant(s) are using it");
  }
  (void)first;
}

class AssistantStore : public test::CatalogDb {
 protected:
  // Assistants refer to a model and to tools by id, so real rows for both come first. The tool ids
  // are kept by name, which lets the tests below write link lists as letters.
  void SetUp() override {
    CatalogDb::SetUp();
    auto provider = create_provider_record(*main, test::provider_req("P", "custom"));
    model_id = create_or_restore_model(*main, test::model_req("M", provider.id, "m")).id;
    for (const char* name : {"A", "B", "C", "D"})
      tools[name] = insert_tool(*main, name, "mcp", std::nullopt, std::nullopt, std::nullopt, true).id;
  }
  CreateAssistantRequest req(std::string name = "Helper") {
    CreateAssistantRequest r;
    r.name = std::move(name);
    r.system_prompt = "Be brief.";
    r.model_id = model_id;
    return r;
  }
  // The lookup uses operator[], so a name other than A to D would not fail here; it would add an
  // empty id to the map and to the list.
  std::vector<std::string> ids(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (auto n : names) out.push_back(tools[n]);
    return out;
  }
  // Does not filter on deleted_at, so it finds the link whether it is live or a tombstone. The
  // revival check depends on this, since it compares row ids over time.
  std::string link_row_id(const std::string& assistant, const std::string& tool) {
    return main->query_one("SELECT id FROM assistant_tools WHERE assistant_id = ? AND tool_id = ?",
                           assistant, tool)
        .get<std::string>(0);
  }
  std::string model_id;
  std::map<std::string, std::string> tools;
};

TEST_F(AssistantStore, LinksKeepTheCallersOrderAndReviveTheirRows) {
  auto r = req();
  // C, A, B is neither alphabetical nor the order in which the tools were created, so only a
  // stored position can bring it back.
  r.tool_ids = ids({"C", "A", "B"});
  auto a = insert_assistant(*main, r);
  EXPECT_EQ(a.tool_ids, ids({"C", "A", "B"}));
  auto b_link = link_row_id(a.id, tools["B"]);

  // D is named twice and must be linked once, at its first place, which gives B, D, A. C is not
  // named, so its link is dropped, and A and B change position.
  set_assistant_tools(*main, a.id, ids({"B", "D", "A", "D"}));
  EXPECT_EQ(load_assistant_tool_ids(*main, a.id), ids({"B", "D", "A"}));
  EXPECT_EQ(link_row_id(a.id, tools["B"]), b_link);  // revived in place
  auto c_deleted = main->query_one(
      "SELECT deleted_at FROM assistant_tools WHERE assistant_id = ? AND tool_id = ?", a.id, tools["C"]);
  // A dropped link stays in the table with deleted_at set, which is what allows it to be revived
  // later.
  EXPECT_FALSE(c_deleted.is_null(0));

  // C comes back from its tombstone while the other three links go. The result is read through the
  // list function, so both ways of reading links are covered.
  set_assistant_tools(*main, a.id, ids({"C"}));
  auto listed = list_assistant_records(*main);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].tool_ids, ids({"C"}));
}

TEST_F(AssistantStore, UpdateKeepsOrClearsLinksAsAsked) {
  auto r = req();
  r.tool_ids = ids({"A", "B"});
  auto a = insert_assistant(*main, r);
  // This request leaves tool_ids unset, which means "keep the links"; the later one gives an empty
  // list, which means "remove them all". Treating the two alike would strip the tools on a plain
  // rename.
  auto kept = update_assistant_record(*main, a.id, req("Renamed"));
  EXPECT_EQ(kept.tool_ids, ids({"A", "B"}));
  EXPECT_EQ(kept.name, "Renamed");
  EXPECT_EQ(kept.avatar_type, "text");
  EXPECT_FALSE(kept.is_starred);
  auto cleared_req = req();
  cleared_req.tool_ids = std::vector<std::string>{};
  EXPECT_TRUE(update_assistant_record(*main, a.id, cleared_req).tool_ids.empty());
}

TEST_F(AssistantStore, AssistantWithADeletedPresetIsListedAndCreatable) {
  CreateModelParameterPresetRequest p;
  p.name = "Gone";
  auto preset = insert_preset(*main, p);
  // The condition uses ?2 because the first bound value, "t", is taken by the part of the
  // statement that soft_delete_sql writes.
  main->execute(soft_delete_sql("model_parameter_presets", "id = ?2"), std::string("t"), preset.id);

  auto r = req();
  r.model_parameter_preset_id = preset.id;
  auto a = insert_assistant(*main, r);  // never "Failed to retrieve created assistant"
  EXPECT_FALSE(a.preset);
  // The dead preset's id stays on the assistant, but the preset itself is not attached, and the
  // JSON leaves the key out instead of writing null. A read that required a live preset would lose
  // the assistant altogether.
  EXPECT_EQ(a.model_parameter_preset_id, std::optional<std::string>(preset.id));
  EXPECT_FALSE(a.to_json().contains("preset"));
  ASSERT_TRUE(load_assistant(*main, a.id));
  EXPECT_EQ(list_assistant_records(*main).size(), 1u);
}

TEST_F(AssistantStore, DefaultPresetIsTakenWhenNoneIsGiven) {
  CreateModelParameterPresetRequest p;
  p.name = "Def";
  p.is_default = true;
  auto def = insert_preset(*main, p);
  // The request names no preset, so the insert looks up the current default and stores its id on
  // the assistant.
  auto a = insert_assistant(*main, req());
  ASSERT_TRUE(a.preset);
  EXPECT_EQ(a.preset->id, def.id);
  EXPECT_EQ(a.to_json()["preset"]["name"], "Def");
  // An update without a preset id stores none; the default is not consulted.
  EXPECT_FALSE(update_assistant_record(*main, a.id, req()).model_parameter_preset_id);
}

TEST_F(AssistantStore, TombstonesTakeNoContentAndFailedLinksLeaveNoRow) {
  auto r = req();
  r.tool_ids = ids({"A"});
  auto a = insert_assistant(*main, r);
  soft_delete_assistant(*main, a.id);
  // Deleting an assistant also marks its links, so none of them stays live for an assistant that
  // is gone.
  auto link = main->query_one("SELECT deleted_at FROM assistant_tools WHERE assistant_id = ?", a.id);
  EXPECT_FALSE(link.is_null(0));

  auto u = req("Ghost");
  // Naming another tool makes a partial write visible: had the links been written before the
  // assistant was found to be dead, B would be counted as a live link below.
  u.tool_ids = ids({"B"});
  try {
    update_assistant_record(*main, a.id, u);
    FAIL();
  } catch (const db::StoreError& e) {
    EXPECT_STREQ(e.what(), "Assistant not found");
  }
  auto row = main->query_one("SELECT name FROM assistants WHERE id = ?", a.id);
  // The delete blanks the name, so the expected value is empty, neither "Helper" from the create
  // nor "Ghost" from the refused update.
  EXPECT_EQ(row.get<std::string>(0), "");
  EXPECT_EQ(main->query_scalar<std::int64_t>(
                "SELECT COUNT(*) FROM assistant_tools WHERE assistant_id = ? AND deleted_at IS NULL", a.id),
            0);

  // A link to a tool that does not exist fails the create as a whole.
  auto bad = req("Bad");
  // The valid tool comes first, so the failure can strike after the assistant and one link are
  // already written. Both belong to one unit of work, and the count below shows that the assistant
  // row did not survive.
  bad.tool_ids = std::vector<std::string>{tools["A"], "no-such-tool"};
  EXPECT_THROW(insert_assistant(*main, bad), db::DbError);
  EXPECT_EQ(main->query_scalar<std::int64_t>("SELECT COUNT(*) FROM assistants WHERE name = 'Bad'"), 0);
}

}  // namespace
}  // namespace qm::catalog
