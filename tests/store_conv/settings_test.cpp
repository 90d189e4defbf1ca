// Conversation settings: computed defaults, the default permission mode, the stored override
// form, partial saves and saving into a removed row.

#include <atomic>
#include <cmath>
#include <latch>
#include <thread>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/db/catalog/settings.h"
#include "src/db/conversations/conversation_settings.h"
#include "tests/store_conv/fixture.h"

namespace qm::db::testing {
namespace {

using Strings = std::vector<std::string>;

// Gives each test a new conversation that has no settings row yet, plus tools and skills in each
// state the computed defaults must tell apart: enabled, disabled, NULL and soft-deleted. The lists
// expected in the tests below follow from these rows, so adding or changing one here changes them
// too.
class SettingsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    conv_ = conversation();
    // Rows are inserted directly so that the creation time can be chosen. M2 is newer than M1 and
    // B is the oldest, which gives the default order M2, M1, B. Moff is the newest but disabled,
    // so it must not appear.
    auto tool = [&](const char* id, const char* type, int enabled, const char* created) {
      db().execute("INSERT INTO tools (id, name, type, is_enabled, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                     std::string(id), std::string(id), std::string(type), enabled, std::string(created), std::string(created));
    };
    tool("M1", "mcp", 1, "2026-01-01T00:00:01+00:00");
    tool("M2", "mcp", 1, "2026-01-01T00:00:02+00:00");
    tool("Moff", "mcp", 0, "2026-01-01T00:00:03+00:00");
    tool("B", "builtin", 1, "2026-01-01T00:00:00+00:00");
    // S0 is expected before S1 although its name z sorts after a, so a list ordered by name alone
    // would fail the tests.
    auto skill = [&](const char* id, const char* source, const char* name, std::optional<int> enabled) {
      db().execute("INSERT INTO skills (id, name, source, path, is_enabled, created_at, updated_at) VALUES (?, ?, ?, 'p', ?, 't', 't')",
                     std::string(id), std::string(name), std::string(source), enabled);
    };
    skill("S2", "user", "b", 0);
    skill("S1", "user", "a", 1);
    skill("S0", "builtin", "z", std::nullopt);  // NULL counts as enabled
    skill("Sdead", "builtin", "y", 1);
    soft_delete("skills", "Sdead");
  }
  std::string conv_;
};

TEST_F(SettingsTest, DefaultsWithoutARow) {
  ConversationSettings s = load_conversation_settings(db(), conv_);
  EXPECT_EQ(s.enabled_mcp_server_ids, (Strings{"M2", "M1", "B"}));
  EXPECT_EQ(s.enabled_skill_ids, (Strings{"S0", "S1"}));
  EXPECT_TRUE(s.use_provider_defaults);
  EXPECT_FALSE(s.use_custom_parameters);
  EXPECT_EQ(s.system_prompt_mode, PromptMode::None);
  EXPECT_EQ(s.permission_mode, PermissionMode::Ask);
  // Loading only computes the defaults: it must not leave a row behind, since a row would freeze
  // the lists at this moment.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_settings WHERE conversation_id = ?", conv_), 0);
  auto j = s.to_json();
  EXPECT_EQ(j.size(), 15u);  // working_directory left out while absent
  EXPECT_FALSE(j.contains("working_directory"));
  EXPECT_EQ(j["parameter_overrides"].dump(), "{}");
  // With the check of the last member below, this pins the order in which the JSON object is
  // written: the conversation id first, the permission mode at the end.
  EXPECT_EQ(j.begin().key(), "conversation_id");
  EXPECT_EQ(j.back(), "ask");
}

// A stored mode wins if it is an exact lower-case name; otherwise the setting decides under the
// same rule, and Ask is the last resort. With the setting yolo, a stored auto gives Auto but a
// stored bogus gives Yolo; the setting Yolo with no row gives Ask.
TEST_F(SettingsTest, DefaultPermissionModeTable) {
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::string> stored;  // the row's permission_mode; nullopt: no row
    PermissionMode expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, PermissionMode::Ask},
      {"ask", std::nullopt, PermissionMode::Ask},
      {"AUTO", std::nullopt, PermissionMode::Ask},
      {"Yolo", std::nullopt, PermissionMode::Ask},
      {"yolo", std::nullopt, PermissionMode::Yolo},
      {"auto", std::nullopt, PermissionMode::Auto},
      {"yolo", "bogus", PermissionMode::Yolo},
      {"yolo", "auto", PermissionMode::Auto},
      {"auto", "", PermissionMode::Auto},
      {"yolo", "Ask", PermissionMode::Yolo},
  };
  for (const auto& c : cases) {
    // Both sources are emptied before each case, or a case without a setting or a row would see
    // what the previous one left.
    db().execute("DELETE FROM settings WHERE key = 'default_permission_mode'");
    db().execute("DELETE FROM conversation_settings");
    if (c.setting) catalog::write_setting(db(), "default_permission_mode", *c.setting);
    // Written as raw SQL because a save request carries the enum, which cannot express texts such
    // as bogus or the empty one.
    if (c.stored)
      db().execute("INSERT INTO conversation_settings (conversation_id, permission_mode) VALUES (?, ?)", conv_, *c.stored);
    EXPECT_EQ(load_conversation_settings(db(), conv_).permission_mode, c.expected)
        << c.setting.value_or("-") << " / " << c.stored.value_or("-");
  }
}

