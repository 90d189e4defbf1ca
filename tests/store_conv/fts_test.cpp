// The full-text index: searching with user text as data, incremental repair, one-time rebuild.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "src/db/schema/schema.h"
#include "src/db/catalog/settings.h"
#include "src/db/conversations/fts.h"
#include "src/db/conversations/segment.h"
#include "tests/store_conv/fixture.h"

namespace qm::db::testing {
namespace {

class FtsTest : public StoreTest {
 protected:
  std::set<std::string> found(const std::string& query) {
    std::set<std::string> out;
    for (const auto& h : search_messages(db(), query, 100, 0)) out.insert(h.content);
    return out;
  }
  std::int64_t fts_rows() { return db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts"); }
};

TEST_F(FtsTest, QuerySyntaxWhenCompletePlainWordsOtherwise) {
  const std::string c = conversation("Travel");
  const std::vector<std::string> texts = {
      "我们今天去北京",
      "hello, world",
      "50% off today",
      "say \"quoted\" words",
      "NEAR the river",
      "NOT this one",
      "content:foo in text",
      "a * star",
      "plain words only",
      "cats and dogs",
  };
  for (const auto& t : texts) add(c, t);

  struct Case {
    const char* query;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"北京", {"我们今天去北京"}},
      {"今天", {"我们今天去北京"}},
      {"我们今天去北京", {"我们今天去北京"}},
      {"上海", {}},
      {"hello, world", {"hello, world"}},
      {"HELLO", {"hello, world"}},
      {"50%", {"50% off today"}},
      {"\"quoted\"", {"say \"quoted\" words"}},
      {"\"unbalanced", {}},
      // An unbalanced quote or a dangling operator is not syntax: the words are searched as
      // plain text, the operator word among them.
      {"say \"quoted", {"say \"quoted\" words"}},
      {"\"cats dogs", {"cats and dogs"}},
      {"cats AND", {"cats and dogs"}},
      {"AND cats", {"cats and dogs"}},
      {"cats OR", {}},
      {"NOT", {"NOT this one"}},
      {"NEAR", {"NEAR the river"}},
      {"NEAR(river the)", {"NEAR the river"}},
      {"(cats", {"cats and dogs"}},
      {"cats)", {"cats and dogs"}},
      {"*", {}},
      {"(((", {}},
      // A complete expression is query syntax: phrases, OR, NOT, AND, a prefix star, groups.
      {"\"and dogs\"", {"cats and dogs"}},
      {"\"dogs and\"", {}},
      {"words OR river", {"plain words only", "NEAR the river", "say \"quoted\" words"}},
      {"plain AND words", {"plain words only"}},
      {"this NOT one", {}},
      {"cats NOT birds", {"cats and dogs"}},
      {"cat*", {"cats and dogs"}},
      {"cat *", {"cats and dogs"}},
      {"star *", {"a * star"}},
      {"(cats OR river) NOT dogs", {"NEAR the river"}},
      // Punctuation is never syntax: no column filter, no failure.
      {"content:foo", {"content:foo in text"}},
      {"message_id:x", {}},
      {"dogs, cats", {"cats and dogs"}},
      {"plain words", {"plain words only"}},
      {"   ", {}},
      {"", {}},
  };
  for (const auto& t : cases) {
    std::set<std::string> got;
    ASSERT_NO_THROW(got = found(t.query)) << t.query;
    EXPECT_EQ(got, t.expected) << t.query;
  }

