// Parameter preset commands and the capabilities catalogue commands through the real
// program: the one-default rule under concurrent calls, the protected presets, the exact
// error texts, and the checked refresh of the catalogue from a fake catalogue service.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "src/db/sqlite/ids_time.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {
using qm::test::read_file;

using providers::testing::FakeProvider;
using providers::testing::Reply;

// Derived from a fixed name, so the tests can address this preset without first searching the list
// for it. The refusal cases below need it to be a system preset and also the default before
// anything has been changed.
const std::string kBalanced = db::deterministic_id("quillmere.preset.balanced");

// Returns the names of all listed presets flagged as default. It is an array and not a single name
// so that a state with no default, or with two, shows up in the comparison instead of being hidden
// by the first match.
json live_defaults(Bridge& b) {
  json out = json::array();
  for (const auto& p : b.ok("list_model_parameter_presets"))
    if (p["is_default"] == true) out.push_back(p["name"]);
  return out;
}

class Presets : public ::testing::Test {
 protected:
  Bridge b;
};

TEST_F(Presets, CreateUpdateAndTheOneDefaultRule) {
  // The temperature goes in as the integer 1 and is compared with 1.0. JSON numbers compare by
  // value here, so the check covers the amount and not how the number is spelled.
  json p = b.ok("create_model_parameter_preset",
                {{"req", {{"name", "Mine"}, {"temperature", 1}, {"max_tokens", 4096}, {"additional_params", {{"a", 1}}}}}});
  EXPECT_EQ(p["temperature"], 1.0);
  EXPECT_EQ(p["max_tokens"], 4096);
  EXPECT_EQ(p["additional_params"], (json{{"a", 1}}));
  EXPECT_EQ(p["is_system"], false);
  EXPECT_EQ(p["is_default"], false);
  // In the text form of a UUID, index 14 follows 8 digits, a dash, 4 digits and a dash, so it
  // holds the version digit. A 7 means a time-ordered id, unlike the name-derived id of the
  // built-in preset.
  EXPECT_EQ(p["id"].get<std::string>()[14], '7');
  // Creating a preset without is_default must leave the earlier default in place.
  EXPECT_EQ(b.ok("get_default_model_parameter_preset")["id"], kBalanced);

  // Absent keeps, null clears; an empty request changes nothing, updated_at included.
  json same = b.ok("update_model_parameter_preset", {{"id", p["id"]}, {"req", json::object()}});
  EXPECT_EQ(same, p);
  // Both fields are sent as null but behave differently: the temperature is cleared, while a null
  // name counts as absent and the old name stays.
  json cleared = b.ok("update_model_parameter_preset", {{"id", p["id"]}, {"req", {{"temperature", nullptr}, {"name", nullptr}}}});
  EXPECT_TRUE(cleared["temperature"].is_null());
  EXPECT_EQ(cleared["name"], "Mine");
  EXPECT_EQ(cleared["max_tokens"], 4096);

  // This is the first of two ways to move the default. The update must also take the flag from the
  // previous holder, which the list check after it proves.
  json made = b.ok("update_model_parameter_preset", {{"id", p["id"]}, {"req", {{"is_default", true}}}});
  EXPECT_EQ(made["is_default"], true);
  // Braces around one string build a one-element array, so this compares a list with a list and
  // also fails if a second default is present.
  EXPECT_EQ(live_defaults(b), json{"Mine"});
  EXPECT_EQ(b.ok("list_model_parameter_presets")[0]["name"], "Mine");  // the default first

  // A system preset may be made the default, but never modified.
  json sys = b.ok("set_default_model_parameter_preset", {{"id", kBalanced}});
  EXPECT_EQ(sys["is_default"], true);
  EXPECT_EQ(b.ok("set_default_model_parameter_preset", {{"id", kBalanced}}), sys);  // nothing written
  EXPECT_EQ(live_defaults(b), json{"Balanced"});
  // The preset already is the default, so this request would change nothing, yet it is refused:
  // the system check does not depend on what the update contains.
  EXPECT_EQ(b.error("update_model_parameter_preset", {{"id", kBalanced}, {"req", {{"is_default", true}}}}),
            "Cannot modify system presets");
}