// Checks both directions: what a save writes and reads back, then what a load makes of texts that
// no save would write.
TEST_F(SettingsTest, OverridesStoredFormRoundTrips) {
  struct Case {
    ModelParameterOverrides in;
    const char* stored;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Absent fields are left out of the text and the others keep a fixed order. Numbers take the
  // shortest text that reads back to the same double, so 2.0e-7 is written 2e-7 while 1.0 keeps
  // its fraction.
  const Case cases[] = {
      {{}, "{}"},
      {{std::nullopt, 1024, std::nullopt, std::nullopt, std::nullopt}, "{\"max_tokens\":1024}"},
      {{0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "{\"temperature\":0.5}"},
      {{0.1, -5, 1.0, 2.0e-7, 1e20}, "{\"temperature\":0.1,\"max_tokens\":-5,\"top_p\":1.0,\"frequency_penalty\":2e-7,\"presence_penalty\":1e20}"},
      {{0.7000000000000001, std::nullopt, std::nullopt, std::nullopt, -0.30000000000000004},
       "{\"temperature\":0.7000000000000001,\"presence_penalty\":-0.30000000000000004}"},
  };
  for (const auto& c : cases) {
    UpdateConversationSettingsRequest req;
    req.parameter_overrides = c.in;
    auto saved = save_conversation_settings(db(), conv_, req);
    // The cases share one row, so this also shows that overrides are replaced as a whole: after
    // max_tokens 1024, saving only temperature 0.5 leaves no max_tokens in the text.
    EXPECT_EQ(db().query_scalar<std::string>("SELECT parameter_overrides FROM conversation_settings WHERE conversation_id = ?", conv_),
              c.stored);
    EXPECT_EQ(saved.parameter_overrides, c.in) << c.stored;
    EXPECT_EQ(serialize_model_parameter_overrides(c.in), c.stored);
  }
  // Not finite: written as null, and read back as absent.
  ModelParameterOverrides odd;
  // Kept out of the table above because its round trip cannot compare equal: the value comes back
  // absent, and NaN does not even equal itself.
  odd.temperature = nan;
  odd.top_p = 0.25;
  EXPECT_EQ(serialize_model_parameter_overrides(odd), "{\"temperature\":null,\"top_p\":0.25}");

  struct Stored {
    const char* text;
    ModelParameterOverrides expected;
  };
  // Unknown names are ignored and null means absent, but one bad value discards the whole object:
  // a temperature of "hot" also loses the valid max_tokens 7. A fraction for max_tokens and a
  // repeated name do the same.
  const Stored stored[] = {
      {"not json", {}},
      {"5", {}},
      {"\"text\"", {}},
      {"{\"temperature\":0.5,\"other\":1}", {0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"{\"temperature\":null,\"max_tokens\":7}", {std::nullopt, 7, std::nullopt, std::nullopt, std::nullopt}},
      {"{\"temperature\":\"hot\",\"max_tokens\":7}", {}},
      {"{\"max_tokens\":7.5}", {}},
      {"{\"temperature\":1,\"temperature\":2}", {}},
  };
  for (const auto& s : stored) {
    // Relies on the row that the saves above created; without it the UPDATE would match nothing
    // and each load would return defaults.
    db().execute("UPDATE conversation_settings SET parameter_overrides = ? WHERE conversation_id = ?", std::string(s.text), conv_);
    EXPECT_EQ(load_conversation_settings(db(), conv_).parameter_overrides, s.expected) << s.text;
  }
}

// Follows one row through its life, each step building on the last: created by a partial save,
// merged with later ones, soft-deleted, then revived. The order of the steps matters.
TEST_F(SettingsTest, PartialSavesMergeAndReviveARemovedRow) {
  // Only the permission mode: a full row with the defaults of this moment.
  UpdateConversationSettingsRequest mode_only;
  mode_only.permission_mode = PermissionMode::Yolo;
  auto s = save_conversation_settings(db(), conv_, mode_only);
  EXPECT_EQ(s.permission_mode, PermissionMode::Yolo);
  EXPECT_EQ(s.enabled_mcp_server_ids, (Strings{"M2", "M1", "B"}));
  auto row = db().query_one("SELECT parameter_overrides, system_prompt_mode, user_prompt_mode, enabled_mcp_server_ids, enabled_skill_ids FROM conversation_settings WHERE conversation_id = ?", conv_);
  EXPECT_EQ(row.get<std::string>("parameter_overrides"), "{}");
  EXPECT_EQ(row.get<std::string>("system_prompt_mode"), "none");
  EXPECT_EQ(row.get<std::string>("user_prompt_mode"), "none");
  // The id lists are stored as JSON array text, in the order in which the defaults were computed.
  EXPECT_EQ(row.get<std::string>("enabled_mcp_server_ids"), "[\"M2\",\"M1\",\"B\"]");
  EXPECT_EQ(row.get<std::string>("enabled_skill_ids"), "[\"S0\",\"S1\"]");

  // A tool enabled later no longer reaches a conversation with a row.
  db().execute("INSERT INTO tools (id, name, type, is_enabled, created_at, updated_at) VALUES ('M3', 'M3', 'mcp', 1, 'z', 'z')");
  // The first save wrote the computed list into the row, so the load returns that copy and M3
  // stays out.
  EXPECT_EQ(load_conversation_settings(db(), conv_).enabled_mcp_server_ids, (Strings{"M2", "M1", "B"}));

  UpdateConversationSettingsRequest more;
  more.selected_preset_id = "preset-x";
  more.use_provider_defaults = false;
  more.system_prompt_mode = PromptMode::Custom;
  more.custom_system_prompt = "Be brief.";
  more.context_message_count = 12;
  // An empty list is a value in its own right: it switches every skill off, while a field left
  // unset would keep the stored S0 and S1.
  more.enabled_skill_ids = Strings{};
  more.working_directory = std::optional<std::string>("/home/u/project");
  db().execute("INSERT INTO model_parameter_presets (id, name, created_at, updated_at) VALUES ('preset-x', 'P', 't', 't')");
  s = save_conversation_settings(db(), conv_, more);
  EXPECT_EQ(s.permission_mode, PermissionMode::Yolo);  // kept
  EXPECT_EQ(s.selected_preset_id, "preset-x");
  EXPECT_EQ(s.context_message_count, 12);
  EXPECT_TRUE(s.enabled_skill_ids.empty());
  EXPECT_EQ(s.working_directory, "/home/u/project");
  EXPECT_EQ(s.to_json()["working_directory"], "/home/u/project");
  EXPECT_EQ(load_selected_preset_id(db(), conv_), "preset-x");

  // A null working directory clears it; leaving it out keeps it.
  UpdateConversationSettingsRequest keep;
  keep.user_prompt_mode = PromptMode::Existing;
  // The request names only the user prompt mode, so the directory must come from the stored row.
  EXPECT_EQ(save_conversation_settings(db(), conv_, keep).working_directory, "/home/u/project");
  UpdateConversationSettingsRequest clear;
  // The outer optional is set and the inner one is empty, which asks for clearing. Assigning a
  // bare std::nullopt would empty the outer one and mean "not in the request".
  clear.working_directory = std::optional<std::string>(std::nullopt);
  EXPECT_FALSE(save_conversation_settings(db(), conv_, clear).working_directory);

  // Stored prompt-mode texts other than the exact names read as none.
  db().execute("UPDATE conversation_settings SET system_prompt_mode = 'Existing' WHERE conversation_id = ?", conv_);
  EXPECT_EQ(load_conversation_settings(db(), conv_).system_prompt_mode, PromptMode::None);

  // Removed: reads as defaults again; the next save revives the row with defaults + request.
  db().execute(build_soft_delete_sql("conversation_settings", "conversation_id = ?2"), std::string("2026-03-03T00:00:00+00:00"), conv_);
  // The removed row still holds yolo; getting Ask shows that the load skips soft-deleted rows.
  EXPECT_EQ(load_conversation_settings(db(), conv_).permission_mode, PermissionMode::Ask);
  UpdateConversationSettingsRequest revive;
  revive.use_custom_parameters = true;
  s = save_conversation_settings(db(), conv_, revive);
  EXPECT_TRUE(s.use_custom_parameters);
  // Neither the old mode nor the old preset may return: the revived row starts from the defaults,
  // not from what was removed.
  EXPECT_EQ(s.permission_mode, PermissionMode::Ask);
  EXPECT_FALSE(s.selected_preset_id);
  // The defaults are computed anew, so M3 is now included. Its creation time 'z' sorts after the
  // 2026 dates as text, which puts it first.
  EXPECT_EQ(s.enabled_mcp_server_ids, (Strings{"M3", "M2", "M1", "B"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_settings WHERE conversation_id = ? AND deleted_at IS NULL", conv_), 1);
  EXPECT_NE(s.debug_text().find("ConversationSettings { conversation_id: \"" + conv_ + "\""), std::string::npos);
}

// Saves of different fields running at the same time on their own connections: each one reads,
// merges and writes the whole row, and none may write back a row read before another's save.
TEST_F(SettingsTest, ParallelSavesLoseNoField) {
  using Set = void (*)(UpdateConversationSettingsRequest&);
  // Each setter touches a different field, so a lost update shows up as exactly one missing value.
  const Set fields[] = {
      [](UpdateConversationSettingsRequest& r) { r.custom_system_prompt = "system"; },
      [](UpdateConversationSettingsRequest& r) { r.custom_user_prompt = "user"; },
      [](UpdateConversationSettingsRequest& r) { r.context_message_count = 7; },
      [](UpdateConversationSettingsRequest& r) { r.working_directory = std::optional<std::string>("/w"); },
  };
  for (int round = 0; round < 10; ++round) {
    // A new conversation each round means that the four saves also compete to create the row, not
    // only to update it.
    const std::string c = conversation();
    // Holds every thread until all four have a connection and a request ready, so that the saves
    // overlap as much as possible. The pool must therefore lend four connections at once.
    std::latch start(std::size(fields));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (Set set : fields) {
      // The setter is captured by value because the loop variable is gone before the thread may
      // run; the rest is shared by reference and outlives the threads through the join below.
      threads.emplace_back([&, set] {
        // An exception leaving a thread function would end the whole program, so failures are
        // counted here and checked after the join.
        try {
          auto conn = pool().acquire();
          UpdateConversationSettingsRequest req;
          set(req);
          start.arrive_and_wait();
          save_conversation_settings(*conn, c, req);
        } catch (const std::exception&) {
          ++failures;
        }
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(failures, 0);
    ConversationSettings s = load_conversation_settings(db(), c);
    EXPECT_EQ(s.custom_system_prompt, "system") << round;
    EXPECT_EQ(s.custom_user_prompt, "user") << round;
    EXPECT_EQ(s.context_message_count, 7) << round;
    EXPECT_EQ(s.working_directory, "/w") << round;
  }
}

}  // namespace
}  // namespace qm::db::testing
