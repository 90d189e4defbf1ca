// Soft delete on the real schema: every wipe rule runs against its table, blanks exactly the
// columns it names and stamps deleted_at and updated_at with the deletion time.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "src/db/sqlite/init.h"
#include "src/db/sqlite/soft_delete.h"
#include "src/db/schema/schema.h"
#include "tests/db/test_support.h"

namespace qm::db {
namespace {

using testing::TempDir;

// The wipe rules as the soft-delete rules write them.
const std::map<std::string, std::string> kWrittenRules = {
    {"conversations", "title = ''"},
    {"conversation_participants", "display_name = NULL, role = NULL, status = NULL, joined_at = '', left_at = NULL, last_read_at = NULL, metadata = NULL"},
    {"conversation_settings", "use_provider_defaults = NULL, use_custom_parameters = NULL, parameter_overrides = NULL, context_message_count = NULL, system_prompt_mode = NULL, custom_system_prompt = NULL, user_prompt_mode = NULL, custom_user_prompt = NULL, enabled_mcp_server_ids = NULL, enabled_skill_ids = NULL, working_directory = NULL, permission_mode = NULL"},
    {"messages", "sender_type = '', content = '', tokens = NULL"},
    {"files", "file_name = '', file_size = 0, mime_type = '', storage_path = '', content_hash = NULL"},
    {"message_attachments", "display_order = NULL"},
    {"message_contexts", "display_order = NULL"},
    {"search_results", "query = '', engine = '', total_results = NULL, display_order = NULL, searched_at = ''"},
    {"fetch_results", "source_type = '', url = '', title = NULL, description = NULL, storage_path = '', content_type = '', original_mime = NULL, status = NULL, error = NULL, keywords = NULL, headings = NULL, original_size = NULL, processed_size = NULL, favicon_url = NULL, content_hash = NULL"},
    {"thinking_steps", "content = '', display_order = NULL"},
    {"search_decisions", "reasoning = '', search_needed = '', search_query = NULL, display_order = NULL"},
    {"tool_calls", "tool_input = NULL, tool_output = NULL, status = NULL, error = NULL, duration_ms = NULL, display_order = NULL, completed_at = NULL"},
    {"code_executions", "language = '', code = '', output = NULL, exit_code = NULL, status = NULL, error = NULL, duration_ms = NULL, display_order = NULL, completed_at = NULL"},
    {"content_blocks", "content = '', display_order = ''"},
    {"providers", "provider_type = '', api_key = NULL, base_url = NULL, api_style = NULL, description = NULL, is_enabled = NULL"},
    {"models", "description = NULL, is_starred = NULL, is_deleted = 1"},
    {"model_parameter_presets", "description = NULL, temperature = NULL, max_tokens = NULL, top_p = NULL, frequency_penalty = NULL, presence_penalty = NULL, additional_params = NULL, is_system = NULL, is_default = NULL"},
    {"assistants", "name = '', role = NULL, description = NULL, system_prompt = '', user_prompt = NULL, avatar_type = NULL, avatar_bg = NULL, avatar_text = NULL, avatar_image_path = NULL, avatar_image_url = NULL, group_name = NULL, is_starred = NULL"},
    {"assistant_tools", ""},
    {"tools", "type = '', endpoint = NULL, config = NULL, description = NULL, is_enabled = NULL, auth_token = NULL"},
    {"prompts", "content = '', description = NULL, category = NULL, is_system = NULL, is_starred = NULL"},
    {"skills", "description = NULL, icon = NULL, required_tool_ids = NULL, allow_model_invocation = NULL, allow_user_invocation = NULL, content_hash = NULL, cached_instructions = NULL, is_enabled = NULL, files_manifest = NULL"},
    {"assistant_skills", ""},
};

// A lookup matches the whole table name with its exact case. No rule is reported as nullopt, which
// differs from the empty rule of assistant_tools: that table can be soft-deleted but has no
// columns to blank.
TEST(SoftDelete, WipeSpecLookup) {
  for (const auto& [table, rule] : kWrittenRules) EXPECT_EQ(get_wipe_spec(table), rule) << table;
  EXPECT_EQ(get_wipe_spec("users"), std::nullopt);
  EXPECT_EQ(get_wipe_spec("Messages"), std::nullopt);
  EXPECT_EQ(get_wipe_spec(""), std::nullopt);
  EXPECT_EQ(get_wipe_spec("settings"), std::nullopt);
}

// Pins the numbering that callers depend on: ?1 is the deletion time, used for both stamps, so a
// caller's condition starts at ?2. The second statement shows that an empty rule leaves no stray
// comma after SET.
TEST(SoftDelete, StatementText) {
  EXPECT_EQ(build_soft_delete_sql("conversations", "id = ?2 AND deleted_at IS NULL"),
            "UPDATE conversations SET title = '', deleted_at = ?1, updated_at = ?1 WHERE id = ?2 AND deleted_at IS NULL");
  EXPECT_EQ(build_soft_delete_sql("assistant_tools", "assistant_id = ?2 AND deleted_at IS NULL"),
            "UPDATE assistant_tools SET deleted_at = ?1, updated_at = ?1 WHERE assistant_id = ?2 AND deleted_at IS NULL");
  // Catches by hand because the message is checked too. FAIL() ends the test if nothing is thrown.
  try {
    build_soft_delete_sql("users", "id = ?2");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "no wipe spec for users");
  }
}

// "a = NULL, b = '', c = 0" into column -> literal.
std::map<std::string, std::string> parse_rule(const std::string& rule) {
  // Splits at ", " and then at " = ", which works because none of the literals in the rules
  // contains either. In the example above, the first comma is at index 8, so the first part is "a
  // = NULL" and the next search starts at 10.
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  // An empty rule skips the loop and gives an empty map, so for assistant_tools and
  // assistant_skills every column except the two times must stay unchanged.
  while (pos < rule.size()) {
    auto comma = rule.find(", ", pos);
    // The last part has no comma after it, so it takes the rest of the string, and the loop ends
    // below.
    auto part = rule.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    auto eq = part.find(" = ");
    out[part.substr(0, eq)] = part.substr(eq + 3);
    if (comma == std::string::npos) break;
    pos = comma + 2;
  }
  return out;
}

// Names the column that identifies a row in the generated statements. Only conversation_settings
// departs from id.
std::string key_column(const std::string& table) {
  return table == "conversation_settings" ? "conversation_id" : "id";
}

// Each table: a row with every column filled, soft-deleted by its rule. Named columns take the
// rule's value, every other column keeps its value, and both times equal the deletion time.
TEST(SoftDelete, EveryRuleBlanksExactlyItsColumns) {
  TempDir dir;
  auto path = dir.file("data.db");
  auto pool = open_pool(path);
  schema::run_migrations(*pool->acquire());
  ConnectOptions loose;
  loose.foreign_keys = false;  // rows without parents: only the columns matter here
  // A second connection to the same file, used only for the inserts. The deletion itself goes
  // through the pool, whose connections do not have this loosened setting.
  auto raw = Connection::open(path, loose);
  const std::string when = "2030-01-02T03:04:05.678+00:00";
  for (const auto& [table, rule] : kWrittenRules) {
    SCOPED_TRACE(table);
    std::vector<std::string> cols;
    std::vector<Value> vals;
    for (const auto& c : raw->query("PRAGMA table_info(" + table + ")")) {
      auto name = c.get<std::string>("name");
      auto type = c.get<std::string>("type");
      cols.push_back(name);
      // Picks start values that a wipe visibly changes: 7 differs from the 0 and 1 that some rules
      // write, and the texts are not empty. deleted_at starts as NULL because the deletion's
      // condition requires it.
      if (name == "attachment_type") vals.emplace_back(std::string("file"));
      else if (name == "context_type") vals.emplace_back(std::string("fetch_result"));
      else if (name == "deleted_at") vals.emplace_back(nullptr);
      else if (type == "INTEGER") vals.emplace_back(std::int64_t{7});
      else if (type == "REAL") vals.emplace_back(1.5);
      else vals.emplace_back("v-" + name);
    }
    std::string insert = "INSERT INTO " + table + " (";
    std::string marks;
    // Builds the column list and the placeholders in step. Three columns a, b, c give "a, b, c"
    // and "?, ?, ?", and vals is bound in the same order.
    for (std::size_t i = 0; i < cols.size(); ++i) {
      insert += (i ? ", " : "") + cols[i];
      marks += i ? ", ?" : "?";
    }
    raw->execute_values(insert + ") VALUES (" + marks + ")", vals);
    auto key = key_column(table);
    // Matches the generic text the loop above stored in the key column, such as v-id or
    // v-conversation_id.
    auto key_value = "v-" + key;

    auto changed = pool->execute(build_soft_delete_sql(table, key + " = ?2 AND deleted_at IS NULL"), when, key_value);
    // Exactly one row must change. Zero would mean that the condition missed the row, and the
    // column checks would then have nothing to judge.
    EXPECT_EQ(changed, 1);
    auto row = pool->query_one("SELECT * FROM " + table + " WHERE " + key + " = ?", key_value);
    auto wiped = parse_rule(rule);
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const auto& name = cols[i];
      SCOPED_TRACE(name);
      const Value& got = row.at(name);
      // The two stamps are checked first because they are set for every table and do not appear in
      // the rules.
      if (name == "deleted_at" || name == "updated_at") {
        EXPECT_EQ(got, Value(when));
      } else if (auto it = wiped.find(name); it != wiped.end()) {
        // Turns the rule's literal into the stored value: NULL to a null, '' to an empty string,
        // and anything else to an integer, such as 0 for file_size or 1 for is_deleted.
        Value want = it->second == "NULL" ? Value(nullptr)
                     : it->second == "''" ? Value(std::string())
                                          : Value(std::int64_t{std::stoll(it->second)});
        // An empty string stays text even in an INTEGER column, because SQLite converts only text
        // that looks like a number. A rule such as display_order = '' therefore reads back as ''
        // and not as 0.
        EXPECT_EQ(got, want);
      } else {
        // vals runs parallel to cols, so this is the value inserted for the same column. A rule
        // that blanks too much fails here.
        EXPECT_EQ(got, vals[i]);
      }
    }
    // The rule names only columns the table has.
    for (const auto& [col, v] : wiped)
      EXPECT_NE(std::find(cols.begin(), cols.end(), col), cols.end()) << col;
  }
}