// Eight presets compete for the flag through both commands at once. Which one wins is left open;
// only the number of defaults afterwards is fixed.
TEST_F(Presets, ConcurrentDefaultChangesLeaveExactlyOneDefault) {
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i)
    ids.push_back(b.ok("create_model_parameter_preset", {{"req", {{"name", "P" + std::to_string(i)}}}})["id"]);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<Answer>> calls;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The index is captured by value because the loop moves on before the task runs. The ids and
      // the bridge are captured by reference, which holds because they outlive the futures. The
      // explicit launch policy forces real threads; otherwise a call could be deferred until get.
      calls.push_back(std::async(std::launch::async, [&, i] {
        // Odd indexes use the dedicated command and even ones the update, four of each, so the two
        // write paths also have to exclude each other and not just themselves.
        return i % 2 ? b.call("set_default_model_parameter_preset", {{"id", ids[i]}})
                     : b.call("update_model_parameter_preset", {{"id", ids[i]}, {"req", {{"is_default", true}}}});
      }));
    }
    // Waiting for every answer comes before the count. Listing while calls are still running would
    // observe a state between two changes.
    for (auto& c : calls) EXPECT_TRUE(c.get().ok());
    EXPECT_EQ(live_defaults(b).size(), 1u) << "round " << round;
  }
}

