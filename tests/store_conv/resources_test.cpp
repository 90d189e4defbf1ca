// A message's steps, contexts and attachments: merged orders, missing items, links made again.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/db/conversations/attachments.h"
#include "src/db/conversations/contexts.h"
#include "src/db/conversations/resources.h"
#include "src/db/conversations/steps.h"
#include "tests/store_conv/fixture.h"

namespace qm::db::testing {
namespace {

// Stores steps, contexts and attachments for one message and checks how the loaders merge, order
// and skip them. SetUp makes the conversation and the message whose id, msg_, owns the rows that
// the helpers insert. The helpers write SQL directly, so a test can choose orders, times and NULLs
// that the insert functions might not give. Fetch results and files are stored without a message
// and reach it through link rows, so deleting the link and deleting the target are tested apart.
class ResourcesTest : public StoreTest {
 protected:
  // The base SetUp has to run first, because conversation() and add() work on the fixture's
  // database.
  void SetUp() override {
    StoreTest::SetUp();
    conv_ = conversation();
    msg_ = add(conv_, "reply").id;
  }
  // The table name picks the column set, and names not listed fall through to content_blocks.
  // There a missing order is stored as 0, while the other tables get a real NULL. The fixed odd
  // values are used by the tests: source NULL, search_needed 2 and exit_code -1.
  void step(const char* table, const std::string& id, std::optional<int> order, const char* created) {
    std::string t = table;
    if (t == "thinking_steps")
      db().execute("INSERT INTO thinking_steps (id, message_id, content, source, display_order, created_at) VALUES (?, ?, 'think', NULL, ?, ?)",
                     id, msg_, order, std::string(created));
    else if (t == "search_decisions")
      db().execute("INSERT INTO search_decisions (id, message_id, reasoning, search_needed, display_order, created_at) VALUES (?, ?, 'why', 2, ?, ?)",
                     id, msg_, order, std::string(created));
    else if (t == "tool_calls")
      db().execute("INSERT INTO tool_calls (id, message_id, tool_name, display_order, created_at) VALUES (?, ?, 'bash', ?, ?)",
                     id, msg_, order, std::string(created));
    else if (t == "code_executions")
      db().execute("INSERT INTO code_executions (id, message_id, language, code, exit_code, status, display_order, created_at) VALUES (?, ?, 'py', 'x', -1, 'done', ?, ?)",
                     id, msg_, order, std::string(created));
    else
      db().execute("INSERT INTO content_blocks (id, message_id, content, display_order, created_at) VALUES (?, ?, 'text', ?, ?)",
                     id, msg_, order.value_or(0), std::string(created));
  }
  void search_result(const std::string& id, int order, const char* created) {
    db().execute("INSERT INTO search_results (id, message_id, query, engine, display_order, searched_at, created_at) VALUES (?, ?, 'q', 'bing', ?, ?, ?)",
                   id, msg_, order, std::string(created), std::string(created));
  }
  // Takes no message id: the row shows up for a message once link_message_context ties them
  // together. Its status is NULL on purpose, to check the value the reader puts in its place.
  void fetch_result(const std::string& id, const char* created) {
    db().execute("INSERT INTO fetch_results (id, url, storage_path, content_type, status, created_at, updated_at) VALUES (?, 'https://e.x', 'fetch/a.md', 'text/markdown', NULL, ?, ?)",
                   id, std::string(created), std::string(created));
  }