// Sets up two conversations: c1 with messages m1 and m2, and c2 with o1. Each message has one row
// in each of the eight child tables, so a test can see both what a deletion reaches and what it
// must leave alone.
class MessageChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = open_pool(dir.file("data.db"));
    schema::run_migrations(*pool->acquire());
    pool->exec_script(R"(
      INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c1', 't', 'x', 'x'), ('c2', 't', 'x', 'x');
      INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES
        ('m1', 'c1', 'user', 'a', 'x'), ('m2', 'c1', 'assistant', 'b', 'x'), ('o1', 'c2', 'user', 'c', 'x');
      INSERT INTO fetch_results (id, url, storage_path, content_type, created_at, updated_at) VALUES ('fr', 'u', 'p', 't', 'x', 'x');
    )");
    // Child ids join a table prefix and the message id, such as tc-m1, which keeps them unique
    // within a table. All message_contexts rows point to the one fetch result inserted above.
    for (std::string m : {"m1", "m2", "o1"}) {
      pool->execute("INSERT INTO tool_calls (id, message_id, tool_name, created_at) VALUES (?, ?, 'bash', 'x')", "tc-" + m, m);
      pool->execute("INSERT INTO thinking_steps (id, message_id, content, created_at) VALUES (?, ?, 'th', 'x')", "th-" + m, m);
      pool->execute("INSERT INTO search_results (id, message_id, query, engine, searched_at, created_at) VALUES (?, ?, 'q', 'e', 'x', 'x')", "sr-" + m, m);
      pool->execute("INSERT INTO search_decisions (id, message_id, reasoning, search_needed, created_at) VALUES (?, ?, 'r', 1, 'x')", "sd-" + m, m);
      pool->execute("INSERT INTO code_executions (id, message_id, language, code, created_at) VALUES (?, ?, 'py', 'c', 'x')", "ce-" + m, m);
      pool->execute("INSERT INTO content_blocks (id, message_id, content, display_order, created_at) VALUES (?, ?, 'cb', 0, 'x')", "cb-" + m, m);
      pool->execute("INSERT INTO message_contexts (id, message_id, context_type, context_id, created_at) VALUES (?, ?, 'fetch_result', 'fr', 'x')", "mc-" + m, m);
      pool->execute("INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) VALUES (?, ?, 'file', 'f', 'x')", "ma-" + m, m);
    }
  }
  // Returns one entry for each child table, in the order of kTables: the deletion time, or "live"
  // when deleted_at is NULL. It relies on there being one row per table and message.
  std::vector<std::string> stamps(const std::string& message) {
    std::vector<std::string> out;
    for (auto t : kTables) {
      auto r = pool->query_one(std::string("SELECT deleted_at, updated_at FROM ") + t + " WHERE message_id = ?", message);
      auto d = r.get<std::optional<std::string>>(0);
      out.push_back(d ? *d : "live");
      // updated_at is compared only for deleted rows, where both columns must hold the same time.
      if (d) {
        EXPECT_EQ(*d, r.get<std::string>(1));
      }
    }
    return out;
  }
  // The order matters to the tests: stamps() uses the same index, and search_results at index 2 is
  // the third table, the one made to fail below.
  static constexpr const char* kTables[] = {"tool_calls", "thinking_steps", "search_results", "search_decisions",
                                            "code_executions", "content_blocks", "message_contexts", "message_attachments"};
  TempDir dir;
  PoolPtr pool;
};

