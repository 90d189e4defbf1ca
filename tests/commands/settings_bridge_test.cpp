// Conversation settings commands through the headless bridge: defaults, the strict request
// reader and its texts, merging, reset and delete.

#include <gtest/gtest.h>

#include "tests/commands/bridge.h"

namespace qm::testing {
namespace {

// The mode in force without a row: the stored default when it is "auto" or "yolo", else "ask".
std::string default_mode(Bridge& b) {
  // The default is read from the database at the time of the check, so the expected mode follows
  // whatever is stored there. A missing row and a NULL value both become the empty string.
  auto r = b.db().query_opt("SELECT value FROM settings WHERE key = 'default_permission_mode'");
  std::string v = r && !r->is_null(0) ? r->get<std::string>(0) : "";
  // The match is exact: a stored "Auto" gives "ask", as an empty value does.
  return v == "auto" || v == "yolo" ? v : "ask";
}

// The answer holds the merged settings after the write, which the tests compare field by field.
json update(Bridge& b, const std::string& c, const json& req) {
  return b.ok("update_conversation_settings", {{"conversationId", c}, {"req", req}});
}

TEST(SettingsCommands, DefaultsWithoutARowAreAnsweredAndNothingIsWritten) {
  auto& b = Bridge::get();
  std::string c = b.conversation();
  auto s = b.ok("get_conversation_settings", {{"conversationId", c}});
  EXPECT_EQ(s["conversation_id"], c);
  EXPECT_EQ(s["use_provider_defaults"], true);
  EXPECT_EQ(s["use_custom_parameters"], false);
  EXPECT_EQ(s["parameter_overrides"], json::object());
  EXPECT_EQ(s["system_prompt_mode"], "none");
  EXPECT_EQ(s["permission_mode"], default_mode(b));
  // An unset folder is left out of the answer altogether, whereas an unset prompt or message count
  // is present as null.
  EXPECT_FALSE(s.contains("working_directory"));
  // The size counts the members without working_directory, so a new member in the answer changes
  // this number.
  EXPECT_EQ(s.size(), 15u);
  EXPECT_FALSE(s["enabled_mcp_server_ids"].empty());  // the enabled built-in tools
  // Reading must not create the row: the defaults are worked out for the answer alone.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM conversation_settings WHERE conversation_id = ?", c), 0);
  // An id with no conversation behind it is answered with defaults too, and not with an error. An
  // update is stricter, as the foreign key check further down shows.
  EXPECT_EQ(b.ok("get_conversation_settings", {{"conversationId", "no-such"}})["conversation_id"], "no-such");
}

TEST(SettingsCommands, StrictReaderRefusesBadValuesWithItsTexts) {
  auto& b = Bridge::get();
  std::string c = b.conversation();
  const std::string prefix = "invalid args `req` for command `update_conversation_settings`: ";
  struct Case {
    json req;
    std::string error;
  };
  // Variants are compared with their case, so "Auto" is refused. 2147483648 is one more than the
  // largest signed 32-bit integer. An array is judged by its length, while a bare number is
  // refused for its type.
  const Case cases[] = {
      {{{"permission_mode", "Auto"}}, "unknown variant `Auto`, expected one of `ask`, `auto`, `yolo`"},
      {{{"system_prompt_mode", "Custom"}}, "unknown variant `Custom`, expected one of `none`, `existing`, `custom`"},
      {{{"parameter_overrides", {{"max_tokens", 1.5}}}}, "invalid type: floating point `1.5`, expected i64"},
      {{{"context_message_count", 2147483648LL}}, "invalid value: integer `2147483648`, expected i32"},
      {{{"use_provider_defaults", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"enabled_skill_ids", {1}}}, "invalid type: integer `1`, expected a string"},
      {json::array({nullptr}), "invalid length 1, expected struct UpdateConversationSettingsRequest with 15 elements"},
      {7, "invalid type: integer `7`, expected struct UpdateConversationSettingsRequest"},
  };
  for (const auto& cs : cases)
    EXPECT_EQ(b.err("update_conversation_settings", {{"conversationId", c}, {"req", cs.req}}), prefix + cs.error)
        << cs.req;
  // A refused request leaves no row behind, not even one with defaults.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM conversation_settings WHERE conversation_id = ?", c), 0);
}

TEST(SettingsCommands, UpdatesMergeResetAndDelete) {
  auto& b = Bridge::get();
  std::string c = b.conversation();
  // These values could be mistaken for unset ones but are kept as given: -1 as the count, an empty
  // string as the folder and an empty list of servers.
  auto s = update(b, c, {{"parameter_overrides", {{"top_p", 0.9}}}, {"context_message_count", -1},
                         {"working_directory", ""}, {"enabled_mcp_server_ids", json::array()}});
  EXPECT_EQ(s["parameter_overrides"], json({{"top_p", 0.9}}));
  EXPECT_EQ(s["context_message_count"], -1);
  EXPECT_EQ(s["working_directory"], "");
  EXPECT_EQ(s["enabled_mcp_server_ids"], json::array());
  // Overrides are replaced as a whole; an integer temperature reads as a float.
  s = update(b, c, {{"parameter_overrides", {{"temperature", 1}}}, {"permission_mode", "yolo"}});
  // The dump is compared because json treats 1 and 1.0 as equal, so comparing the values would not
  // notice an integer. The earlier top_p is gone as well.
  EXPECT_EQ(s["parameter_overrides"].dump(), R"({"temperature":1.0})");
  EXPECT_EQ(s["context_message_count"], -1);
  EXPECT_EQ(s["permission_mode"], "yolo");
  // The row itself has to hold the float form, so the change is made before storing and not only
  // in the answer.
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT parameter_overrides FROM conversation_settings WHERE conversation_id = ?", c),
            R"({"temperature":1.0})");
  // null clears the folder, the count and the custom prompts; null for a flag or a list keeps it.
  update(b, c, {{"custom_system_prompt", "be brief"}});
  s = update(b, c, {{"working_directory", nullptr}, {"use_provider_defaults", nullptr}, {"enabled_skill_ids", nullptr},
                    {"custom_system_prompt", nullptr}, {"system_prompt_mode", nullptr}});
  EXPECT_FALSE(s.contains("working_directory"));
  EXPECT_TRUE(s["custom_system_prompt"].is_null());
  EXPECT_EQ(s["use_provider_defaults"], true);
  // The list is still the empty one from the first update, since no later request named it.
  EXPECT_EQ(s["enabled_mcp_server_ids"], json::array());
  // Reading the settings again gives the same object, so the update's answer is what was stored.
  EXPECT_EQ(b.ok("get_conversation_settings", {{"conversationId", c}}), s);

