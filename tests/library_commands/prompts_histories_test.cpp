// Prompt library, input history and translation history commands through the real program.

#include <gtest/gtest.h>

#include "tests/library_commands/bridge.h"

namespace qm::library_test {
namespace {

// Runs the commands in sequence and compares their answers, and in places the stored rows, with
// what each step should leave behind. Each test starts its own Bridge, sends requests built as
// JSON, and uses SQL for what the commands do not show, such as a deleted row. The steps build on
// the rows of earlier ones, so moving one changes the orders, ids and times expected later. A null
// category is left out of the request, not sent as null.
json prompt(const std::string& name, const std::string& content, json category = nullptr) {
  json p = {{"name", name}, {"content", content}};
  if (!category.is_null()) p["category"] = category;
  return p;
}

std::vector<std::string> names(const json& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p["name"]);
  return out;
}

TEST(Prompts, LifeCycleOrderAndTombstones) {
  Bridge b;
  // The seeded library is left out by looking at categories of this test only.
  b.db().execute("DELETE FROM prompts");
  json c = b.ok("create_prompt", {{"req", prompt("c", "text")}});
  EXPECT_TRUE(c["description"].is_null());
  EXPECT_TRUE(c["category"].is_null());
  EXPECT_EQ(c["is_system"], false);
  EXPECT_EQ(c["is_starred"], false);
  EXPECT_EQ(c["created_at"], c["updated_at"]);
  b.ok("create_prompt", {{"req", prompt("b", "", "coding")}});
  b.ok("create_prompt", {{"req", prompt("Z", "x", "Writing")}});
  b.ok("create_prompt", {{"req", prompt("a", "x", "Writing")}});
  // Created as c, b, Z, a. The prompt without a category comes first, then the rest by category
  // and by name within it, in byte order: Writing (W is 0x57) before coding (c is 0x63), Z (0x5A)
  // before a (0x61).
  EXPECT_EQ(names(b.ok("list_prompts")), (std::vector<std::string>{"c", "Z", "a", "b"}));
  EXPECT_EQ(names(b.ok("list_prompts_by_category", {{"category", "Writing"}})), (std::vector<std::string>{"Z", "a"}));
  EXPECT_EQ(b.ok("list_prompts_by_category", {{"category", "writing"}}), json::array());

  json sys = prompt("sys", "x", "Writing");
  sys["is_system"] = true;
  sys["description"] = "d";
  json s = b.ok("create_prompt", {{"req", sys}});
  const json id = s["id"];
  json starred = b.ok("toggle_prompt_star", {{"id", id}});
  EXPECT_EQ(starred["is_starred"], true);
  // An update writes every field: left-out ones are cleared; the star and creation stay.
  json u = b.ok("update_prompt", {{"id", id}, {"req", prompt("sys2", "y")}});
  EXPECT_EQ(u["is_system"], false);
  EXPECT_TRUE(u["description"].is_null());
  EXPECT_TRUE(u["category"].is_null());
  EXPECT_EQ(u["is_starred"], true);
  EXPECT_EQ(u["created_at"], s["created_at"]);
  EXPECT_EQ(b.ok("toggle_prompt_star", {{"id", id}})["is_starred"], false);
  EXPECT_EQ(b.ok("get_prompt", {{"id", id}})["name"], "sys2");

  EXPECT_TRUE(b.ok("delete_prompt", {{"id", id}}).is_null());
  EXPECT_TRUE(b.ok("get_prompt", {{"id", id}}).is_null());
  // Read before the refused calls and the second delete, so the comparison below can show that
  // none of them moved the time.
  const auto deleted_at = b.db().query_scalar<std::string>("SELECT deleted_at FROM prompts WHERE id = ?", id.get<std::string>());
  // A tombstone takes no content back, no star and no new time.
  EXPECT_EQ(b.error("update_prompt", {{"id", id}, {"req", prompt("back", "secret")}}), "Prompt not found");
  EXPECT_EQ(b.error("toggle_prompt_star", {{"id", id}}), "Prompt not found");
  EXPECT_TRUE(b.ok("delete_prompt", {{"id", id}}).is_null());
  auto row = b.db().query_one("SELECT name, content, is_starred, deleted_at, updated_at FROM prompts WHERE id = ?",
                              id.get<std::string>());
  EXPECT_EQ(row.get<std::string>(0), "sys2");
  // Deletion empties the content and sets the star to null, but the row and its name stay.
  EXPECT_EQ(row.get<std::string>(1), "");
  EXPECT_TRUE(row.is_null(2));
  EXPECT_EQ(row.get<std::string>(3), deleted_at);
  EXPECT_EQ(row.get<std::string>(4), deleted_at);

  EXPECT_TRUE(b.ok("get_prompt", {{"id", "no-such"}}).is_null());
  EXPECT_TRUE(b.ok("delete_prompt", {{"id", "no-such"}}).is_null());
  // An id that never existed gets the same text as a tombstone, while get and delete answer null
  // for both.
  EXPECT_EQ(b.error("update_prompt", {{"id", "no-such"}, {"req", prompt("n", "c")}}), "Prompt not found");
  EXPECT_EQ(b.error("list_prompts_by_category", json::object()),
            "invalid args `category` for command `list_prompts_by_category`: command list_prompts_by_category missing "
            "required key category");
}

TEST(Histories, InputAndTranslationHistory) {
  Bridge b;
  b.ok("add_prompt_history_entry", {{"content", "  \n first text\t\n"}});
  b.ok("add_prompt_history_entry", {{"content", "second"}});
  // The ideographic space U+3000 counts as white space too, so nothing is left to store. A stored
  // blank would stand between the two texts in the history read below, as it was added after
  // "second".
  EXPECT_TRUE(b.ok("add_prompt_history_entry", {{"content", " \t\n\u3000"}}).is_null());
  // The prompt_history table is read from data.local.db, through a connection of the test's own
  // that is told not to create the file.
  auto local = [&] {
    db::ConnectOptions o;
    o.create = false;
    o.journal_mode = std::nullopt;
    return db::Connection::open((b.app_data() / "data.local.db").string(), o);
  }();
  // Kept to show that adding the same text again reuses its row: the id stays and only the place
  // in the history changes.
  const auto first_id = local->query_scalar<std::string>("SELECT id FROM prompt_history WHERE content = 'first text'");
  b.ok("add_prompt_history_entry", {{"content", "first text"}});
  json history = b.ok("get_prompt_history");
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history[0], "first text");
  EXPECT_EQ(history[1], "second");
  EXPECT_EQ(local->query_scalar<std::string>("SELECT id FROM prompt_history WHERE content = 'first text'"), first_id);
  EXPECT_EQ(b.error("add_prompt_history_entry", {{"content", 3}}),
            "invalid args `content` for command `add_prompt_history_entry`: invalid type: integer `3`, expected a string");

