// Fork copy: every dependent row of a message is copied with new ids, search decisions follow
// the copied search results, and the copied messages become searchable after the repair.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/db/conversations/attachments.h"
#include "src/db/conversations/fork.h"
#include "src/db/conversations/fts.h"
#include "tests/store_conv/fixture.h"

namespace qm::db::testing {
namespace {

// Copies the dependents of one message to another and checks the rows, their order and what a
// failure leaves behind. Each test makes its source message through the store, fills the dependent
// tables with seed_source or its own inserts, and calls copy_message_dependents. That call does
// not create the target message, so tests that expect copies insert its row first. Where search is
// checked, refresh_fts_index runs last, because a message row written with plain SQL is not yet in
// the index.
class ForkTest : public StoreTest {
 protected:
  // Gives src at least one live row in each of the eight dependent tables, plus rows that must not
  // be copied or followed. Both messages must exist already and be different. The row ids are
  // fixed, so it can run only once per database.
  void seed_source(const std::string& src, const std::string& other) {
    const std::string t = "2026-01-01T00:00:00+00:00";
    auto& p = db();
    p.execute("INSERT INTO search_results (id, message_id, query, engine, total_results, display_order, searched_at, created_at, items_json) VALUES ('sr1', ?, 'q1', 'bing', 7, 0, ?, ?, '[{\"title\":\"t\",\"url\":\"u\",\"snippet\":\"s\"}]')", src, t, t);
    p.execute("INSERT INTO search_results (id, message_id, query, engine, display_order, searched_at, created_at) VALUES ('sr-dead', ?, 'q2', 'bing', 1, ?, ?)", src, t, t);
    // This result is live but hangs on the other message, so a decision of src that names it has
    // no copy to follow.
    p.execute("INSERT INTO search_results (id, message_id, query, engine, display_order, searched_at, created_at) VALUES ('sr-other', ?, 'q3', 'bing', 0, ?, ?)", other, t, t);
    soft_delete("search_results", "sr-dead");
    // The five decisions cover each kind of reference: two to the live result, one to a
    // soft-deleted one, one to another message's result and one to none.
    for (auto [id, ref] : {std::pair{"sd1", "sr1"}, {"sd2", "sr1"}, {"sd3", "sr-dead"}, {"sd4", "sr-other"}, {"sd5", ""}}) {
      // NULLIF turns the empty reference of sd5 into NULL. display_order is NULL on purpose as
      // well; the copies are expected to hold 0.
      p.execute("INSERT INTO search_decisions (id, message_id, reasoning, search_needed, search_query, search_result_id, display_order, created_at) VALUES (?, ?, 'r', 1, 'q', NULLIF(?, ''), NULL, ?)",
                std::string(id), src, std::string(ref), t);
    }
    p.execute("INSERT INTO thinking_steps (id, message_id, content, source, display_order, created_at) VALUES ('th1', ?, 'hmm', 'llm', 1, ?)", src, t);
    p.execute("INSERT INTO thinking_steps (id, message_id, content, display_order, created_at) VALUES ('th-dead', ?, 'gone', 2, ?)", src, t);
    soft_delete("thinking_steps", "th-dead");
    // The status is written as an explicit NULL, since leaving the column out would let its
    // default fill in.
    p.execute("INSERT INTO tool_calls (id, call_id, message_id, tool_name, tool_input, status, duration_ms, display_order, created_at) VALUES ('tc1', 'call_9', ?, 'bash', '{}', NULL, 12, 2, ?)", src, t);
    p.execute("INSERT INTO code_executions (id, message_id, language, code, exit_code, status, display_order, created_at) VALUES ('ce1', ?, 'py', 'print(1)', -1, 'done', 3, ?)", src, t);
    p.execute("INSERT INTO content_blocks (id, message_id, content, display_order, created_at) VALUES ('cb1', ?, 'block', 4, ?)", src, t);
    // The fetch result, like the file below, is not owned by the message. Only the link row is
    // copied, and it goes on naming fr1.
    p.execute("INSERT INTO fetch_results (id, url, storage_path, content_type, created_at, updated_at) VALUES ('fr1', 'https://x', 'p', 't', ?, ?)", t, t);
    p.execute("INSERT INTO message_contexts (id, message_id, context_type, context_id, display_order, created_at) VALUES ('mc1', ?, 'fetch_result', 'fr1', 5, ?)", src, t);
    p.execute("INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at) VALUES ('f1', 'a', 1, 'x', 'files/a', 'h', ?)", t);
    p.execute("INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, display_order, created_at) VALUES ('ma1', ?, 'file', 'f1', 6, ?)", src, t);
  }
};

TEST_F(ForkTest, CopiesEveryDependentRowWithNewIds) {
  const std::string c = conversation("Source");
  Message src = add(c, "北京 source message");
  Message other = add(c, "other");
  seed_source(src.id, other.id);

  // The fork command copies the message row itself, then its dependents, then repairs the index.
  const std::string fork = conversation("Fork");
  const std::string copy_id = "copy-1";
  // The stamp differs from the January time of the seeded rows, so created_at alone tells a copy
  // from a source row.
  const std::string stamp = "2026-02-02T00:00:00+00:00";
  db().execute("INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at) VALUES (?, ?, NULL, 'user', ?, ?)",
                 copy_id, fork, src.content, stamp);
  // Counted before the copy and without regard to deleted_at: search_results gives 2 here, sr1 and
  // the soft-deleted sr-dead.
  std::map<std::string, std::int64_t> source_rows;
  for (const char* t : {"search_results", "search_decisions", "thinking_steps", "tool_calls", "code_executions",
                        "content_blocks", "message_contexts", "message_attachments"})
    source_rows[t] = count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE message_id = ?", src.id);
  copy_message_dependents(db(), src.id, copy_id, stamp);
  // One row is repaired, the copied message. The store had indexed src and other when it inserted
  // them.
  EXPECT_EQ(refresh_fts_index(db()), 1);

  struct Expect {
    const char* table;
    std::int64_t copies;
  };
  // Soft-deleted rows are left behind, so two search results and two thinking steps give one copy
  // each. All five decisions are copied, even those whose result is not.
  for (const Expect& e : {Expect{"search_results", 1}, {"search_decisions", 5}, {"thinking_steps", 1},
                          {"tool_calls", 1}, {"code_executions", 1}, {"content_blocks", 1},
                          {"message_contexts", 1}, {"message_attachments", 1}}) {
    const std::string t = e.table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE message_id = ?", copy_id), e.copies) << t;
    // New ids, the given timestamp, and the source rows untouched.
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE message_id = ? AND created_at = '" + stamp + "'", copy_id), e.copies) << t;
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE message_id = ?", src.id), source_rows[t]) << t;
    // Were the source rows moved or stamped anew instead of copied, this count would not be zero.
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE message_id = ? AND created_at = '" + stamp + "'", src.id), 0) << t;
  }

  const std::string sr_copy = db().query_scalar<std::string>("SELECT id FROM search_results WHERE message_id = ?", copy_id);
  EXPECT_NE(sr_copy, "sr1");
  EXPECT_EQ(db().query_scalar<std::string>("SELECT items_json FROM search_results WHERE id = ?", sr_copy),
            "[{\"title\":\"t\",\"url\":\"u\",\"snippet\":\"s\"}]");
  EXPECT_EQ(db().query_scalar<std::int64_t>("SELECT total_results FROM search_results WHERE id = ?", sr_copy), 7);
  // Both decisions that named sr1 point at its copy; the others at nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_decisions WHERE message_id = ? AND search_result_id = '" + sr_copy + "'", copy_id), 2);
  // These are the copies of sd3, sd4 and sd5. Keeping the old id would tie the fork to a deleted
  // result or to one of another message.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_decisions WHERE message_id = ? AND search_result_id IS NULL", copy_id), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_decisions WHERE message_id = ? AND display_order = 0", copy_id), 5);
  // A NULL status stays NULL (not the column default); references stay on the same rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_calls WHERE message_id = ? AND status IS NULL AND call_id = 'call_9' AND duration_ms = 12", copy_id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM code_executions WHERE message_id = ? AND exit_code = -1", copy_id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_contexts WHERE message_id = ? AND context_id = 'fr1'", copy_id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_attachments WHERE message_id = ? AND attachment_id = 'f1'", copy_id), 1);

  // The copy is indexed and found by search next to its source.
  std::set<std::string> ids;
  for (const auto& h : search_messages(db(), "北京", 10, 0)) ids.insert(h.message_id);
  EXPECT_EQ(ids, (std::set<std::string>{src.id, copy_id}));
  // The index row has to carry the fork's conversation, not that of the source.
  EXPECT_EQ(db().query_scalar<std::string>("SELECT conversation_id FROM messages_fts WHERE message_id = ?", copy_id), fork);
}

TEST_F(ForkTest, NothingToCopyAndFailurePartWayLeavesNoCopy) {
  const std::string c = conversation();
  Message bare = add(c, "bare");
  Message src = add(c, "src");
  Message other = add(c, "other");
  // No message t0 exists. With no dependents to copy nothing is written for it, so the call
  // succeeds.
  EXPECT_NO_THROW(copy_message_dependents(db(), bare.id, "t0", "2026-01-01T00:00:00+00:00"));
  seed_source(src.id, other.id);
  // The target row is real, so that the trigger is what stops the copy.
  raw_message("t1", c, std::nullopt, "2026-01-01T00:00:00+00:00");
  // Tool calls are copied fourth, after search results, decisions and thinking steps.
  db().execute("CREATE TRIGGER no_tool_copy BEFORE INSERT ON tool_calls WHEN NEW.message_id = 't1' "
                 "BEGIN SELECT RAISE(ABORT, 'tool calls refused'); END");
  EXPECT_THROW(copy_message_dependents(db(), src.id, "t1", "2026-01-01T00:00:00+00:00"), DbError);
  // The copy was called outside a transaction, so after a failure it must not leave one open on
  // the connection.
  EXPECT_FALSE(db().in_transaction());
  // The first three tables had been written when the trigger fired, so their zeros show the
  // rollback; the tables after tool_calls were not reached.
  for (const char* t : {"search_results", "search_decisions", "thinking_steps", "tool_calls", "code_executions",
                        "content_blocks", "message_contexts", "message_attachments"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE message_id = ?", "t1"), 0) << t;
}

// The fork command copies the message row and its dependents in its own transaction: a failed
// copy undoes the row too, and a good one lands together with it.
// Links of one order read back by their time; the copies all share the fork's time and must
// still read back as the source does.
TEST_F(ForkTest, CopiedAttachmentsReadBackInTheSourcesOrder) {
  const std::string c = conversation("Source");
  Message src = add(c, "with files");
  // Made in this order, with names and ids that sort the other way.
  const std::vector<std::string> made = {"z-first", "m-second", "a-third"};
  for (std::size_t i = 0; i < made.size(); ++i) {
    // The index becomes the seconds digit, giving 00, 01 and 02; this form holds for up to ten
    // entries.
    const std::string t = "2026-01-01T00:00:0" + std::to_string(i) + "+00:00";
    db().execute("INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at) "
                 "VALUES (?, ?, 1, 'text/plain', 'files/x', 'h', ?)",
                 made[i], made[i], t);
    // display_order is 0 for every link, which leaves the time to decide. The link ids take the
    // names from the other end: z-first gets ma-a-third and a-third gets ma-z-first.
    db().execute("INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, display_order, "
                 "created_at) VALUES (?, ?, 'file', ?, 0, ?)",
                 "ma-" + made[made.size() - 1 - i], src.id, made[i], t);
  }
  // Reads through the store's own loader, so the order compared is the one a caller gets.
  const auto names = [&](const std::string& message_id) {
    std::vector<std::string> out;
    for (const auto& a : load_message_attachments(db(), message_id)) out.push_back(a.file.file_name);
    return out;
  };
  // Checked first, and fatally: the comparison of the copy means something only if the source
  // itself reads back in the order made.
  ASSERT_EQ(names(src.id), made);
  const std::string fork = conversation("Fork");
  db().execute("INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at) "
               "VALUES ('copy-1', ?, NULL, 'user', 'with files', '2026-02-02T00:00:00+00:00')",
               fork);
  // All three copies get this one time, so created_at can no longer separate them and the order
  // must survive by other means.
  copy_message_dependents(db(), src.id, "copy-1", "2026-02-02T00:00:00+00:00");
  EXPECT_EQ(names("copy-1"), made);
}

TEST_F(ForkTest, JoinsTheCallersTransaction) {
  const std::string c = conversation();
  Message src = add(c, "src");
  Message other = add(c, "other");
  seed_source(src.id, other.id);
  // The trigger looks at the target id, so the same source fails for bad and copies for good.
  db().execute("CREATE TRIGGER no_tool_copy BEFORE INSERT ON tool_calls WHEN NEW.message_id = 'bad' "
                 "BEGIN SELECT RAISE(ABORT, 'tool calls refused'); END");
  // bad runs first, so good also shows that the connection is usable after the rollback.
  for (const std::string copy : {"bad", "good"}) {
    try {
      // The transaction lives inside the try block: when the copy throws, its destructor rolls
      // back before the handler and the counts below run.
      Transaction tx(db());
      raw_message(copy, c, std::nullopt, "2026-01-01T00:00:00+00:00");
      // SQLite refuses a BEGIN inside an open transaction, so the copy has to work within the
      // caller's and leave the commit to it.
      copy_message_dependents(db(), src.id, copy, "2026-01-01T00:00:00+00:00");
      tx.commit();
    } catch (const DbError&) {
      // Also catches a failure of the good copy, which would land here with the wrong name.
      EXPECT_EQ(copy, "bad");
    }
    const std::int64_t want = copy == "good" ? 1 : 0;
    // For bad, the message insert itself had succeeded; a count of 0 shows it was undone together
    // with the copies.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = ?", copy), want) << copy;
    // One is right for good although the source has two steps, because the soft-deleted one is not
    // copied.
    EXPECT_EQ(count("SELECT COUNT(*) FROM thinking_steps WHERE message_id = ?", copy), want) << copy;
    EXPECT_EQ(count("SELECT COUNT(*) FROM message_attachments WHERE message_id = ?", copy), want) << copy;
  }
}

}  // namespace
}  // namespace qm::db::testing