  // A reset brings the global lists back and keeps every other field.
  auto reset = b.ok("reset_conversation_tools_to_global", {{"conversationId", c}});
  EXPECT_FALSE(reset["enabled_mcp_server_ids"].empty());
  EXPECT_EQ(reset["permission_mode"], "yolo");
  EXPECT_EQ(reset["context_message_count"], -1);
  // A null count is cleared, not kept, which takes away the -1 that the reset had left.
  EXPECT_TRUE(update(b, c, {{"context_message_count", nullptr}})["context_message_count"].is_null());
  // The settings are read again after the count was cleared. This copy is what the refused updates
  // below must leave unchanged.
  reset = b.ok("get_conversation_settings", {{"conversationId", c}});

  // Foreign keys: no conversation row, or a preset that does not exist.
  EXPECT_NE(b.err("update_conversation_settings", {{"conversationId", "no-such"}, {"req", json::object()}})
                .find("FOREIGN KEY"),
            std::string::npos);
  EXPECT_NE(b.err("update_conversation_settings", {{"conversationId", c}, {"req", {{"selected_preset_id", "nope"}}}})
                .find("FOREIGN KEY"),
            std::string::npos);
  // The update that failed on the preset must not have changed part of the row.
  EXPECT_EQ(b.ok("get_conversation_settings", {{"conversationId", c}}), reset);

  EXPECT_TRUE(b.ok("delete_conversation_settings", {{"conversationId", c}}).is_null());
  // The row is already gone, and deleting again answers null just the same.
  EXPECT_TRUE(b.ok("delete_conversation_settings", {{"conversationId", c}}).is_null());
  auto back = b.ok("get_conversation_settings", {{"conversationId", c}});
  // Without the row the mode follows the stored default again, and the conversation's own "yolo"
  // is forgotten.
  EXPECT_EQ(back["permission_mode"], default_mode(b));
  EXPECT_EQ(back["context_message_count"], nullptr);
  EXPECT_EQ(update(b, c, json::object())["context_message_count"], nullptr);  // revived from the defaults
}

}  // namespace
}  // namespace qm::testing
