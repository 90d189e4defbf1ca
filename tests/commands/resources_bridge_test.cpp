// Context, step, attachment and resource commands through the headless bridge, over rows the
// chat pipeline would have written.

#include <gtest/gtest.h>

#include "tests/commands/bridge.h"

namespace qm::testing {
namespace {

// kT1 lies one day after kT0. Rows stamped with it check whether a list is sorted by time or by
// display order.
constexpr const char* kT0 = "2026-01-01T00:00:00+00:00";
constexpr const char* kT1 = "2026-01-02T00:00:00+00:00";

// Ids of two messages: one that carries the seeded rows and one that has none.
struct Seeded {
  std::string message, bare;
};

// Writes the rows on the first call and hands back the same ids afterwards. The row ids are fixed
// strings such as 'r-sr', so a second pass would insert them again. The result is remembered after
// the last insert, so a throw midway does not count as seeded.
Seeded seed(Bridge& b) {
  static std::optional<Seeded> once;
  if (once) return *once;
  std::string c = b.conversation("Resources");
  Seeded s{b.message(c, "with resources")["id"], b.message(c, "without")["id"]};
  // The unreadable rows hang on a message of their own, which keeps them out of the exact lists
  // expected for the main one.
  std::string holder = b.message(c, "holds broken search results")["id"];
  auto& db = b.db();
  auto m = s.message;
  // The item carries an extra key that the items command must drop, and total_results is NULL to
  // test a missing number.
  db.execute("INSERT INTO search_results (id, message_id, query, engine, total_results, display_order, searched_at, "
             "items_json, created_at, updated_at) VALUES ('r-sr', ?, 'q', 'e', NULL, 2, ?, ?, ?, ?)",
             m, kT0, R"([{"title":"T","url":"https://u","snippet":"S","extra":1}])", kT0, kT0);
  // Deleted, with display order 0: it would head the contexts list if deleted rows were not
  // filtered out.
  db.execute("INSERT INTO search_results (id, message_id, query, engine, display_order, searched_at, items_json, "
             "created_at, updated_at, deleted_at) VALUES ('r-sr-gone', ?, 'q', 'e', 0, ?, '[]', ?, ?, ?)",
             m, kT0, kT0, kT0, kT0);
  // Three kinds of unreadable items: text that is no JSON, a list whose second item lacks its
  // snippet, and an object that names its title twice.
  for (auto [id, items] : {std::pair{"r-sr-bad", "not json"}, std::pair{"r-sr-half", R"([{"title":"a","url":"b","snippet":"c"},{"title":"a","url":"b"}])"},
                           std::pair{"r-sr-dup", R"([{"title":"a","title":"b","url":"b","snippet":"c"}])"}})
    db.execute("INSERT INTO search_results (id, message_id, query, engine, display_order, searched_at, items_json, "
               "created_at, updated_at) VALUES (?, ?, 'q', 'e', 0, ?, ?, ?, ?)", id, holder, kT0, items, kT0, kT0);
  // The newer row is inserted first, so a list in insertion order would differ from one in time
  // order. All three rows share one source, but r-fr0 gets no link to a message.
  db.execute("INSERT INTO fetch_results (id, source_type, source_id, url, storage_path, content_type, status, "
             "created_at, updated_at) VALUES ('r-fr1', 'user_link', 'src', 'https://a', 'fetch/a.md', 'text/markdown', "
             "'ok', ?, ?), ('r-fr0', 'user_link', 'src', 'https://b', 'fetch/b.md', 'text/markdown', 'ok', ?, ?), "
             "('r-fr-gone', 'user_link', 'src', 'https://c', 'fetch/c.md', 'text/markdown', 'ok', ?, ?)",
             kT1, kT1, kT0, kT0, kT0, kT0);
  db.execute("UPDATE fetch_results SET deleted_at = ? WHERE id = 'r-fr-gone'", kT0);
  // The link to the deleted fetch result has the lower order, 0, so it would show up first if it
  // were followed.
  db.execute("INSERT INTO message_contexts (id, message_id, context_type, context_id, display_order, created_at, "
             "updated_at) VALUES ('r-mc1', ?, 'fetch_result', 'r-fr1', 1, ?, ?), "
             "('r-mc2', ?, 'fetch_result', 'r-fr-gone', 0, ?, ?)",
             m, kT0, kT0, m, kT0, kT0);
  // This step and the tool call below share display order 1 and the same time; the expected list
  // still puts thinking first.
  db.execute("INSERT INTO thinking_steps (id, message_id, content, source, display_order, created_at, updated_at) "
             "VALUES ('r-th', ?, 'think', 'llm', 1, ?, ?)", m, kT0, kT0);
  db.execute("INSERT INTO tool_calls (id, message_id, tool_name, status, display_order, created_at, updated_at) "
             "VALUES ('r-tc', ?, 'bash', 'done', 1, ?, ?)", m, kT0, kT0);
  // Created a day later than the other steps but with display order 0, so it comes first only if
  // the display order outranks the time.
  db.execute("INSERT INTO content_blocks (id, message_id, content, display_order, created_at, updated_at) "
             "VALUES ('r-cb', ?, 'block', 0, ?, ?)", m, kT1, kT1);
  db.execute("INSERT INTO code_executions (id, message_id, language, code, status, display_order, created_at, "
             "updated_at) VALUES ('r-ce', ?, 'py', 'print(1)', 'done', 5, ?, ?)", m, kT0, kT0);
  db.execute("INSERT INTO search_decisions (id, message_id, reasoning, search_needed, display_order, created_at, "
             "updated_at) VALUES ('r-sd', ?, 'why', 0, 3, ?, ?)", m, kT0, kT0);
  db.execute("INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, "
             "updated_at) VALUES ('r-f1', 'a.png', 3, 'image/png', 'files/a.png', 'h1', ?, ?), "
             "('r-f2', 'b.png', 4, 'image/png', 'files/b.png', 'h2', ?, ?)", kT0, kT0, kT0, kT0);
  db.execute("UPDATE files SET deleted_at = ? WHERE id = 'r-f2'", kT0);
  db.execute("INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, display_order, "
             "created_at, updated_at) VALUES ('r-ma1', ?, 'file', 'r-f1', 1, ?, ?), ('r-ma2', ?, 'file', 'r-f2', 0, ?, ?)",
             m, kT0, kT0, m, kT0, kT0);
  once = s;
  return s;
}

// Every element must hold the key with a string value: nlohmann's const operator[] requires the
// key to exist, and the conversion throws on another type. An empty list gives an empty vector.
std::vector<std::string> field(const json& list, const char* key) {
  std::vector<std::string> out;
  for (auto& x : list) out.push_back(x[key]);
  return out;
}

TEST(ResourceCommands, ContextsAndSearchItems) {
  auto& b = Bridge::get();
  auto s = seed(b);
  auto contexts = b.ok("get_message_contexts", {{"messageId", s.message}});
  EXPECT_EQ(field(contexts, "id"), (std::vector<std::string>{"r-fr1", "r-sr"}));  // link order 1 before 2
  EXPECT_EQ(field(contexts, "type"), (std::vector<std::string>{"fetch_result", "search_result"}));
  EXPECT_TRUE(contexts[1]["total_results"].is_null());

  EXPECT_EQ(b.ok("get_search_result_items", {{"searchResultId", "r-sr"}}),
            json::parse(R"([{"title":"T","url":"https://u","snippet":"S"}])"));
  // Deleted, unreadable and unknown results all answer an empty list here, not an error. One bad
  // item empties the whole list: r-sr-half does not keep its good first item.
  for (const char* id : {"r-sr-gone", "r-sr-bad", "r-sr-half", "r-sr-dup", "unknown"})
    EXPECT_EQ(b.ok("get_search_result_items", {{"searchResultId", id}}), json::array()) << id;
  EXPECT_EQ(b.ok("get_search_result", {{"id", "r-sr"}})["query"], "q");
  EXPECT_EQ(b.err("get_search_result", {{"id", "r-sr-gone"}}), "Search result not found: r-sr-gone");
  // Counts the keys of the answer, so a field added to or taken from the fetch result changes this
  // number.
  EXPECT_EQ(b.ok("get_fetch_result", {{"id", "r-fr1"}}).size(), 19u);
  EXPECT_EQ(b.err("get_fetch_result", {{"id", "r-fr-gone"}}), "Fetch result not found: r-fr-gone");
  EXPECT_EQ(field(b.ok("get_fetch_results_by_message", {{"messageId", s.message}}), "id"),
            std::vector<std::string>{"r-fr1"});
  EXPECT_EQ(field(b.ok("get_fetch_results_by_source", {{"sourceType", "user_link"}, {"sourceId", "src"}}), "id"),
            (std::vector<std::string>{"r-fr0", "r-fr1"}));  // oldest first
}

TEST(ResourceCommands, StepsAttachmentsAndBatches) {
  auto& b = Bridge::get();
  auto s = seed(b);
  auto steps = b.ok("get_message_steps", {{"messageId", s.message}});
  EXPECT_EQ(field(steps, "type"),
            (std::vector<std::string>{"content_block", "thinking", "tool_call", "search_decision", "code_execution"}));
  EXPECT_EQ(steps[3]["search_needed"], false);
  EXPECT_TRUE(steps[4]["exit_code"].is_null());
  auto th = b.ok("get_thinking_step", {{"id", "r-th"}});
  // A step fetched by its own id has no "type"; the mixed list above needs it to tell the kinds
  // apart.
  EXPECT_FALSE(th.contains("type"));
  EXPECT_EQ(th["content"], "think");
  EXPECT_FALSE(b.ok("get_search_decision", {{"id", "r-sd"}}).contains("type"));
  EXPECT_EQ(b.err("get_thinking_step", {{"id", "nope"}}), "Thinking step not found: nope");
  EXPECT_EQ(b.err("get_search_decision", {{"id", "nope"}}), "Search decision not found: nope");

  auto atts = b.ok("get_message_attachments", {{"messageId", s.message}});
  ASSERT_EQ(atts.size(), 1u);  // the link to the deleted file is left out
  EXPECT_EQ(atts[0]["type"], "file");
  EXPECT_EQ(atts[0]["file_size"], 3);
  auto file = b.ok("get_file_attachment", {{"id", "r-f1"}});
  EXPECT_FALSE(file.contains("type"));
  EXPECT_EQ(b.err("get_file_attachment", {{"id", "r-f2"}}), "File attachment not found");

  auto one = b.ok("get_message_resources", {{"messageId", s.message}});
  EXPECT_EQ(one["attachments"], atts);
  EXPECT_EQ(one["steps"], steps);
  EXPECT_EQ(b.ok("get_message_resources", {{"messageId", "unknown"}}),
            json::parse(R"({"attachments":[],"contexts":[],"steps":[]})"));
  // Four ids give one entry: the repeated id collapses, and the message without resources and the
  // unknown one are left out.
  auto batch = b.ok("get_message_resources_batch", {{"messageIds", {s.message, s.bare, "unknown", s.message}}});
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[s.message], one);
  EXPECT_EQ(b.ok("get_message_resources_batch", {{"messageIds", json::array()}}), json::object());
  EXPECT_EQ(b.ok("fetch_conversation_blobs", {{"conversationId", "any"}}), json::array());  // sync is off
}

}  // namespace
}  // namespace qm::testing