  json req = {{"source_text", " hello "}, {"translated_text", "hallo\n"}, {"source_language", "en"},
              {"target_language", "de"}, {"model_id", "m1"}};
  json first = b.ok("add_translation_history_entry", {{"req", req}});
  EXPECT_EQ(first["source_text"], "hello");
  EXPECT_EQ(first["translated_text"], "hallo");
  EXPECT_EQ(first["model_id"], "m1");
  json other = req;
  // The trailing space makes this a different target language: languages are not trimmed as the
  // texts are, so a second row is added and the list below holds two entries.
  other["target_language"] = "de ";
  b.ok("add_translation_history_entry", {{"req", other}});
  // Same source text and languages as the first entry, so that row is overwritten and keeps its
  // id. The left-out model_id is not carried over: "m1" becomes null.
  json again = req;
  again["translated_text"] = "servus";
  again.erase("model_id");
  json second = b.ok("add_translation_history_entry", {{"req", again}});
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["translated_text"], "servus");
  EXPECT_TRUE(second["model_id"].is_null());
  json blank = req;
  blank["translated_text"] = "  ";
  EXPECT_TRUE(b.ok("add_translation_history_entry", {{"req", blank}}).is_null());

  json list = b.ok("list_translation_history");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], second);  // moved to the front
  EXPECT_TRUE(b.ok("delete_translation_history_entry", {{"id", second["id"]}}).is_null());
  EXPECT_TRUE(b.ok("delete_translation_history_entry", {{"id", "no-such"}}).is_null());
  EXPECT_EQ(b.ok("list_translation_history").size(), 1u);
  EXPECT_TRUE(b.ok("clear_translation_history").is_null());
  EXPECT_EQ(b.ok("list_translation_history"), json::array());
  EXPECT_TRUE(b.ok("clear_translation_history").is_null());
}

}  // namespace
}  // namespace qm::library_test
