// A message request handed over to the store (its content let go while the rows are written,
// the returned content read back from the stored row) stores and returns exactly what a
// request the caller keeps does.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "src/db/conversations/lookups.h"
#include "src/db/conversations/segment.h"
#include "tests/store_conv/fixture.h"

namespace qm::db::testing {
namespace {

struct StoredForms {
  std::string content;
  std::string content_type;
  std::string indexed;
};

class HandedOverInsertTest : public StoreTest {
 protected:
  StoredForms stored(const std::string& id) {
    auto row = db().query_opt("SELECT content, typeof(content) AS t FROM messages WHERE id = ?", id);
    EXPECT_TRUE(row);
    auto fts = db().query_opt("SELECT content FROM messages_fts WHERE message_id = ?", id);
    EXPECT_TRUE(fts);
    if (!row || !fts) return {};
    return {row->get<std::string>("content"), row->get<std::string>("t"), fts->get<std::string>("content")};
  }
};

TEST_F(HandedOverInsertTest, StoresAndReturnsWhatAKeptRequestDoes) {
  std::string long_text;
  while (long_text.size() < 3 * 1024 * 1024) long_text += "Lange Antwort, ünïcödé und 中文分词测试. ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one space", " "},
      {"plain words", "The quick brown fox jumps over the lazy dog."},
      {"text to segment", "我们今天去北京大学参观"},
      {"a NUL byte inside", std::string("before\0after", 12)},
      {"several MiB", long_text},
  };
  const std::string c = conversation();
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    CreateMessageRequest req;
    req.conversation_id = c;
    req.sender_type = "assistant";
    req.content = text;
    req.tokens = 7;
    const Message kept = insert_message(db(), req);
    const Message handed = insert_message(db(), std::move(req));

    EXPECT_EQ(handed.content.size(), text.size());
    EXPECT_TRUE(handed.content == text);
    const auto loaded = load_message(db(), handed.id);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == handed);
    EXPECT_EQ(handed.parent_id, kept.id);
    EXPECT_EQ(handed.tokens, 7);
    EXPECT_EQ(active_of(c), handed.id);

    const StoredForms a = stored(kept.id);
    const StoredForms b = stored(handed.id);
    EXPECT_EQ(b.content_type, "text");
    EXPECT_TRUE(b.content == a.content);
    EXPECT_TRUE(b.indexed == a.indexed);
    EXPECT_TRUE(b.indexed == segment_for_search(text));
  }
}

// A long text is written through a small page cache; the connection's own size comes back
// after the write, and after a write that is refused.
TEST_F(HandedOverInsertTest, ALongTextLeavesTheConnectionsPageCacheAsItWas) {
  const auto cache = [&] { return db().query_scalar<std::int64_t>("PRAGMA cache_size"); };
  db().query("PRAGMA cache_size = -3000");
  const std::string c = conversation();
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "written");
    CreateMessageRequest req;
    req.conversation_id = c;
    req.sender_type = "assistant";
    req.content = std::string(2 * 1024 * 1024, 'x');
    if (refused) req.parent_id = "no-such-message";
    if (refused) EXPECT_THROW(insert_message(db(), std::move(req)), StoreError);
    else EXPECT_EQ(insert_message(db(), std::move(req)).content.size(), 2u * 1024 * 1024);
    EXPECT_EQ(cache(), -3000);
  }
}

// Once a long reply is stored, SQLite holds no copy of its text: the index's engine binds the
// text it stores to a statement it keeps, and that binding would otherwise stay until the
// next message is indexed. The next message is indexed and found all the same.
TEST_F(HandedOverInsertTest, NoCopyOfALongReplyStaysWithSqliteOnceItIsStored) {
  const std::size_t size = 8 * 1024 * 1024;
  std::string reply;
  while (reply.size() < size) reply += "walrus quill harbour lantern ";
  const std::string c = conversation();
  add(c, "a short message before");
  CreateMessageRequest req;
  req.conversation_id = c;
  req.sender_type = "assistant";
  req.content = reply;
  const sqlite3_int64 before = sqlite3_memory_used();
  const Message saved = insert_message(db(), std::move(req));
  EXPECT_TRUE(saved.content == reply);
  EXPECT_LT(sqlite3_memory_used() - before, static_cast<sqlite3_int64>(size / 4));

  add(c, "a short walrus after");
  EXPECT_EQ(db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'walrus'"), 2);
  EXPECT_EQ(db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'lantern'"), 1);
  EXPECT_NO_THROW(db().execute("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 1)"));
}

// A long reply's index row, its text handed to FTS5 in place, is removed word for word: the
// index is empty of its words afterwards and matches its texts.
TEST_F(HandedOverInsertTest, ALongReplysIndexEntryIsRemovedWordForWord) {
  std::string reply;
  while (reply.size() < 2 * 1024 * 1024) reply += "zebra quartz 北京大学 ";
  const std::string c = conversation();
  CreateMessageRequest req;
  req.conversation_id = c;
  req.sender_type = "assistant";
  req.content = reply;
  insert_message(db(), std::move(req));
  add(c, "a short neighbour about zebra");
  const auto matches = [&](const char* word) {
    return db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH ?", word);
  };
  ASSERT_EQ(matches("quartz"), 1);
  ASSERT_EQ(matches("zebra"), 2);

  clear_conversation_messages(db(), c);
  EXPECT_EQ(matches("quartz"), 0);
  EXPECT_EQ(matches("zebra"), 0);
  EXPECT_NO_THROW(db().execute("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 1)"));
}

}  // namespace
}  // namespace qm::db::testing