  // The plain form is made of quoted words only; the syntax form quotes every phrase.
  EXPECT_EQ(fts_match_expression("hello, \"world\" NEAR *"),
            "\"hello\" \",\" \"\"\"\" \"world\" \"\"\"\" \"NEAR\" \"*\"");
  EXPECT_EQ(fts_match_expression(" \t "), "");
  EXPECT_EQ(fts_query_expression("hello, \"big world\" OR cat*"), "\"hello\" AND \"big world\" OR \"cat\" *");
  EXPECT_EQ(fts_query_expression("NEAR(river the)"), "\"NEAR\" AND ( \"river\" AND \"the\" )");
  EXPECT_EQ(fts_query_expression("hello AND"), "\"hello\" \"AND\"");
  EXPECT_EQ(fts_query_terms("cats OR \"big dogs\""), (std::vector<std::string>{"cats", "big", "dogs"}));
  EXPECT_EQ(fts_query_terms("cats OR"), (std::vector<std::string>{"cats", "OR"}));
}

TEST_F(FtsTest, SearchSkipsDeletedMessagesAndConversationsAndPages) {
  const std::string a = conversation("A");
  const std::string b = conversation("B");
  Message gone = add(a, "北京 one");
  add(a, "北京 two");
  add(b, "北京 three");
  soft_delete("messages", gone.id);
  EXPECT_EQ(found("北京"), (std::set<std::string>{"北京 two", "北京 three"}));
  db().execute("UPDATE conversations SET deleted_at = 'x' WHERE id = ?", b);
  EXPECT_EQ(found("北京"), (std::set<std::string>{"北京 two"}));
  auto hits = search_messages(db(), "北京", 10, 0);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].conversation_title, "A");
  EXPECT_TRUE(search_messages(db(), "北京", 10, 1).empty());
}

// The count is of the hits the search pages through: the same match, the same live messages of
// live or missing conversations, for every form of query; a bound stops it and says so.
TEST_F(FtsTest, CountIsOfTheMessagesTheSearchFinds) {
  const std::string live = conversation("Live");
  const std::string gone = conversation("Gone");
  for (int i = 0; i < 5; ++i) add(live, "kelp forest " + std::to_string(i));
  add(live, "kelp and otters");
  add(live, "otters only");
  soft_delete("messages", add(live, "kelp deleted").id);
  add(gone, "kelp of a deleted chat");
  db().execute("UPDATE conversations SET deleted_at = 'x' WHERE id = ?", gone);
  CreateMessageRequest alone;
  alone.sender_type = "user";
  alone.content = "kelp without a chat";
  insert_message(db(), alone);

  for (const char* q : {"kelp", "kelp forest", "\"kelp forest\"", "kelp OR otters", "kelp NOT otters",
                        "kel*", "otters", "\"kelp", "kelp, forest", "nothing", "   "}) {
    const auto all = search_messages(db(), q, -1, 0);
    const MessageMatchCount n = count_messages(db(), q, -1);
    EXPECT_EQ(n.count, static_cast<std::int64_t>(all.size())) << q;
    EXPECT_FALSE(n.bounded) << q;
  }
  ASSERT_EQ(count_messages(db(), "kelp", -1).count, 7);

  struct Case {
    std::int64_t bound;
    std::int64_t count;
    bool bounded;
  };
  for (const Case& c : std::vector<Case>{{0, 0, true}, {1, 1, true}, {6, 6, true}, {7, 7, false},
                                         {8, 7, false}, {INT64_MAX, 7, false}, {-5, 7, false}}) {
    const MessageMatchCount n = count_messages(db(), "kelp", c.bound);
    EXPECT_EQ(n.count, c.count) << c.bound;
    EXPECT_EQ(n.bounded, c.bounded) << c.bound;
  }
  EXPECT_FALSE(count_messages(db(), "nothing", 0).bounded);
}

// A bounded count reads about as far as its bound, not every match: told by the steps the
// database's engine takes for it, beside those of the same count unbounded in the same run.
TEST_F(FtsTest, BoundedCountStopsReadingAtItsBound) {
  const std::string c = conversation();
  constexpr int kHits = 2000;
  db().execute("BEGIN");
  for (int i = 0; i < kHits; ++i) add(c, "kelp frond " + std::to_string(i));
  db().execute("COMMIT");

  const auto steps = [&](std::int64_t bound) {
    std::int64_t n = 0;
    sqlite3_progress_handler(
        db().handle(), 1, [](void* seen) { return ++*static_cast<std::int64_t*>(seen), 0; }, &n);
    const MessageMatchCount counted = count_messages(db(), "kelp", bound);
    sqlite3_progress_handler(db().handle(), 0, nullptr, nullptr);
    return std::pair{counted, n};
  };
  const auto [all, all_steps] = steps(-1);
  ASSERT_EQ(all.count, kHits);
  const auto [bounded, bounded_steps] = steps(10);
  EXPECT_EQ(bounded.count, 10);
  EXPECT_TRUE(bounded.bounded);
  // Eleven rows read of two thousand: well under a twentieth of the steps, whatever each costs.
  EXPECT_LT(bounded_steps * 20, all_steps)
      << bounded_steps << " steps bounded, " << all_steps << " unbounded";
}