TEST_F(Presets, RefusalsAnswerTheirExactTexts) {
  json used = b.ok("create_model_parameter_preset", {{"req", {{"name", "Used"}}}});
  b.add_model("model-a");
  // Two assistants refer to the preset, which is where the number in the expected refusal text
  // comes from.
  for (const char* name : {"A1", "A2"})
    b.ok("create_assistant", {{"req", {{"name", name}, {"system_prompt", "s"}, {"model_id", "model-a"},
                                       {"model_parameter_preset_id", used["id"]}}}});
  // Deleting leaves a row behind. Its id then answers null or "Preset not found", but the row
  // still holds its name, so creating another "Gone" below runs into the unique constraint.
  json gone = b.ok("create_model_parameter_preset", {{"req", {{"name", "Gone"}}}});
  EXPECT_TRUE(b.ok("delete_model_parameter_preset", {{"id", gone["id"]}}).is_null());
  EXPECT_TRUE(b.ok("get_model_parameter_preset", {{"id", gone["id"]}}).is_null());

  struct Case {
    const char* command;
    json args;
    std::string text;
  };
  // The cases share one database and run in order, which works because each is refused and so
  // leaves the rows the later ones rely on. The malformed update uses a live id, so its failure
  // can only come from the body.
  const std::vector<Case> cases = {
      {"delete_model_parameter_preset", {{"id", gone["id"]}}, "Preset not found"},
      {"update_model_parameter_preset", {{"id", gone["id"]}, {"req", {{"name", "Back"}}}}, "Preset not found"},
      {"set_default_model_parameter_preset", {{"id", "nope"}}, "Preset not found"},
      {"delete_model_parameter_preset", {{"id", kBalanced}}, "Cannot delete system presets"},
      {"delete_model_parameter_preset", {{"id", used["id"]}}, "Cannot delete preset: 2 assistant(s) are using it"},
      {"create_model_parameter_preset", {{"req", {{"name", "Gone"}}}},
       "UNIQUE constraint failed: model_parameter_presets.name"},
      {"create_model_parameter_preset", {{"req", {{"name", "X"}, {"max_tokens", 4096.5}}}},
       "invalid args `req` for command `create_model_parameter_preset`: invalid type: floating point `4096.5`, "
       "expected i64"},
      {"create_model_parameter_preset", {{"req", {{"description", "no name"}}}},
       "invalid args `req` for command `create_model_parameter_preset`: missing field `name`"},
      {"update_model_parameter_preset", {{"id", used["id"]}, {"req", 7}},
       "invalid args `req` for command `update_model_parameter_preset`: invalid type: integer `7`, expected struct "
       "UpdateModelParameterPresetRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.error(c.command, c.args), c.text) << c.command << " " << c.args.dump();

  // The tombstone keeps no content, and an update cannot give it any.
  for (const auto& r : b.db().query("SELECT temperature, is_default FROM model_parameter_presets WHERE id = ?1",
                                    gone["id"].get<std::string>())) {
    // An optional holding zero still counts as true, so these checks demand NULL in both columns;
    // a stored 0 would fail them.
    EXPECT_FALSE(r.get<std::optional<double>>(0));
    EXPECT_FALSE(r.get<std::optional<std::int64_t>>(1));
  }
  // The default preset is refused even when nobody uses it.
  EXPECT_EQ(b.error("delete_model_parameter_preset", {{"id", kBalanced}}), "Cannot delete system presets");
  // Passing is_default in the create moves the flag at once. This preset is neither a system one
  // nor in use, so being the default is the sole reason left for the refusal.
  json mine = b.ok("create_model_parameter_preset", {{"req", {{"name", "Def"}, {"is_default", true}}}});
  EXPECT_EQ(b.error("delete_model_parameter_preset", {{"id", mine["id"]}}),
            "Cannot delete the default preset; set another default first");
}

Reply catalog_reply(const json& body, int status = 200) {
  Reply r;
  r.status = status;
  r.content_type = "application/json";
  r.pieces = {body.dump()};
  return r;
}

TEST(Capabilities, RefreshInstallsOnlyACheckedCatalogueAndLookupsFollowIt) {
  // Declared before the bridge because its address goes into the bridge's environment, and
  // destroyed after it because locals are torn down in reverse order.
  FakeProvider catalog;
  Bridge b(std::map<std::string, std::string>{{"QUILLMERE_CAPABILITIES_URL", catalog.base_url() + "/api.json"}});
  // Two entries with different amounts of detail: "gpt-x" fills every field the lookup reports,
  // "small" gives only tool_call and a date. The cache info is expected to show the later of the
  // two dates.
  const json doc = {
      {"openai", {{"models", {{"gpt-x", {{"tool_call", true}, {"reasoning", false}, {"modalities", {{"input", {"text", "image"}}, {"output", {"text"}}}},
                                          {"limit", {{"context", 128000}, {"output", 16000}}}, {"last_updated", "2026-01-02"}}}}}}},
      {"mistral", {{"models", {{"small", {{"tool_call", false}, {"last_updated", "2025-05-05"}}}}}}}};
  catalog.reply(catalog_reply(doc));
  EXPECT_EQ(b.ok("refresh_capabilities_cache"), 2);
  EXPECT_EQ(catalog.last_request().path, "/api.json");
  EXPECT_EQ(b.ok("get_capabilities_cache_info"),
            (json{{"entry_count", 2}, {"last_updated", "2026-01-02"}, {"source", "models_dev"}}));
  const auto file = b.app_data() / "models_dev.json";
  EXPECT_EQ(json::parse(read_file(file)), doc);

  struct Case {
    const char* type;
    const char* model;
    json expected;
  };
  const json nulls = {{"supports_tool_use", nullptr}, {"supports_vision", nullptr}, {"supports_image_generation", nullptr},
                      {"supports_reasoning", nullptr}, {"max_context_length", nullptr}, {"max_output_length", nullptr}};
  // Vision is true because the input list contains "image"; image generation is false because the
  // output list exists and lacks it. Without a modalities field both would be null, meaning
  // unknown and not unsupported.
  const json gpt = {{"supports_tool_use", true}, {"supports_vision", true}, {"supports_image_generation", false},
                    {"supports_reasoning", false}, {"max_context_length", 128000}, {"max_output_length", 16000}};
  json small = nulls;
  small["supports_tool_use"] = false;
  // The provider type need not match a catalogue key. "custom_openai" still finds "gpt-x", a model
  // id may carry the provider as a prefix, and "small" is found under a type the catalogue does
  // not list. An unknown model answers nulls, not an error.
  const std::vector<Case> cases = {
      {"custom_openai", "gpt-x", gpt},
      {"somewhere", "openai/gpt-x", gpt},
      {"other", "small", small},
      {"openai", "unknown", nulls},
  };
  for (const auto& c : cases)
    EXPECT_EQ(b.ok("get_model_capabilities", {{"providerType", c.type}, {"modelId", c.model}}), c.expected)
        << c.type << " " << c.model;

  // An error page, or a body that is not a catalogue, changes neither the file nor the cache.
  const std::string before = read_file(file);
  // The first reply fails by its status and the second by its shape, an array arriving with status
  // 200, so both checks are exercised separately.
  for (const auto& reply : {catalog_reply({{"error", "busy"}}, 503), catalog_reply(json::array({1, 2}))}) {
    catalog.reply(reply);
    const std::string text = b.error("refresh_capabilities_cache");
    EXPECT_TRUE(text.starts_with("Failed to refresh capabilities: ")) << text;
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(b.ok("get_capabilities_cache_info")["entry_count"], 2);
  }

  // An empty catalogue is a catalogue: everything answers null afterwards.
  catalog.reply(catalog_reply(json::object()));
  EXPECT_EQ(b.ok("refresh_capabilities_cache"), 0);
  EXPECT_EQ(b.ok("get_capabilities_cache_info"), (json{{"entry_count", 0}, {"last_updated", nullptr}, {"source", "models_dev"}}));
  // This same model had full capabilities before, so nulls here show that lookups follow the newly
  // installed catalogue and keep nothing of the old one.
  EXPECT_EQ(b.ok("get_model_capabilities", {{"providerType", "openai"}, {"modelId", "gpt-x"}}), nulls);
  EXPECT_EQ(b.error("get_model_capabilities", {{"providerType", "openai"}}),
            "invalid args `modelId` for command `get_model_capabilities`: command get_model_capabilities missing "
            "required key modelId");
}

}  // namespace
}  // namespace qm::library_test
