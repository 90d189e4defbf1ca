// Users, prompts, tools and settings over a real database, and the fixed key orders of the
// records' JSON forms.

#include "tests/store_catalog/fixture.h"

#include "src/db/catalog/prompts.h"
#include "src/db/catalog/settings.h"
#include "src/db/catalog/tools.h"
#include "src/db/catalog/users.h"

namespace qm::catalog {
namespace {

using Library = test::CatalogDb;

// Lists the keys in the object's own order, so that comparing the result checks the order as well
// as the names.
std::vector<std::string> keys_of(const OrderedJson& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(Library, UsersSelfFirstThenBytewiseByName) {
  auto adam = insert_user(*main, test::user_req("adam", "adam"));
  EXPECT_EQ(adam.avatar_type, "text");
  EXPECT_EQ(adam.status, "active");
  EXPECT_FALSE(adam.is_self);
  EXPECT_FALSE(adam.last_seen_at);
  EXPECT_EQ(adam.created_at, adam.updated_at);
  insert_user(*main, test::user_req("zoe", "Zoe"));
  auto me = test::user_req("me", "zzz me");
  me.is_self = true;
  auto self = insert_user(*main, me);
  std::vector<std::string> names;
  for (const auto& u : load_users(*main)) names.push_back(u.display_name);
  // The self user leads although "zzz me" would sort last by name. The others follow by byte
  // value, where "Z" (0x5A) comes before "a" (0x61).
  EXPECT_EQ(names, (std::vector<std::string>{"zzz me", "Zoe", "adam"}));
  EXPECT_EQ(load_self_user(*main)->id, self.id);
  // The username must be unique; the new display name does not help.
  EXPECT_THROW(insert_user(*main, test::user_req("adam", "again")), db::DbError);
  EXPECT_EQ(keys_of(adam.to_json()),
            (std::vector<std::string>{"id", "username", "display_name", "email", "avatar_type",
                                      "avatar_bg", "avatar_text", "avatar_image_path",
                                      "avatar_image_url", "is_self", "status", "last_seen_at",
                                      "created_at", "updated_at"}));
}

TEST_F(Library, PromptsOrderStarAndTombstones) {
  auto z = insert_prompt(*main, test::prompt_req("Zeta", "c", "Write"));
  insert_prompt(*main, test::prompt_req("alpha", "c", "Write"));
  insert_prompt(*main, test::prompt_req("none", "c"));
  auto starred = test::prompt_req("s", "c");
  auto s = insert_prompt(*main, starred);
  EXPECT_FALSE(s.is_starred);
  std::vector<std::string> order;
  for (const auto& p : load_all_prompts(*main)) order.push_back(p.name);
  // Prompts without a category come first, then those in "Write". Within each group names sort by
  // byte value, so "Zeta" comes before "alpha".
  EXPECT_EQ(order, (std::vector<std::string>{"none", "s", "Zeta", "alpha"}));
  EXPECT_EQ(load_prompts_by_category(*main, "Write").size(), 2u);
  // Categories match with their case, so "write" finds nothing.
  EXPECT_TRUE(load_prompts_by_category(*main, "write").empty());

  auto on = toggle_prompt_starred(*main, z.id);
  EXPECT_TRUE(on.is_starred);
  EXPECT_FALSE(toggle_prompt_starred(*main, z.id).is_starred);
  // Saving replaces the whole prompt: the request names no category, so the earlier "Write" is
  // cleared, not kept.
  auto saved = save_prompt(*main, z.id, test::prompt_req("Zeta", "new"));
  EXPECT_FALSE(saved.category);

  soft_delete_prompt(*main, z.id);
  // Deleting twice must pass quietly; the second call finds the prompt already deleted.
  soft_delete_prompt(*main, z.id);
  EXPECT_FALSE(load_prompt(*main, z.id));
  // Saving and starring must both refuse a deleted prompt with the same message, so one loop
  // covers the two.
  for (auto op : {0, 1}) {
    try {
      if (op == 0) save_prompt(*main, z.id, test::prompt_req("Back", "x"));
      else toggle_prompt_starred(*main, z.id);
      // Reached only when the call did not throw. It is non-fatal, so the other operation is still
      // tried.
      ADD_FAILURE();
    } catch (const db::StoreError& e) {
      EXPECT_STREQ(e.what(), "Prompt not found");
    }
  }
  // Read with plain SQL because load_prompt no longer finds the row. The row itself stays and
  // keeps its name, while its content is emptied and its star becomes null. The name also shows
  // that the refused save to "Back" changed nothing.
  auto tomb = main->query_one("SELECT name, content, is_starred FROM prompts WHERE id = ?", z.id);
  EXPECT_EQ(tomb.get<std::string>(0), "Zeta");
  EXPECT_EQ(tomb.get<std::string>(1), "");
  EXPECT_TRUE(tomb.is_null(2));
}

TEST_F(Library, ToolsNeverShowTheirCredential) {
  auto older = insert_tool(*main, "Old", "mcp", std::string("http://127.0.0.1:1"), std::string("{}"),
                           std::nullopt, true);
  auto newer = insert_tool(*main, "New", "mcp", std::nullopt, std::nullopt, std::nullopt, false);
  // The token is stored by a call of its own and comes back exactly as given.
  save_tool_auth_token(*main, older.id, std::string("ciphertext"));
  EXPECT_EQ(load_tool(*main, older.id).auth_token, std::optional<std::string>("ciphertext"));
  auto json = load_tool(*main, older.id).to_json();
  EXPECT_FALSE(json.contains("auth_token"));
  // The config stays the text it was stored as; it is not parsed into an object.
  EXPECT_EQ(json["config"], "{}");
  // Searching the whole output also catches the credential turning up under some other key.
  EXPECT_EQ(json.dump().find("ciphertext"), std::string::npos);

  // Four ids go in and two tools come out: the unknown id is skipped and the repeated one is
  // returned once.
  auto by_ids = load_tools_by_ids(*main, {older.id, "missing", newer.id, older.id});
  ASSERT_EQ(by_ids.size(), 2u);
  EXPECT_TRUE(load_tools_by_ids(*main, {}).empty());
  // Only the older tool counts here, as the newer one was inserted disabled; the next line
  // switches that one on.
  EXPECT_EQ(load_enabled_tools_by_type(*main, "mcp").size(), 1u);
  EXPECT_TRUE(toggle_tool_enabled(*main, newer.id).is_enabled);

  soft_delete_tool(*main, older.id);
  // Only the newer tool is left, since a deleted tool drops out of both the full list and the list
  // by type.
  EXPECT_EQ(load_all_tools(*main).size(), 1u);
  EXPECT_EQ(load_tools_by_type(*main, "mcp").size(), 1u);
  try {
    toggle_tool_enabled(*main, older.id);
    FAIL();
  } catch (const db::StoreError& e) {
    EXPECT_EQ(std::string(e.what()), "Tool not found: " + older.id);
  }
  // Saving a deleted tool is refused too, so it cannot be brought back by editing it.
  EXPECT_THROW(save_tool(*main, older.id, "Back", "mcp", std::nullopt, std::nullopt, std::nullopt, true),
               db::StoreError);
  // Unlike toggling and saving, this does not throw for a deleted tool. It has no effect either:
  // the row read next has a null token and an empty type.
  save_tool_auth_token(*main, older.id, std::string("again"));
  auto tomb = main->query_one("SELECT type, auth_token FROM tools WHERE id = ?", older.id);
  EXPECT_EQ(tomb.get<std::string>(0), "");
  EXPECT_TRUE(tomb.is_null(1));
}

TEST_F(Library, SettingsRowsAndSearchEngine) {
  EXPECT_FALSE(read_setting(*main, "onboarding_complete"));
  write_setting(*main, "k", "1");
  // The second write replaces the first, which the row count below confirms. An empty string is a
  // value of its own: it is read back as "", while a key never written gives no value at all.
  write_setting(*main, "k", "");
  EXPECT_EQ(read_setting(*main, "k"), std::optional<std::string>(""));
  EXPECT_EQ(main->query_scalar<std::int64_t>("SELECT COUNT(*) FROM settings WHERE key = 'k'"), 1);

  // Names match whatever their case, but they are not trimmed, so " bing" with its leading space
  // is not recognised.
  const std::vector<std::pair<std::string, std::optional<SearchProvider>>> names = {
      {"bing", SearchProvider::Bing}, {"BING", SearchProvider::Bing},
      {"DuckDuckGo", SearchProvider::DuckDuckGo}, {" bing", std::nullopt}, {"google", std::nullopt}};
  for (const auto& [text, want] : names) EXPECT_EQ(parse_search_provider(text), want) << text;
  EXPECT_EQ(default_search_provider_for_zone("Asia/Shanghai"), SearchProvider::Baidu);
  EXPECT_EQ(default_search_provider_for_zone("Asia/Urumqi"), SearchProvider::Baidu);
  EXPECT_EQ(default_search_provider_for_zone("Europe/Berlin"), SearchProvider::DuckDuckGo);

  // A stored name is parsed on reading.
  write_setting(*main, "search_provider", "Yahoo");
  EXPECT_EQ(read_search_provider_setting(*main), SearchProvider::Yahoo);
  write_setting(*main, "search_provider", " bing");
  // The stored text " bing" does not parse, so the reader falls back to the default. The expected
  // value is asked of the same function instead of being fixed to one provider.
  EXPECT_EQ(read_search_provider_setting(*main), default_search_provider());
}

}  // namespace
}  // namespace qm::catalog

namespace qm::catalog {
namespace {

// Whole lists are compared by the caller, so an extra, missing or moved key fails the case.
std::vector<std::string> key_list(const OrderedJson& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Builds each record with its default values and checks the keys of its JSON form, which shows
// that unset fields are still written out.
TEST(RecordForms, KeyOrdersAndNulls) {
  ModelParameterPreset preset;
  Assistant with_preset;
  with_preset.preset = preset;
  struct Case {
    const char* record;
    OrderedJson json;
    std::vector<std::string> keys;
  };
  // Assistant appears twice because its keys depend on its content: without a preset the "preset"
  // key is left out altogether, and with one it stands between "model_parameter_preset_id" and
  // "tool_ids". The ToolRecord list has no "auth_token", in keeping with the credential test
  // above.
  const std::vector<Case> cases = {
      {"Model", Model{}.to_json(),
       {"id", "name", "provider_id", "model_id", "description", "is_starred", "is_deleted",
        "created_at", "updated_at"}},
      {"ModelParameterPreset", preset.to_json(),
       {"id", "name", "description", "temperature", "max_tokens", "top_p", "frequency_penalty",
        "presence_penalty", "additional_params", "is_system", "is_default", "created_at",
        "updated_at"}},
      {"Assistant without preset", Assistant{}.to_json(),
       {"id", "name", "role", "description", "system_prompt", "user_prompt", "model_id",
        "model_parameter_preset_id", "tool_ids", "skill_ids", "avatar_type", "avatar_bg",
        "avatar_text", "avatar_image_path", "avatar_image_url", "group_name", "is_starred",
        "created_at", "updated_at"}},
      {"Assistant with preset", with_preset.to_json(),
       {"id", "name", "role", "description", "system_prompt", "user_prompt", "model_id",
        "model_parameter_preset_id", "preset", "tool_ids", "skill_ids", "avatar_type",
        "avatar_bg", "avatar_text", "avatar_image_path", "avatar_image_url", "group_name",
        "is_starred", "created_at", "updated_at"}},
      {"Prompt", Prompt{}.to_json(),
       {"id", "name", "content", "description", "category", "is_system", "is_starred",
        "created_at", "updated_at"}},
      {"ToolRecord", ToolRecord{}.to_json(),
       {"id", "name", "type", "endpoint", "config", "description", "is_enabled", "created_at",
        "updated_at"}},
      {"TranslationHistoryEntry", TranslationHistoryEntry{}.to_json(),
       {"id", "source_text", "translated_text", "source_language", "target_language",
        "model_id", "created_at"}},
  };
  for (const auto& c : cases) EXPECT_EQ(key_list(c.json), c.keys) << c.record;

  auto a = Assistant{}.to_json();
  // An assistant without tools still gets an empty array, not null, whereas its unset role is
  // null.
  EXPECT_TRUE(a["tool_ids"].is_array() && a["tool_ids"].empty());
  EXPECT_TRUE(a["role"].is_null());
  EXPECT_TRUE(a["is_starred"].is_boolean());
  // Compares the exact text, which the key lists cannot do: unset strings are "", the unset
  // description is null, flags are written as true or false and not as numbers, and there are no
  // spaces between the parts.
  EXPECT_EQ(Model{}.to_json().dump(),
            R"({"id":"","name":"","provider_id":"","model_id":"","description":null,"is_starred":false,"is_deleted":false,"created_at":"","updated_at":""})");
}

}  // namespace
}  // namespace qm::catalog