TEST_F(FtsTest, RefreshRepairsTheIndexInOneTransaction) {
  const std::string c = conversation();
  Message keep = add(c, "keep me");
  Message del = add(c, "delete me");
  raw_message("unindexed", c, std::nullopt, "2026-01-01T00:00:00+00:00", "北京欢迎你");
  raw_message("orphanless", std::nullopt, std::nullopt, "2026-01-01T00:00:00+00:00", "");
  db().execute("INSERT INTO messages_fts(content, message_id, conversation_id) VALUES ('x', 'vanished', '')");
  soft_delete("messages", del.id);

  EXPECT_EQ(refresh_fts_index(db()), 2);
  auto rows = db().query("SELECT message_id, content, conversation_id FROM messages_fts ORDER BY message_id");
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.get<std::string>("message_id"));
  std::vector<std::string> expected = {keep.id, "orphanless", "unindexed"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  for (const auto& r : rows) {
    if (r.get<std::string>("message_id") == "unindexed") {
      EXPECT_EQ(r.get<std::string>("content"), segment_for_search("北京欢迎你"));
    }
    if (r.get<std::string>("message_id") == "orphanless") {
      EXPECT_EQ(r.get<std::string>("content"), "");
      EXPECT_EQ(r.get<std::string>("conversation_id"), "");
    }
  }
  // In step: nothing to do.
  EXPECT_EQ(refresh_fts_index(db()), 0);
  EXPECT_EQ(fts_rows(), 3);

  // A failure part-way (here a message whose content is not text) leaves the index exactly as
  // it was, the deletions of the same refresh included.
  raw_message("late", c, std::nullopt, "2026-01-01T00:00:00+00:00");
  db().execute(
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) "
      "VALUES ('zz-bad', ?, 'user', X'00ff', '2026-01-02T00:00:00+00:00')", c);
  soft_delete("messages", keep.id);
  EXPECT_THROW(refresh_fts_index(db()), DbError);
  EXPECT_EQ(fts_rows(), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ?", keep.id), 1);
}

TEST_F(FtsTest, BackfillRunsOncePerDatabase) {
  const std::string c = conversation();
  Message a = add(c, "我们今天去北京");
  Message b = add(c, "second");
  soft_delete("messages", b.id);
  db().execute("DELETE FROM messages_fts");
  db().execute("INSERT INTO messages_fts(content, message_id, conversation_id) VALUES ('stale', ?, ?)",
                 b.id, c);

  for (const char* not_done : {"true", "0", ""}) {
    catalog::write_setting(db(), "fts_backfilled", not_done);
    db().execute("DELETE FROM messages_fts");
    backfill_fts_index_once(db());
    EXPECT_EQ(fts_rows(), 1) << not_done;
    EXPECT_EQ(catalog::read_setting(db(), "fts_backfilled"), "1");
  }
  EXPECT_EQ(db().query_scalar<std::string>("SELECT content FROM messages_fts WHERE message_id = ?", a.id),
            segment_for_search(a.content));

  // Done: nothing is touched any more.
  db().execute("DELETE FROM messages_fts");
  backfill_fts_index_once(db());
  EXPECT_EQ(fts_rows(), 0);
}

TEST_F(FtsTest, ABackfillThatFailsKeepsTheOldIndexAndRunsAgain) {
  const std::string c = conversation();
  // A message whose content is not text makes the rebuild fail after the index was emptied.
  db().execute("INSERT INTO messages (id, conversation_id, sender_type, content, created_at) "
               "VALUES ('zz-bad', ?, 'user', X'00ff', '2026-01-02T00:00:00+00:00')", c);
  add(c, "first");
  add(c, "second");
  EXPECT_THROW(backfill_fts_index_once(db()), DbError);
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(fts_rows(), 2);
  EXPECT_EQ(catalog::read_setting(db(), "fts_backfilled"), std::nullopt);

  db().execute("DELETE FROM messages WHERE id = 'zz-bad'");
  backfill_fts_index_once(db());
  EXPECT_EQ(fts_rows(), 2);
  EXPECT_EQ(catalog::read_setting(db(), "fts_backfilled"), "1");
}