  std::string conv_, msg_;
};

// Joins the ids with commas, so one string comparison checks both the order and the absence of
// extra rows. The generic lambda works because every step type has an id field.
std::string step_ids(const std::vector<ProcessStep>& steps) {
  std::string out;
  for (const auto& s : steps)
    out += (out.empty() ? "" : ",") + std::visit([](const auto& r) { return r.id; }, s.step);
  return out;
}

TEST_F(ResourcesTest, StepsMergeByOrderThenTimeThenKind) {
  const char* T = "2026-01-01T00:00:01+00:00";
  // These three tie on order and time and go in as cb, tc, sd, the reverse of the expected result,
  // so insertion order cannot pass for sorting by kind.
  step("content_blocks", "cb", 5, T);
  step("tool_calls", "tc", 5, T);
  step("search_decisions", "sd", 5, T);
  step("thinking_steps", "th2", 2, "2026-01-01T00:00:09+00:00");
  step("content_blocks", "cb1", 1, "2026-01-01T00:00:10+00:00");
  step("code_executions", "neg", -1, "2026-01-01T00:00:11+00:00");
  step("thinking_steps", "nul", std::nullopt, T);  // NULL order reads as 0
  step("tool_calls", "late", 5, "2026-01-01T00:00:01.5+00:00");
  step("tool_calls", "early", 5, "2026-01-01T00:00:01+00:0");  // a prefix sorts first
  step("tool_calls", "dead", 0, T);
  soft_delete("tool_calls", "dead");

  // Orders -1, 0, 1 and 2 give neg, nul, cb1, th2. The five rows of order 5 are sorted by time as
  // text: early is a prefix of T and comes first, then the tie at T goes search decision, tool
  // call, content block. late is last because '+' sorts before '.'. The deleted row is left out.
  EXPECT_EQ(step_ids(load_message_steps(db(), msg_)), "neg,nul,cb1,th2,early,sd,tc,cb,late");
  EXPECT_TRUE(load_message_steps(db(), "no-such-message").empty());

  auto th = load_thinking_step(db(), "nul");
  EXPECT_EQ(th.source, "");
  EXPECT_EQ(th.display_order, 0);
  EXPECT_TRUE(load_search_decision(db(), "sd").search_needed);  // 2 reads as true
  auto json = load_message_steps(db(), msg_)[0].to_json();
  EXPECT_EQ(json.begin().key(), "type");
  EXPECT_EQ(json["type"], "code_execution");
  EXPECT_EQ(json["exit_code"], -1);
  // Index 6 is tc in the order checked above.
  auto tc = load_message_steps(db(), msg_)[6].to_json();
  EXPECT_EQ(tc["type"], "tool_call");
  EXPECT_TRUE(tc["error"].is_null());

  struct Missing {
    std::function<void()> call;
    std::string text;
  };
  // The loaders of single items throw when nothing is found, unlike load_message_steps, which
  // returns an empty list. The text for a file attachment carries no id.
  const std::vector<Missing> missing = {
      {[&] { load_thinking_step(db(), "gone"); }, "Thinking step not found: gone"},
      {[&] { load_search_decision(db(), "gone"); }, "Search decision not found: gone"},
      {[&] { load_search_result(db(), "gone"); }, "Search result not found: gone"},
      {[&] { load_fetch_result(db(), "gone"); }, "Fetch result not found: gone"},
      {[&] { load_file_attachment(db(), "gone"); }, "File attachment not found"},
      {[&] { load_content_block(db(), "gone"); }, "Content block not found: gone"},
      {[&] { load_tool_call(db(), "gone"); }, "Tool call not found: gone"},
  };
  for (const auto& m : missing) {
    try {
      m.call();
      ADD_FAILURE() << m.text;
    } catch (const StoreError& e) {
      EXPECT_EQ(std::string(e.what()), m.text);
    }
  }

  // On insert a missing source becomes "llm", whereas a NULL already stored reads as "" above.
  auto inserted = insert_thinking_step(db(), msg_, "new", std::nullopt, std::nullopt);
  EXPECT_EQ(inserted.source, "llm");
  EXPECT_EQ(inserted.display_order, 0);
  EXPECT_EQ(inserted.created_at,
            db().query_scalar<std::string>("SELECT created_at FROM thinking_steps WHERE id = ?", inserted.id));
  // No status is given, so the insert has to supply "pending".
  NewToolCall nc;
  nc.call_id = "call_1";
  nc.message_id = msg_;
  nc.tool_name = "read";
  auto call = insert_tool_call(db(), nc);
  EXPECT_EQ(call.status, "pending");
  EXPECT_EQ(call.call_id, "call_1");
  EXPECT_EQ(insert_content_block(db(), msg_, "blk", 7).display_order, 7);
}

TEST_F(ResourcesTest, ContextsMergeAndSkipWhatCannotBeRead) {
  search_result("s0", 0, "2026-01-01T00:00:05+00:00");
  search_result("s1", 1, "2026-01-01T00:00:00+00:00");
  search_result("s-dead", 0, "2026-01-01T00:00:00+00:00");
  soft_delete("search_results", "s-dead");
  fetch_result("f-early", "2026-01-01T00:00:01+00:00");  // linked at 0: sorts by its own time
  fetch_result("f-neg", "2026-01-01T00:00:09+00:00");
  fetch_result("f-same", "2026-01-01T00:00:05+00:00");   // ties with s0: the search result first
  fetch_result("f-gone", "2026-01-01T00:00:01+00:00");
  link_message_context(db(), msg_, ContextKind::FetchResult, "f-early", 0);
  link_message_context(db(), msg_, ContextKind::FetchResult, "f-neg", -1);
  link_message_context(db(), msg_, ContextKind::FetchResult, "f-same", std::nullopt);
  link_message_context(db(), msg_, ContextKind::FetchResult, "f-gone", 0);
  // Linking an id that does not exist is accepted; the loader has to skip the dangling link
  // without failing.
  link_message_context(db(), msg_, ContextKind::FetchResult, "missing", 0);
  soft_delete("fetch_results", "f-gone");

  std::string got;
  for (const auto& c : load_message_contexts(db(), msg_))
    got += std::string(got.empty() ? "" : ",") +
           std::visit([](const auto& r) { return r.id; }, c.context);
  // f-neg leads with order -1. At order 0, f-early has second 01, and s0 and f-same both have 05,
  // where the search result goes first; f-same was linked without an order and counts as 0. s1 has
  // the earliest time but order 1, so it is last.
  EXPECT_EQ(got, "f-neg,f-early,s0,f-same,s1");

  auto fetched = load_message_fetch_results(db(), msg_);
  // Five links were made; the deleted target and the missing one drop out.
  ASSERT_EQ(fetched.size(), 3u);
  EXPECT_EQ(fetched[0].id, "f-neg");
  EXPECT_EQ(fetched[0].status, "pending");  // NULL status
  // Index 2 is s0, the search result. The nine keys include "type".
  auto j = load_message_contexts(db(), msg_)[2].to_json();
  EXPECT_EQ(j.begin().key(), "type");
  EXPECT_EQ(j["type"], "search_result");
  EXPECT_TRUE(j["total_results"].is_null());
  EXPECT_EQ(j.size(), 9u);
}

// Runs the same steps over both kinds of link. They share msg_ but write to different tables, so
// the second case does not see the rows of the first.
TEST_F(ResourcesTest, LinksAreKeptOnceAndComeBackAfterRemoval) {
  struct Case {
    const char* name;
    std::function<void(int)> link;
    std::function<std::int64_t()> visible;  // how many links the readers show
    const char* table;
  };
  fetch_result("f1", "2026-01-01T00:00:01+00:00");
  FileAttachment file = insert_file(db(), "a.png", "image/png", "files/a.png", "abc123", 42);
  const std::vector<Case> cases = {
      {"context link",
       [&](int order) { link_message_context(db(), msg_, ContextKind::FetchResult, "f1", order); },
       [&] { return static_cast<std::int64_t>(load_message_fetch_results(db(), msg_).size()); },
       "message_contexts"},
      {"attachment link",
       [&](int order) { link_message_attachment(db(), msg_, file.id, order); },
       [&] { return static_cast<std::int64_t>(load_message_attachments(db(), msg_).size()); },
       "message_attachments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string t = c.table;
    c.link(3);
    c.link(8);  // already linked: one row, the first order stays
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE message_id = ?", msg_), 1);
    EXPECT_EQ(count("SELECT display_order FROM " + t + " WHERE message_id = ?", msg_), 3);
    EXPECT_EQ(c.visible(), 1);

    // Takes the id of the link row, not of the file or fetch result. The target stays live, so the
    // link disappears from the readers for its own reason.
    std::string link_id = db().query_scalar<std::string>("SELECT id FROM " + t + " WHERE message_id = ?", msg_);
    soft_delete(t, link_id);
    EXPECT_EQ(c.visible(), 0);
    c.link(5);  // linked again after removal: shown again, with the new order
    EXPECT_EQ(c.visible(), 1);
    // Counts without a deleted_at filter, so this also shows that the removed link does not stay
    // behind as a second row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE message_id = ?", msg_), 1);
    EXPECT_EQ(count("SELECT display_order FROM " + t + " WHERE message_id = ? AND deleted_at IS NULL", msg_), 5);
  }
}

TEST_F(ResourcesTest, AttachmentsAndFiles) {
  FileAttachment a = insert_file(db(), "a.txt", "text/plain", "files/a", "h1", 1);
  FileAttachment b = insert_file(db(), "b.txt", "text/plain", "files/b", "h2", 2);
  FileAttachment c = insert_file(db(), "c.txt", "text/plain", "files/c", "h3", 3);
  FileAttachment d = insert_file(db(), "d.txt", "text/plain", "files/d", "h4", 4);
  EXPECT_EQ(a.created_at, db().query_scalar<std::string>("SELECT updated_at FROM files WHERE id = ?", a.id));
  link_message_attachment(db(), msg_, a.id, 2);
  link_message_attachment(db(), msg_, b.id, 0);
  link_message_attachment(db(), msg_, c.id, 1);
  link_message_attachment(db(), msg_, d.id, std::nullopt);
  // The link to d stays and its file is deleted, so d must vanish from the list.
  soft_delete("files", d.id);

  auto list = load_message_attachments(db(), msg_);
  ASSERT_EQ(list.size(), 3u);
  // The orders were 2, 0 and 1 for a, b and c, so the list has to be b, c, a and not the order of
  // linking.
  EXPECT_EQ(list[0].file.id, b.id);
  EXPECT_EQ(list[1].file.id, c.id);
  EXPECT_EQ(list[2].file.id, a.id);
  EXPECT_EQ(list[0].to_json().dump(),
            "{\"type\":\"file\",\"id\":\"" + b.id + "\",\"file_name\":\"b.txt\",\"file_size\":2,"
            "\"mime_type\":\"text/plain\",\"storage_path\":\"files/b\",\"content_hash\":\"h2\","
            "\"created_at\":\"" + b.created_at + "\"}");
  // This form starts with the id and has no "type" key, unlike the list entry checked just above.
  EXPECT_EQ(file_attachment_to_json_string(b).substr(0, 7), "{\"id\":\"");

  EXPECT_EQ(find_file_by_content_hash(db(), "h1")->id, a.id);
  EXPECT_FALSE(find_file_by_content_hash(db(), "h4"));  // only a deleted row has it
  EXPECT_FALSE(find_file_by_content_hash(db(), ""));
  // Comes after the lookup by "h1", which needs the hash. A stored NULL then reads as an empty
  // string.
  db().execute("UPDATE files SET content_hash = NULL WHERE id = ?", a.id);
  EXPECT_EQ(load_file_attachment(db(), a.id).content_hash, "");

  // Everything of one message in one record; an unknown message has three empty lists.
  step("tool_calls", "t0", 0, "2026-01-01T00:00:00+00:00");
  auto res = load_message_resources(db(), msg_);
  EXPECT_EQ(res.attachments.size(), 3u);
  EXPECT_EQ(res.steps.size(), 1u);
  EXPECT_EQ(load_message_resources(db(), "nothing").to_json().dump(),
            "{\"attachments\":[],\"contexts\":[],\"steps\":[]}");
  // A failing step table fails the whole load.
  db().execute("ALTER TABLE content_blocks RENAME TO content_blocks_gone");
  EXPECT_THROW(load_message_resources(db(), msg_), DbError);
}

}  // namespace
}  // namespace qm::db::testing