TEST_F(MessageChildren, AllEightTablesOfTheConversationShareOneTime) {
  // The condition is applied to messages, not to the child tables, and its ? is bound from the
  // list. It selects m1 and m2, whose children are then deleted.
  soft_delete_message_children(*pool->acquire(), "conversation_id = ?", {"c1"});
  auto m1 = stamps("m1");
  auto m2 = stamps("m2");
  // Needed before the comparisons, because eight entries of "live" would also be equal to one
  // another.
  EXPECT_NE(m1[0], "live");
  for (const auto& s : m1) EXPECT_EQ(s, m1[0]);
  // The same times for both messages show that one time is taken for the whole call, not one per
  // message or per table.
  EXPECT_EQ(m1, m2);
  for (const auto& s : stamps("o1")) EXPECT_EQ(s, "live");
  // Wipe rules applied.
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT content FROM content_blocks WHERE message_id = 'm1'"), "");
  // The fixture stored 0 here, so the empty string comes from the wipe rule.
  EXPECT_EQ(pool->query_scalar<std::string>("SELECT display_order FROM content_blocks WHERE message_id = 'm1'"), "");
  // The messages themselves are the caller's to delete.
  EXPECT_EQ(pool->query_scalar<int>("SELECT COUNT(*) FROM messages WHERE deleted_at IS NULL"), 3);

  // A second run stamps the same rows again with its own time.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Shows that a condition may contain a subquery. It names m1 only, so the stamps of m2 must stay
  // as they were.
  soft_delete_message_children(*pool->acquire(), "id IN (SELECT id FROM messages WHERE id = ?)", {"m1"});
  auto again = stamps("m1");
  EXPECT_GT(again[0], m1[0]);
  EXPECT_EQ(stamps("m2"), m2);
}

TEST_F(MessageChildren, AFailingTableLeavesEveryChildLive) {
  // A trigger makes the third table's statement fail, after two tables were stamped.
  pool->exec_script("CREATE TRIGGER no_sr BEFORE UPDATE ON search_results BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The error from the trigger has to reach the caller as a DbError and not be swallowed after the
  // cleanup.
  EXPECT_THROW(soft_delete_message_children(*pool->acquire(), "conversation_id = ?", {"c1"}), DbError);
  auto s = stamps("m1");
  // The first two entries matter most: tool_calls and thinking_steps were already stamped when the
  // third statement failed, so "live" there proves that the eight updates are undone together.
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i], "live") << kTables[i];
}

// A condition that selects no message updates zero rows in each table, which counts as success. A
// caller need not check first whether the conversation has messages.
TEST_F(MessageChildren, NoMatchingMessageIsNoFailure) {
  EXPECT_NO_THROW(soft_delete_message_children(*pool->acquire(), "conversation_id = ?", {"nope"}));
  for (const auto& s : stamps("m1")) EXPECT_EQ(s, "live");
}

}  // namespace
}  // namespace qm::db