// The index as a sorted list of its rows.
std::vector<std::string> index_rows(Connection& conn) {
  std::vector<std::string> out;
  for (const auto& r : conn.query("SELECT message_id, conversation_id, content FROM messages_fts"))
    out.push_back(r.get<std::string>("message_id") + "|" + r.get<std::string>("conversation_id") + "|" +
                  r.get<std::string>("content"));
  std::sort(out.begin(), out.end());
  return out;
}

// What another writer (the sync merge) does to the messages table behind the store's back:
// rows appear, change text or conversation, get soft-deleted or restored, or are removed.
TEST_F(FtsTest, RepairOfRewrittenMessagesGivesTheIndexOfAFullRebuild) {
  const std::string c = conversation();
  const std::string other = conversation("Other");
  Message edited = add(c, "the old wording");
  Message moved = add(c, "moves to another conversation");
  Message gone = add(c, "soft deleted remotely");
  Message vanished = add(c, "removed outright");
  Message kept = add(c, "我们今天去北京 stays as it is");
  raw_message("restored", c, std::nullopt, "2026-01-01T00:00:00+00:00", "back again 欢迎");
  soft_delete("messages", "restored");
  ASSERT_EQ(refresh_fts_index(db()), 0);

  std::vector<std::string> rewritten = {moved.id, gone.id, "restored"};
  db().execute("UPDATE messages SET content = '新的说法 the new wording' WHERE id = ?", edited.id);
  db().execute("UPDATE messages SET conversation_id = ? WHERE id = ?", other, moved.id);
  soft_delete("messages", gone.id);
  db().execute("UPDATE messages SET deleted_at = NULL, content = 'back again 欢迎' WHERE id = 'restored'");
  db().execute("DELETE FROM messages WHERE id = ?", vanished.id);
  // Enough new rows, Chinese among them, that the texts are cut in several chunks at once; each
  // must land on its own message.
  for (int i = 0; i < 700; ++i) {
    const std::string id = "new-" + std::to_string(1000 + i);
    raw_message(id, i % 3 ? std::optional<std::string>(c) : std::nullopt, std::nullopt,
                "2026-01-02T00:00:00+00:00",
                i % 2 ? "中华人民共和国成立了 number " + std::to_string(i) : "plain text " + std::to_string(i));
    rewritten.push_back(id);
  }
  rewritten.push_back("never-existed");
  rewritten.push_back(edited.id);  // last, after several statements' worth of ids

  EXPECT_EQ(refresh_fts_index(db(), rewritten), 703);  // the new rows, the edit, the move, the restored
  // The index holds exactly the words of its own texts (the check compares them and fails as a
  // corrupt file otherwise): every removal took out what the row had been indexed with, not the
  // message's new text.
  EXPECT_EQ(db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'old'"), 0);
  EXPECT_NO_THROW(db().execute("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 1)"));
  const auto repaired = index_rows(db());
  catalog::write_setting(db(), "fts_backfilled", "0");
  backfill_fts_index_once(db());
  EXPECT_EQ(repaired, index_rows(db()));
  EXPECT_EQ(repaired.size(), 704u);

  EXPECT_EQ(found("wording"), (std::set<std::string>{"新的说法 the new wording"}));
  EXPECT_EQ(found("old"), (std::set<std::string>{}));
  EXPECT_EQ(db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH ?",
                                            fts_query_expression("中华人民共和国")),
            350);
  EXPECT_EQ(found("欢迎"), (std::set<std::string>{"back again 欢迎"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ? AND conversation_id = ?", moved.id),
            0) << "the moved message is no longer under its old conversation";
  EXPECT_EQ(db().query_scalar<std::string>("SELECT conversation_id FROM messages_fts WHERE message_id = ?", moved.id),
            other);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ?", kept.id), 1);
}

// One row of the message index as an earlier build stored it, beside its message.
struct EarlierIndexRow {
  std::int64_t rowid;
  std::string message_id;
  std::string conversation_id;
  std::string message;
  bool as_blob;  // that build stored a long text as a BLOB of its bytes
};

// A main database at `path` in the form an earlier build kept the message index in: the texts
// in a table of their own, messages_fts_text, and messages_fts an FTS5 index over them
// (external content), with settings of the index's own. Written with that build's statements.
void write_index_over_a_table_of_texts(const std::string& path, const std::vector<EarlierIndexRow>& rows) {
  auto pool = open_pool(path);
  auto conn = pool->acquire();
  schema::run_migrations(*conn);
  conn->exec_script(R"(
    DROP TABLE messages_fts;
    CREATE TABLE messages_fts_text (id INTEGER PRIMARY KEY, message_id TEXT, conversation_id TEXT, content TEXT);
    CREATE VIRTUAL TABLE messages_fts USING fts5(content, message_id UNINDEXED, conversation_id UNINDEXED,
      tokenize='unicode61', content='messages_fts_text', content_rowid='id');
    INSERT INTO messages_fts (messages_fts, rank) VALUES ('automerge', 8);
    INSERT INTO messages_fts (messages_fts, rank) VALUES ('pgsz', 2000);
    INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c1', 'Chat', 't', 't');
  )");
  for (const auto& r : rows) {
    conn->execute("INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
                  "VALUES (?, NULLIF(?, ''), 'user', ?, 't', 't')",
                  r.message_id, r.conversation_id, r.message);
    const std::string text = segment_for_search(r.message);
    conn->execute(r.as_blob ? "INSERT INTO messages_fts_text (id, message_id, conversation_id, content) "
                              "VALUES (?, ?, ?, CAST(? AS BLOB))"
                            : "INSERT INTO messages_fts_text (id, message_id, conversation_id, content) "
                              "VALUES (?, ?, ?, ?)",
                  r.rowid, r.message_id, r.conversation_id, text);
    conn->execute("INSERT INTO messages_fts (rowid, content) VALUES (?, ?)", r.rowid, text);
  }
}

const std::vector<EarlierIndexRow>& earlier_rows() {
  static const std::vector<EarlierIndexRow> rows = [] {
    std::string long_reply;
    while (long_reply.size() < 256 * 1024) long_reply += "zebra quartz 北京大学 ";
    return std::vector<EarlierIndexRow>{
        {3, "m-chinese", "c1", "我们今天去北京", false},
        {7, "m-hello", "c1", "hello world", false},
        {8, "m-long", "c1", long_reply, true},
        {40, "m-alone", "", "goodbye moon", false},
    };
  }();
  return rows;
}

// The index's rows as "rowid|message|conversation|type of content|content", in rowid order.
std::vector<std::string> index_entries(Connection& conn) {
  std::vector<std::string> out;
  for (const Row& r : conn.query("SELECT rowid, message_id, conversation_id, typeof(content), CAST(content AS TEXT) "
                                 "FROM messages_fts ORDER BY rowid"))
    out.push_back(std::to_string(r.get<std::int64_t>(0)) + "|" + r.get<std::string>(1) + "|" + r.get<std::string>(2) +
                  "|" + r.get<std::string>(3) + "|" + r.get<std::string>(4));
  return out;
}

// The rows the index holds after a start converted the earlier form: the same ids and texts,
// every text as text.
std::vector<std::string> converted_entries() {
  std::vector<std::string> out;
  for (const auto& r : earlier_rows())
    out.push_back(std::to_string(r.rowid) + "|" + r.message_id + "|" + r.conversation_id + "|text|" +
                  segment_for_search(r.message));
  return out;
}

// The message index's objects and settings.
std::vector<std::string> index_schema(Connection& conn) {
  std::vector<std::string> out;
  for (const Row& r : conn.query("SELECT type, name, quote(sql) FROM sqlite_master WHERE tbl_name LIKE 'messages_fts%' "
                                 "ORDER BY name"))
    out.push_back(r.get<std::string>(0) + " " + r.get<std::string>(1) + " " + r.get<std::string>(2));
  for (const Row& r : conn.query("SELECT k, quote(v) FROM messages_fts_config ORDER BY k"))
    out.push_back(r.get<std::string>(0) + "=" + r.get<std::string>(1));
  return out;
}

void check_index(Connection& conn) { conn.execute("INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check')"); }

// An earlier build's file is put back in the index's own form at start: ids, texts, message and
// conversation ids and settings kept, the table of texts gone. Another program's plain
// statements on the table then work, and a later start changes nothing.
TEST_F(FtsTest, AnIndexOverATableOfItsTextsIsPutBackIntoTheIndexAtStart) {
  const std::string file = (dir() / "earlier.db").string();
  write_index_over_a_table_of_texts(file, earlier_rows());
  auto pool = open_pool(file);
  auto conn = pool->acquire();
  schema::run_migrations(*conn);

  EXPECT_FALSE(conn->query_opt("SELECT 1 FROM sqlite_master WHERE name = 'messages_fts_text'"));
  EXPECT_EQ(conn->query_scalar<std::string>("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'"),
            "CREATE VIRTUAL TABLE messages_fts USING fts5(content, message_id UNINDEXED, conversation_id UNINDEXED, "
            "tokenize='unicode61')");
  EXPECT_TRUE(conn->query_opt("SELECT 1 FROM sqlite_master WHERE name = 'messages_fts_content'"));
  EXPECT_EQ(index_entries(*conn), converted_entries());
  EXPECT_EQ(conn->query_scalar<std::int64_t>("SELECT v FROM messages_fts_config WHERE k = 'automerge'"), 8);
  EXPECT_EQ(conn->query_scalar<std::int64_t>("SELECT v FROM messages_fts_config WHERE k = 'pgsz'"), 2000);
  EXPECT_NO_THROW(check_index(*conn));
  const auto found_in = [&](const std::string& query) {
    std::set<std::string> out;
    for (const auto& h : search_messages(*conn, query, 100, 0)) out.insert(h.message_id);
    return out;
  };
  EXPECT_EQ(found_in("北京"), (std::set<std::string>{"m-chinese", "m-long"}));
  EXPECT_EQ(found_in("quartz"), (std::set<std::string>{"m-long"}));
  EXPECT_EQ(found_in("hello"), (std::set<std::string>{"m-hello"}));
  EXPECT_EQ(found_in("moon"), (std::set<std::string>{"m-alone"}));

  // What another program writing the table by its columns does: add a row, remove one.
  conn->execute("INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
                "VALUES ('m-new', 'c1', 'user', 'fresh words', 't', 't')");
  conn->execute("INSERT INTO messages_fts(content, message_id, conversation_id) VALUES ('fresh words', 'm-new', 'c1')");
  EXPECT_EQ(found_in("fresh"), (std::set<std::string>{"m-new"}));
  conn->execute("DELETE FROM messages_fts WHERE message_id = 'm-hello'");
  EXPECT_EQ(found_in("hello"), (std::set<std::string>{}));
  EXPECT_NO_THROW(check_index(*conn));

  // In the index's own form: the next start touches nothing.
  const auto entries = index_entries(*conn);
  const auto objects = index_schema(*conn);
  const auto cookie = conn->query_scalar<std::int64_t>("PRAGMA schema_version");
  schema::run_migrations(*conn);
  EXPECT_EQ(conn->query_scalar<std::int64_t>("PRAGMA schema_version"), cookie);
  EXPECT_EQ(index_schema(*conn), objects);
  EXPECT_EQ(index_entries(*conn), entries);
}

// The conversion is all or nothing: a start that fails at its last statement (here the drop of
// the table of texts, which another table's key still names) leaves the earlier form whole and
// working, and the next start converts it.
TEST_F(FtsTest, AConversionThatFailsLeavesTheEarlierFormWhole) {
  const std::string file = (dir() / "earlier.db").string();
  write_index_over_a_table_of_texts(file, earlier_rows());
  auto pool = open_pool(file);
  auto conn = pool->acquire();
  conn->exec_script(R"(
    CREATE TABLE pin (text_id INTEGER REFERENCES messages_fts_text(id));
    INSERT INTO pin VALUES (7);
  )");
  const auto objects = index_schema(*conn);
  const auto entries = index_entries(*conn);
  ASSERT_EQ(entries.size(), earlier_rows().size());

  EXPECT_THROW(schema::run_migrations(*conn), DbError);
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(index_schema(*conn), objects);
  EXPECT_EQ(index_entries(*conn), entries);
  EXPECT_EQ(conn->query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'quartz'"), 1);
  EXPECT_NO_THROW(check_index(*conn));

  conn->execute("DROP TABLE pin");
  schema::run_migrations(*conn);
  EXPECT_FALSE(conn->query_opt("SELECT 1 FROM sqlite_master WHERE name = 'messages_fts_text'"));
  EXPECT_EQ(index_entries(*conn), converted_entries());
  EXPECT_NO_THROW(check_index(*conn));
}

// A device joining a history repairs an empty index with the ids the merge wrote, soft-deleted
// and unknown ones among them: it indexes exactly the live messages, as a rebuild does.
TEST_F(FtsTest, RepairOfAnEmptyIndexGivesTheIndexOfAFullRebuild) {
  const std::string c = conversation();
  std::vector<std::string> rewritten = {"never-existed"};
  for (int i = 0; i < 300; ++i) {
    const std::string id = "join-" + std::to_string(1000 + i);
    raw_message(id, i % 5 ? std::optional<std::string>(c) : std::nullopt, std::nullopt, "2026-01-02T00:00:00+00:00",
                i % 2 ? "我们今天去北京 " + std::to_string(i) : "joined text " + std::to_string(i));
    if (i % 7 == 0) soft_delete("messages", id);
    rewritten.push_back(id);
  }
  db().execute("DELETE FROM messages_fts");
  ASSERT_EQ(fts_rows(), 0);

  EXPECT_EQ(refresh_fts_index(db(), rewritten), 257);
  const auto repaired = index_rows(db());
  catalog::write_setting(db(), "fts_backfilled", "0");
  backfill_fts_index_once(db());
  EXPECT_EQ(repaired, index_rows(db()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE message_id = ?", "join-1007"), 0);
  // The next repair has the rows: nothing to do.
  EXPECT_EQ(refresh_fts_index(db(), {}), 0);
}

// A failure in a later chunk of a large repair (a message whose content is not text) leaves the
// index as it was, with the rows and deletions of the chunks already written undone.
TEST_F(FtsTest, ALargeRepairThatFailsLeavesTheIndexAsItWas) {
  const std::string c = conversation();
  Message keep = add(c, "keep me");
  for (int i = 0; i < 600; ++i)
    raw_message("bulk-" + std::to_string(1000 + i), c, std::nullopt, "2026-01-02T00:00:00+00:00",
                "北京欢迎你 " + std::to_string(i));
  db().execute(
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) "
      "VALUES ('bulk-1500-bad', ?, 'user', X'00ff', '2026-01-02T00:00:00+00:00')", c);
  soft_delete("messages", keep.id);
  const auto before = index_rows(db());
  EXPECT_THROW(refresh_fts_index(db(), {keep.id}), DbError);
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(index_rows(db()), before);
  db().execute("DELETE FROM messages WHERE id = 'bulk-1500-bad'");
  EXPECT_EQ(refresh_fts_index(db(), {keep.id}), 600);
  EXPECT_EQ(fts_rows(), 600);
}

// The index's stored configuration, as rows "key=value".
std::vector<std::string> index_config(Connection& conn) {
  std::vector<std::string> out;
  for (const auto& r : conn.query("SELECT k, quote(v) FROM messages_fts_config ORDER BY k"))
    out.push_back(r.get<std::string>(0) + "=" + r.get<std::string>(1));
  return out;
}

// A repair of a whole history (a second device joining) writes the index with settings of its
// own for the transaction; the table's stored settings are the same afterwards, whether the
// repair commits or fails, and the index is a full rebuild's.
TEST_F(FtsTest, ALargeRepairLeavesTheIndexSettingsAsTheyWere) {
  const std::string c = conversation();
  auto add_history = [&](const std::string& prefix, int n) {
    Transaction tx(db());
    for (int i = 0; i < n; ++i)
      raw_message(prefix + std::to_string(10000 + i), c, std::nullopt, "2026-01-02T00:00:00+00:00",
                  i % 4 ? "history row " + std::to_string(i) + " of the join" : "我们今天去北京 row " + std::to_string(i));
    tx.commit();
  };
  add_history("h-", 3000);
  const auto config = index_config(db());

  EXPECT_EQ(refresh_fts_index(db()), 3000);
  EXPECT_EQ(index_config(db()), config);
  const auto repaired = index_rows(db());
  catalog::write_setting(db(), "fts_backfilled", "0");
  backfill_fts_index_once(db());
  EXPECT_EQ(repaired, index_rows(db()));
  EXPECT_EQ(db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH ?",
                                            fts_query_expression("北京")),
            750);

  // Settings the table already holds stay as they are.
  db().execute("INSERT INTO messages_fts(messages_fts, rank) VALUES ('hashsize', 2000000)");
  db().execute("INSERT INTO messages_fts(messages_fts, rank) VALUES ('automerge', 8)");
  const auto configured = index_config(db());
  ASSERT_NE(configured, config);
  add_history("j-", 2500);
  EXPECT_EQ(refresh_fts_index(db()), 2500);
  EXPECT_EQ(index_config(db()), configured);
  EXPECT_EQ(fts_rows(), 5500);

  // A large repair that fails part-way leaves settings and index as they were.
  add_history("k-", 2500);
  db().execute(
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) "
      "VALUES ('zz-bad', ?, 'user', X'00ff', '2026-01-02T00:00:00+00:00')", c);
  const auto before = index_rows(db());
  EXPECT_THROW(refresh_fts_index(db()), DbError);
  EXPECT_EQ(index_config(db()), configured);
  EXPECT_EQ(index_rows(db()), before);
  db().execute("DELETE FROM messages WHERE id = 'zz-bad'");
  EXPECT_EQ(refresh_fts_index(db()), 2500);
  EXPECT_EQ(index_config(db()), configured);
  EXPECT_EQ(fts_rows(), 8000);
}

// The commit of a repair made with RepairCheckpoint::Deferred copies nothing of the log into
// the database, even past the connection's limit, and leaves the connection's limit as it was;
// checkpoint_after_repair copies it. Made at the commit, the copy happens there. Each case has
// a database of its own whose file grows only when the log is copied into it (the index's
// pages are new pages).
TEST_F(FtsTest, ADeferredRepairLeavesTheCheckpointToTheCaller) {
  struct Case {
    RepairCheckpoint checkpoint;
    bool copied_at_commit;
  };
  for (const Case& t : {Case{RepairCheckpoint::AtCommit, true}, Case{RepairCheckpoint::Deferred, false}}) {
    const bool deferred = t.checkpoint == RepairCheckpoint::Deferred;
    const auto file = dir() / (deferred ? "deferred.db" : "at-commit.db");
    auto pool = open_pool(file.string());
    auto conn = pool->acquire();
    schema::run_migrations(*conn);
    const std::string c = insert_conversation(*conn, "Chat", std::nullopt).id;
    {
      Transaction tx(*conn);
      for (int i = 0; i < 400; ++i)
        conn->execute("INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
                      "VALUES (?, ?, 'user', ?, ?, ?)",
                      "m-" + std::to_string(1000 + i), c,
                      "北京欢迎你 " + std::string(800, static_cast<char>('a' + i % 26)) + " " + std::to_string(i),
                      "2026-01-02T00:00:00+00:00", "2026-01-02T00:00:00+00:00");
      tx.commit();
    }
    conn->query("PRAGMA wal_checkpoint(TRUNCATE)");
    conn->query("PRAGMA wal_autocheckpoint = 1");
    const auto before = std::filesystem::file_size(file);

    EXPECT_EQ(refresh_fts_index(*conn, {}, t.checkpoint), 400);
    EXPECT_EQ(std::filesystem::file_size(file) > before, t.copied_at_commit) << deferred;
    EXPECT_EQ(conn->query_scalar<std::int64_t>("PRAGMA wal_autocheckpoint"), 1) << deferred;
    {
      // Committed either way: another connection finds the new rows.
      auto other = pool->acquire();
      EXPECT_EQ(other->query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH ?",
                                                  fts_query_expression("北京")),
                400);
    }

    checkpoint_after_repair(*conn);
    EXPECT_GT(std::filesystem::file_size(file), before) << deferred;
  }
}

}  // namespace
}  // namespace qm::db::testing
